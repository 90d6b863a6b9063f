// cmdtemplate_test.cpp
//    Command templates filled with hostile names and run by the real
//    /bin/sh: whatever quoting the template puts around the placeholder, the
//    command receives exactly the name as one word, and nothing the name
//    says runs (a marker file it would create never appears).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs/backup/backup.h"
#include "programs/backup/cmdtemplate.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using kv::String;
using kv::testing::TempDir;

// "%N" stands for the name; any other "%" is the shell's.
std::optional<std::string> fill(const std::string &tmpl, const std::string &name)
{
    return kv::fillTemplate(tmpl, [&](std::string_view rest) {
        kv::TemplateItem item;
        if (rest.size() > 1 && rest[1] == 'N') {
            item.length = 2;
            item.isName = true;
            item.text = name;
        }
        return item;
    });
}

// Each would create the file "PWNED" in the working directory if any part
// of it ran, or come out as more or other words than itself.
const std::vector<std::string> &hostileNames()
{
    static const std::vector<std::string> names = {
        "plain",
        "a b  c",
        "it's",
        "$(touch PWNED)",
        "`touch PWNED`",
        "\"; touch PWNED; \"",
        "'; touch PWNED; '",
        "'\"; touch PWNED #",
        "\\",
        "a\\\"b\\'c\\`d\\$e",
        "$(touch PWNED)\\",
        "\\`touch PWNED\\`",
        "\"$(touch PWNED)\"",
        "*",
        "$HOME ~ !x",
        "-n",
        "%N",
        "a\nb",
        "; touch PWNED",
        "${x:=$(touch PWNED)}",
    };
    return names;
}

// Every template prints its one argument between <>, so the word the
// command got is seen whole.
TEST(CommandTemplate, TheNameArrivesAsOneWordWhereverItStands)
{
    const struct {
        const char *what;
        std::string tmpl;
        std::string before, after;  // around the name in the word received
        bool twice;                 // the name twice in the word
    } cases[] = {
        {"bare", "printf '<%s>' %N > out", "", "", false},
        {"double quotes", "printf '<%s>' \"%N\" > out", "", "", false},
        {"single quotes", "printf '<%s>' '%N' > out", "", "", false},
        {"inside a double-quoted word", "printf '<%s>' \"x%N/y\" > out", "x", "/y", false},
        {"inside a single-quoted word", "printf '<%s>' 'x'%N'y' > out", "x", "y", false},
        {"after a backslash", "printf '<%s>' \\%N > out", "", "", false},
        {"after a backslash in double quotes", "printf '<%s>' \"\\%N\" > out", "\\", "", false},
        {"twice in one word", "printf '<%s>' \"%N\"'%N' > out", "", "", true},
        {"command substitution", "printf '<%s>' \"$(printf '%s.' %N)\" > out", "", ".", false},
        {"quoted in a command substitution", "printf '<%s>' \"$(printf '%s.' \"%N\")\" > out", "",
         ".", false},
        {"nested command substitution",
         "printf '<%s>' \"$(printf '%s' \"$(printf '%s.' '%N')\")\" > out", "", ".", false},
        {"backquotes", "printf '<%s>' \"`printf '%s.' %N`\" > out", "", ".", false},
        {"double quotes in backquotes", "printf '<%s>' \"`printf '%s.' \"%N\"`\" > out", "", ".",
         false},
        {"single quotes in backquotes", "printf '<%s>' \"`printf '%s.' '%N'`\" > out", "", ".",
         false},
        {"nested backquotes", "printf '<%s>' \"`printf '%s' \\\"\\`printf '%s.' %N\\`\\\"`\" > out",
         "", ".", false},
        {"a parenthesis before", "(true) && printf '<%s>' %N > out", "", "", false},
        {"a case pattern in a command substitution",
         "printf '<%s>' \"$(case x in x) printf '%s.' %N;; esac)\" > out", "", ".", false},
        {"a case statement after a reserved word",
         "printf '<%s>' \"$(if true; then case x in x) printf '%s.' %N;; esac; fi)\" > out", "",
         ".", false},
        {"the word case as an argument in a command substitution",
         "printf '<%s>' \"$(printf '%s' case)%N\" > out", "case", "", false},
        {"a case statement without patterns", "printf '<%s>' \"$(case x in esac)%N\" > out", "", "",
         false},
        {"the word esac as an argument in a case statement",
         "printf '<%s>' \"$(case y in x) printf '%s' esac;; y) printf '%s.' %N;; esac)\" > out", "",
         ".", false},
    };
    for (const auto &c : cases) {
        for (const std::string &name : hostileNames()) {
            SCOPED_TRACE(std::string(c.what) + " with name [" + name + "]");
            TempDir d("kv-cmdtemplate");
            const std::optional<std::string> cmd = fill(c.tmpl, name);
            ASSERT_TRUE(cmd.has_value());
            // The command runs in the caller's directory: the case's own is
            // entered first, so that what it writes lands there.
            const std::string inDir = "cd '" + d.path() + "' || exit 1; " + *cmd;
            EXPECT_TRUE(kv::runCommand(String(inDir.c_str()))) << *cmd;
            const std::string word = c.twice ? name + name : c.before + name + c.after;
            EXPECT_EQ(d.read("out"), "<" + word + ">") << *cmd;
            EXPECT_FALSE(fs::exists(d / "PWNED")) << *cmd;
        }
    }
}

// Where the shell does not quote the usual way, a name goes in only when
// nothing in it is special; otherwise the template cannot be filled.
TEST(CommandTemplate, WhereQuotingDoesNotWorkOnlyPlainNamesGoIn)
{
    const struct {
        const char *what;
        std::string tmpl, name;
        bool filled;
    } cases[] = {
        {"parameter default", "printf '<%s>' \"${UNSET_KV_VAR:-%N}\" > out", "/j/jrn1.jnl", true},
        {"parameter default", "printf '<%s>' \"${UNSET_KV_VAR:-%N}\" > out", "/j/a b", false},
        {"parameter default", "printf '<%s>' \"${UNSET_KV_VAR:-%N}\" > out", "$(touch PWNED)",
         false},
        {"parameter default", "printf '<%s>' ${UNSET_KV_VAR:-%N} > out", "-n", false},
        // A quoted "}" does not end the expansion: after it the quoting is
        // not followed, so only plain names go in.
        {"after a quoted brace", "printf '<%s>' \"${UNSET_KV_VAR:-\"}\"}%N\" > out",
         "\"; touch PWNED; \"", false},
        {"after a quoted brace", "printf '<%s>' ${UNSET_KV_VAR:-'}'}%N > out",
         "'\"$(touch PWNED)\"'", false},
        {"after a quoted brace", "printf '<%s>' \"${UNSET_KV_VAR:-\"}\"}%N\" > out", "/j/jrn1.jnl",
         true},
        {"here-document", "cat > out <<EOF\n%N\nEOF", "/j/jrn1.jnl", true},
        {"here-document", "cat > out <<'EOF'\n%N\nEOF", "'$(touch PWNED)'", false},
        {"arithmetic", "printf '<%s>' $((1 + %N)) > out", "1", true},
        {"arithmetic", "printf '<%s>' $((1 + %N)) > out", ")) | touch PWNED | : $((1", false},
        {"here-document line that begins with #", "cat > out <<EOF\n# %N\nEOF", "`touch PWNED`",
         false},
        {"here-document line that begins with #", "cat > out <<EOF\n# %N\nEOF", "/j/jrn1.jnl",
         true},
        {"comment", "printf '<%s>' x > out # %N", "$(touch PWNED) 'a", true},
        {"comment", "printf '<%s>' x > out # %N", "x\ntouch PWNED", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " with name [" + c.name + "]");
        TempDir d("kv-cmdtemplate");
        const std::optional<std::string> cmd = fill(c.tmpl, c.name);
        ASSERT_EQ(cmd.has_value(), c.filled);
        if (cmd) {
            // The command runs in the caller's directory: the case's own is
            // entered first, so that what it writes lands there.
            const std::string inDir = "cd '" + d.path() + "' || exit 1; " + *cmd;
            EXPECT_TRUE(kv::runCommand(String(inDir.c_str()))) << *cmd;
            EXPECT_FALSE(fs::exists(d / "PWNED")) << *cmd;
        }
    }
}

// What the "Executing" line shows: the template as written, the names
// quoted for their places.
TEST(CommandTemplate, TheFilledText)
{
    const struct {
        std::string tmpl, name, out;
    } cases[] = {
        {"cp %N d", "a'b", "cp 'a'\\''b' d"},
        {"cp \"%N\" d", "a b", "cp \"\"'a b'\"\" d"},
        {"cp '%N' d", "a b", "cp '''a b''' d"},
        {"tar cvf x `cat %N`", "/tmp/l", "tar cvf x `cat '/tmp/l'`"},
        {"tar cvf x `cat %N`", "/t/$x", "tar cvf x `cat '/t/\\$x'`"},
        {"echo `echo $HOME` 100%", "n", "echo `echo $HOME` 100%"},
        {"echo \\%N", "n", "echo 'n'"},
    };
    for (const auto &c : cases) {
        const std::optional<std::string> cmd = fill(c.tmpl, c.name);
        ASSERT_TRUE(cmd.has_value()) << c.tmpl;
        EXPECT_EQ(*cmd, c.out) << c.tmpl;
    }
}

}  // namespace
