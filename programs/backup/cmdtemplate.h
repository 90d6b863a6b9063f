// cmdtemplate.h
//    Filling an administrator's shell command template with names (journal
//    names, the backup target, the list file) so that no character of a name
//    can run a command or split it into two words, wherever the template
//    puts the placeholder.
//
// The template is read as /bin/sh reads it, as far as quoting goes: outside
// quotes, inside '...', inside "...", inside $(...) and `...` (nested too),
// after a backslash.  At a placeholder the name goes in as one single-quoted
// word, led by what closes the quoting the template has open there and
// followed by what opens it again, so the shell joins the three into one word
// that is exactly the name:
//
//     template     filled with  a'b $(x)
//     cp %s d      cp 'a'\''b $(x)' d
//     cp "%s" d    cp ""'a'\''b $(x)'"" d
//     cp '%s' d    cp '''a'\''b $(x)''' d
//
// Inside backquotes the shell takes one level of backslashes away before it
// reads the command, so the word is escaped once more per level.  A
// backslash outside quotes just before a placeholder is dropped (it would
// quote the word's first quote; the name is literal anyway); inside "..." it
// stays a backslash.
//
// Where quoting does not work the usual way - in ${...}, in $((...)), in a
// here-document after "<<", in a "#" comment, and anywhere after a ${...}
// that holds a quote, a backslash or a command (which may hide its "}" from
// the shell) - a name goes in only when it is made of characters no shell
// treats specially (letters, digits and "/._,+:@%=-", not beginning with
// "-", "=" or "~"; in a comment anything but a line break - a "#" line of a
// here-document is no comment); otherwise the template cannot be filled.
// Names that begin with "-" are the callers' to make absolute: a quoted word
// is still an option to the command that receives it.  So is a command that
// hands its arguments to a shell of its own (eval, sh -c, ssh): it reads the
// name again, unquoted, and that is the template's to avoid.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// What the template holds at a "%": `length` characters that stand for a
// name (`isName`, the name in `text`) or for a literal `text` put in as it
// stands.  A "%" that is neither: length 1, the text "%".
struct TemplateItem {
    std::size_t length = 1;
    bool isName = false;
    std::string text = "%";
};

// rest begins with the "%".
using TemplateReader = std::function<TemplateItem(std::string_view rest)>;

// The template with every "%" item replaced; nullopt when a name stands
// where it cannot be put safely (see above).
std::optional<std::string> fillTemplate(std::string_view tmpl, const TemplateReader &reader);

// A word that the shell reads back as exactly the given text, outside
// quotes: the text in single quotes, each "'" as '\''.
std::string singleQuoted(std::string_view text);

}  // namespace kv
