// oparser.h
//    The option parser every program hands its command line to.
//
// A program keeps one static OptionParser, fills it with its options on the
// first call of its root class's cmdLine(), and the frame calls parse() once,
// right after start-up.  parse() reads options only before the first word
// that is no option, sets the bound variables, removes every word it used
// from the argument vector and writes the banner.
//
// Built-in options, checked before the program's own:
//
//     -H, --help          usage text and help(), then stop (status 0)
//     -V, --version       version text, then stop (status 0)
//     -b, --hide-banner   no banner
//     -W, --window        a warning: options cannot be edited here
//     --compile-info      compile information of the program and of every
//                         linked library, then stop (status 0)
//
// A long option is named in full (no abbreviation, no "--name=value");
// "--no-NAME" clears a flag.  Short letters may be grouped ("-ft"); a letter
// that takes a value takes the rest of its word or the next word.  A word
// "--" ends the options and is removed.  Every mistake is a fatal report
// (exit status 1) naming the word.
#pragma once

#include <memory>
#include <vector>

#include "kfound/itypes/kstring.h"
#include "kfound/oparser/option.h"

namespace kv {

class wxListBox;  // graphical option list: declared, never built in this suite

// Names of the built-in options.
extern const String HELP_STRING;    // "help"
extern const String VERS_STRING;    // "version"
extern const String BANNER_STRING;  // "hide-banner"
extern const String WIN_STRING;     // "window"
extern const String COMP_STRING;    // "compile-info"
// Default text of the library key INVOPT.
extern const char *const INVOPT;

class OptionParser {
public:
    // A parser that shows the banner (the text is not used).
    explicit OptionParser(const String &text);
    explicit OptionParser(const char *text) : OptionParser(String(text)) {}
    explicit OptionParser(bool showBanner = true);
    virtual ~OptionParser();

    OptionParser(const OptionParser &) = delete;
    OptionParser &operator=(const OptionParser &) = delete;

    virtual bool execute() { return true; }

    // Appends an option; the parser owns it from now on.
    void addOption(Option *option);
    OptionParser &operator<<(Option *option)
    {
        addOption(option);
        return *this;
    }

    // The program's compile-information text (set by the frame).
    void compileData(const String &text) { compileData_ = text; }

    // Parses and compacts argv in place: the remaining words, and the null
    // entry after them, follow the program name; argc drops by the number of
    // words used.  Returns 0.
    int parse(int &argc, char **argv);

    // One line per option, built-ins first: "-f, --file str : description".
    String help() const;
    // Takes the values back from a graphical panel (nothing calls it here).
    void assign();
    wxListBox *listBox() const { return listBox_; }

private:
    Option *findLong(const String &name) const;
    Option *findLetter(char letter) const;
    // Runs the built-ins that end the program.
    void showHelp() const;
    void showVersion() const;
    void showCompileInfo() const;

    // parse() in parts: the state of one run over the words, a "--" word
    // (false: it ends the options), and a word of short letters.
    struct Scan;
    bool parseLongWord(Scan &scan) const;
    void parseShortWord(Scan &scan) const;
    void parseLetters(Scan &scan, const char *text, bool hidden, bool negate) const;

    bool showBanner_;
    String compileData_;
    std::vector<std::unique_ptr<Option>> options_;  // in the order added
    wxListBox *listBox_ = nullptr;
};

}  // namespace kv
