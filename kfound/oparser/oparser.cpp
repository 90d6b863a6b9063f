// oparser.cpp
//    Command-line parsing, built-in options and the help text.
#include "kfound/oparser/oparser.h"

#include <cstring>

#include "kfound/misc/banner.h"
#include "kfound/oparser/oreport.h"

namespace kv {

const String HELP_STRING = "help";
const String VERS_STRING = "version";
const String BANNER_STRING = "hide-banner";
const String WIN_STRING = "window";
const String COMP_STRING = "compile-info";
const char *const INVOPT = "Invalid option: #0";

namespace {

void invalidOption(const char *word)
{
    oparser::fatal(oparser::fillArg(oparser::libText("INVOPT", INVOPT), word));
}

void expectedArgument() { oparser::fatal(oparser::libText("EXPECTEDARG")); }

void negatedValue() { oparser::fatal("Negation only applies to bool values."); }

}  // namespace

OptionParser::OptionParser(const String &) : showBanner_(true) {}

OptionParser::OptionParser(bool showBanner) : showBanner_(showBanner) {}

OptionParser::~OptionParser() = default;

void OptionParser::addOption(Option *option)
{
    if (option != nullptr)
        options_.emplace_back(option);
}

Option *OptionParser::findLong(const String &name) const
{
    for (const auto &o : options_)
        if (o->sequence() == name)
            return o.get();
    return nullptr;
}

Option *OptionParser::findLetter(char letter) const
{
    for (const auto &o : options_)
        if (o->letter() != 0 && o->letter() == static_cast<unsigned char>(letter))
            return o.get();
    return nullptr;
}

void OptionParser::showHelp() const
{
    String text = oparser::appText("USAGE");
    text += "\n";
    text += help();
    oparser::finish(text);
}

void OptionParser::showVersion() const
{
    // The library text VERSION takes the program name and the version, in
    // this order, as its two "%s" places.
    oparser::finish(oparser::versionText(oparser::libText("VERSION"), oparser::programName(),
                                         oparser::programVersion()));
}

void OptionParser::showCompileInfo() const
{
    if (!compileData_) {
        oparser::fatal("No compile-info available.");
        return;
    }
    oparser::finish(compileData_ + LibraryInfo::libraries());
}

// The words of one parse() run, the one being read, and what the
// built-ins asked for.
struct OptionParser::Scan {
    int argc;
    char **argv;
    int i;
    bool show;
    bool window;

    // The word after the current one, taken as the current option's value;
    // null when there is none.
    const char *takeNext()
    {
        if (i + 1 >= argc || argv[i + 1] == nullptr)
            return nullptr;
        return argv[++i];
    }
};

namespace {

// Words 1 .. next-1 were used: the rest, with the null entry that ends the
// vector, moves down behind the program name.
void dropUsedWords(int &argc, char **argv, int next)
{
    const int used = next - 1;
    if (used <= 0)
        return;
    for (int k = next; k < argc; ++k)
        argv[k - used] = argv[k];
    argc -= used;
    argv[argc] = nullptr;
}

}  // namespace

int OptionParser::parse(int &argc, char **argv)
{
    Scan scan{argc, argv, 1, showBanner_, false};
    for (; scan.i < argc && argv[scan.i] != nullptr && argv[scan.i][0] == '-'; ++scan.i) {
        if (argv[scan.i][1] != '-')
            parseShortWord(scan);
        else if (!parseLongWord(scan))
            break;
    }
    dropUsedWords(argc, argv, scan.i);

    if (scan.show)
        banner(oparser::programName(), oparser::programVersion());
    if (scan.window)
        oparser::warn("Can't edit options on non-GUI application.");
    return 0;
}

bool OptionParser::parseLongWord(Scan &scan) const
{
    const char *word = scan.argv[scan.i];
    const char *text = word + 2;
    // "--" ends the options (also when white space follows it).
    if (*text == '\0' || *text == ' ' || *text == '\t' || *text == '\n') {
        ++scan.i;
        return false;
    }
    if (HELP_STRING == text) {
        showHelp();
        return true;
    }
    if (VERS_STRING == text) {
        showVersion();
        return true;
    }
    if (BANNER_STRING == text) {
        scan.show = false;
        return true;
    }
    if (WIN_STRING == text) {
        scan.window = true;
        return true;
    }
    if (COMP_STRING == text) {
        showCompileInfo();
        return true;
    }
    const bool negate = std::strncmp(text, "no-", 3) == 0;
    if (negate)
        text += 3;
    Option *option = findLong(text);
    if (option == nullptr)
        invalidOption(word);
    else if (!option->hasArguments())
        option->setValue(negate, nullptr);
    else if (negate)
        negatedValue();
    else if (const char *value = scan.takeNext())
        option->setValue(negate, value);
    else
        expectedArgument();
    return true;
}

void OptionParser::parseShortWord(Scan &scan) const
{
    // A word that starts with H, V or W is that built-in, and the rest of it
    // is not read.  A word that starts with b hides the banner and goes on
    // with its other letters: "-bt" of a cron job must still ask for what t
    // asks for.
    const char *word = scan.argv[scan.i];
    const char *text = word + 1;
    switch (*text) {
    case 'H': showHelp(); return;
    case 'V': showVersion(); return;
    case 'W': scan.window = true; return;
    default: break;
    }
    const bool hidden = *text == 'b';
    if (hidden) {
        scan.show = false;
        if (text[1] == '\0')
            return;
    }
    const bool negate = !hidden && std::strncmp(text, "no-", 3) == 0;
    if (negate)
        text += 3;
    if (*text == '\0') {
        invalidOption(word);  // a lone "-"
        return;
    }
    parseLetters(scan, text, hidden, negate);
}

// The letters of text (after a leading b when hidden) up to the first that
// takes a value, which takes the rest of the word or the next word.
void OptionParser::parseLetters(Scan &scan, const char *text, bool hidden, bool negate) const
{
    const char *word = scan.argv[scan.i];
    for (const char *letter = hidden ? text + 1 : text; *letter != '\0'; ++letter) {
        // After the b, the built-in letters are applied like the others.
        if (hidden) {
            if (*letter == 'H') {
                showHelp();
                return;
            }
            if (*letter == 'V') {
                showVersion();
                return;
            }
            if (*letter == 'W') {
                scan.window = true;
                continue;
            }
            if (*letter == 'b')
                continue;
        }
        Option *option = findLetter(*letter);
        if (option == nullptr) {
            invalidOption(word);
            return;
        }
        if (!option->hasArguments()) {
            option->setValue(negate, nullptr);
            continue;
        }
        if (negate) {
            negatedValue();
            return;
        }
        if (letter != text)
            oparser::warn("options with arguments can not be combined with other options");
        if (letter[1] != '\0') {
            oparser::warn("option arguments should be separated by white space");
            option->setValue(negate, letter + 1);
        } else if (const char *value = scan.takeNext()) {
            option->setValue(negate, value);
        } else {
            expectedArgument();
        }
        return;
    }
}

String OptionParser::help() const
{
    String text;
    auto builtin = [&text](const char *letter, const String &name, const char *key) {
        text += "-";
        text += letter;
        text += ", --";
        text += name;
        text += " : ";
        text += oparser::libText(key);
        text += "\n";
    };
    builtin("H", HELP_STRING, "HELPOPT");
    builtin("V", VERS_STRING, "VERSOPT");
    builtin("b", BANNER_STRING, "BANNEROPT");
    for (const auto &o : options_) {
        if (o->letter() != 0) {
            text += "-";
            text += static_cast<char>(o->letter());
        }
        if (o->sequence()) {
            if (o->letter() != 0)
                text += ", ";
            text += "--";
            text += o->sequence();
        }
        if (o->hasArguments()) {
            text += " ";
            text += o->argRep();
        }
        text += " : ";
        text += o->description();
        text += "\n";
    }
    return text;
}

void OptionParser::assign()
{
    for (const auto &o : options_)
        o->assignItem();
}

}  // namespace kv
