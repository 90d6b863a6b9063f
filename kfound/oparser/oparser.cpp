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

void expectedArgument()
{
    oparser::fatal(oparser::libText("EXPECTEDARG"));
}

void negatedValue()
{
    oparser::fatal("Negation only applies to bool values.");
}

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

int OptionParser::parse(int &argc, char **argv)
{
    bool show = showBanner_;
    bool window = false;
    int i = 1;
    for (; i < argc && argv[i] != nullptr && argv[i][0] == '-'; ++i) {
        const char *word = argv[i];
        if (word[1] == '-') {
            const char *text = word + 2;
            // "--" ends the options (also when white space follows it).
            if (*text == '\0' || *text == ' ' || *text == '\t' || *text == '\n') {
                ++i;
                break;
            }
            if (HELP_STRING == text) {
                showHelp();
                continue;
            }
            if (VERS_STRING == text) {
                showVersion();
                continue;
            }
            if (BANNER_STRING == text) {
                show = false;
                continue;
            }
            if (WIN_STRING == text) {
                window = true;
                continue;
            }
            if (COMP_STRING == text) {
                showCompileInfo();
                continue;
            }
            bool negate = std::strncmp(text, "no-", 3) == 0;
            if (negate)
                text += 3;
            Option *option = findLong(text);
            if (option == nullptr) {
                invalidOption(word);
                continue;
            }
            if (!option->hasArguments()) {
                option->setValue(negate, nullptr);
                continue;
            }
            if (negate) {
                negatedValue();
                continue;
            }
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                expectedArgument();
                continue;
            }
            option->setValue(negate, argv[++i]);
            continue;
        }

        // A group of short letters.  A word that starts with H, V or W is
        // that built-in, and the rest of it is not read.  A word that starts
        // with b hides the banner and goes on with its other letters:
        // "-bt" of a cron job must still ask for what t asks for.
        const char *text = word + 1;
        switch (*text) {
        case 'H': showHelp(); continue;
        case 'V': showVersion(); continue;
        case 'W': window = true; continue;
        default: break;
        }
        const bool hidden = *text == 'b';
        if (hidden) {
            show = false;
            if (text[1] == '\0')
                continue;
        }
        bool negate = !hidden && std::strncmp(text, "no-", 3) == 0;
        if (negate)
            text += 3;
        if (*text == '\0') {
            invalidOption(word);  // a lone "-"
            continue;
        }
        for (const char *letter = hidden ? text + 1 : text; *letter != '\0'; ++letter) {
            // After the b, the built-in letters are applied like the others.
            if (hidden) {
                if (*letter == 'H') {
                    showHelp();
                    break;
                }
                if (*letter == 'V') {
                    showVersion();
                    break;
                }
                if (*letter == 'W') {
                    window = true;
                    continue;
                }
                if (*letter == 'b')
                    continue;
            }
            Option *option = findLetter(*letter);
            if (option == nullptr) {
                invalidOption(word);
                break;
            }
            if (!option->hasArguments()) {
                option->setValue(negate, nullptr);
                continue;
            }
            if (negate) {
                negatedValue();
                break;
            }
            if (letter != text)
                oparser::warn("options with arguments can not be combined with other options");
            if (letter[1] != '\0') {
                oparser::warn("option arguments should be separated by white space");
                option->setValue(negate, letter + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                option->setValue(negate, argv[++i]);
            } else {
                expectedArgument();
            }
            break;
        }
    }

    // Words 1 .. i-1 were used: the rest, with the null entry that ends the
    // vector, moves down behind the program name.
    int used = i - 1;
    if (used > 0) {
        for (int k = i; k < argc; ++k)
            argv[k - used] = argv[k];
        argc -= used;
        argv[argc] = nullptr;
    }

    if (show)
        banner(oparser::programName(), oparser::programVersion());
    if (window)
        oparser::warn("Can't edit options on non-GUI application.");
    return 0;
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
