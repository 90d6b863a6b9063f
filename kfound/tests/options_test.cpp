// options_test.cpp
//    Command lines through the whole frame: options_prog declares one
//    option of each kind; each case checks the variables and remaining
//    arguments it prints, its exit status and its reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run of options_prog left behind; the two texts are read back from the files its
// standard output and standard error were sent to.
struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    // A file that could not be opened yields an empty string, so a run that never wrote anything
    // compares as empty output.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A data directory holding the program's own message file, compiled once
// per test process; the library's texts come from the build's data folder.
const std::string &dataDirs()
{
    // The lambda runs only on the first call in this process, so msgc compiles the message file
    // once and every later run reuses the same directory.
    static const std::string dirs = [] {
        std::string dir = testing::TempDir() + "kv_optdata_" + std::to_string(getpid());
        std::string cmd = "mkdir -p '" + dir +
                          "/english' && '" KV_BIN_DIR "/msgc' '" KV_TEST_DATA "/optprog.msgs' '" +
                          dir + "/english/optprog.msg'";
        // A failed compile marks the test failed but does not stop it; the runs that follow go
        // ahead without the program's own message file.
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot compile optprog.msgs: " << cmd;
        // atexit accepts only a function with no captures, so the lambda cannot hold dir and
        // rebuilds the same path from getpid(), which is unchanged in this process.
        std::atexit([] {
            std::string rm =
                "rm -rf '" + testing::TempDir() + "kv_optdata_" + std::to_string(getpid()) + "'";
            // The command's result is taken only to be dropped; a directory left behind has no
            // effect on the tests.
            if (std::system(rm.c_str()) != 0) {}
        });
        // Both directories go into one DATADIR value, joined by a colon.
        return dir + ":" + KV_DATA_DIR;
    }();
    return dirs;
}

// Each run forks and execs a fresh options_prog, so no case sees another's option state; the
// output files are named by this process's pid, so runs must follow one another, never overlap.
Outcome runProg(const std::vector<std::string> &args)
{
    // Called before fork so the compile and the atexit registration happen in the parent, and the
    // child only reads the finished string.
    const std::string &dirs = dataDirs();
    std::string base = testing::TempDir() + "kv_options_" + std::to_string(getpid());
    std::string outPath = base + ".out", errPath = base + ".err";
    std::string prog = std::string(KV_TESTBIN_DIR) + "/options_prog";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input comes from /dev/null so the program can never wait on the test's
        // terminal.
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("DATADIR", dirs.c_str(), 1);
        // The child drops LANGUAGE and PFA so nothing in the test runner's environment reaches the
        // program.
        unsetenv("LANGUAGE");
        unsetenv("PFA");
        // argv[0] is the program path; the argument strings stay alive in the child until execv
        // copies them.
        std::vector<char *> argv{prog.data()};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only if execv failed; _exit skips the copied atexit handlers and stdio buffers,
        // and the parent then sees status 127.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome r;
    // A program ended by a signal has no exit status and records -1, which fails every status
    // check.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    // Both files are removed after reading so a later run cannot pick up stale text.
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

// What options_prog prints for its variables.
std::string vars(int time = 60, int force = 0, int quiet = 1, const char *kind = "tar/0",
                 const char *output = "", int level = 1, int plain = 0)
{
    // The defaults mirror what options_prog declares, and kind prints as name/index; for example
    // vars(30) gives "time=30 force=0 quiet=1 kind=tar/0 output= level=1 plain=0" and a newline.
    std::ostringstream s;
    s << "time=" << time << " force=" << force << " quiet=" << quiet << " kind=" << kind
      << " output=" << output << " level=" << level << " plain=" << plain << "\n";
    return s.str();
}

// Builds what options_prog prints after its variables; rest({"x"}) gives "arg=x", then "end=null",
// each on its own line.
std::string rest(std::initializer_list<const char *> args)
{
    std::string s;
    for (const char *a : args)
        s += std::string("arg=") + a + "\n";
    return s + "end=null\n";
}

// One command line and what it must produce.
struct Case {
    std::vector<std::string> args;
    std::string out;     // the whole of standard output
    std::string report;  // a text standard error must contain ("" for none)
};

// Programs that run: exit status 0, the banner, then "body".
TEST(OptionParser, CommandLinesThatRun)
{
    // In "--no-quiet -fq" the later -q sets quiet again, hence quiet=1; "-t 5000" is out of range,
    // so time keeps its default 60 and the report says so.
    const Case cases[] = {
        {{}, vars() + rest({}), ""},
        {{"-t", "30", "x"}, vars(30) + rest({"x"}), ""},
        {{"x", "-t", "30"}, vars() + rest({"x", "-t", "30"}), ""},  // options only in front
        {{"--time", "0"}, vars(0) + rest({}), ""},
        {{"--force"}, vars(60, 1) + rest({}), ""},
        {{"--force", "--no-force"}, vars() + rest({}), ""},
        {{"--no-quiet", "-fq"}, vars(60, 1, 1) + rest({}), ""},  // grouped flags
        {{"--no-quiet"}, vars(60, 0, 0) + rest({}), ""},
        {{"--plain", "y"}, vars(60, 0, 1, "tar/0", "", 1, 1) + rest({"y"}), ""},
        {{"-t5"}, vars(5) + rest({}), "option arguments should be separated by white space"},
        {{"-of"},
         vars(60, 0, 1, "tar/0", "f") + rest({}),
         "option arguments should be separated by white space"},
        {{"-ft", "30"},
         vars(30, 1) + rest({}),
         "options with arguments can not be combined with other options"},
        {{"-k", "c"}, vars(60, 0, 1, "cpio/1") + rest({}), ""},  // prefix written out in full
        {{"-k", "t"}, vars(60, 0, 1, "tar/0") + rest({}), ""},   // first of two prefixes
        {{"--kind", "tap"}, vars(60, 0, 1, "tape/2") + rest({}), ""},
        {{"-k", "tape", "z"}, vars(60, 0, 1, "tape/2") + rest({"z"}), ""},
        {{"-o", "%s%n"}, vars(60, 0, 1, "tar/0", "%s%n") + rest({}), ""},
        {{"-o", "-t"}, vars(60, 0, 1, "tar/0", "-t") + rest({}), ""},  // a value may start with -
        {{"--level", "-5"}, vars(60, 0, 1, "tar/0", "", -5) + rest({}), ""},
        {{"-t", "5000"},
         vars() + rest({}),
         "Option 'time' not between allowed range (0 - 3600),\nassuming default (60)"},
        {{"--level", "-6"},
         vars() + rest({}),
         "Option 'level' not between allowed range (-5 - 5),\nassuming default (1)"},
        {{"--", "-t", "5"}, vars() + rest({"-t", "5"}), ""},
        {{"-W"}, vars() + rest({}), "Can't edit options on non-GUI application."},
        {{"--window", "-b"}, vars() + rest({}), "Can't edit options on non-GUI application."},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        // The trace shows the whole command line, so a failing case can be told apart from the
        // others.
        SCOPED_TRACE("options_prog" + line);
        Outcome r = runProg(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (!c.report.empty()) {
            EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
        }
        // "body" is written first in execute(), so finding it proves the parser let the program's
        // own work start.
        EXPECT_NE(r.err.find("body\n"), std::string::npos) << r.err;
    }
}

// Usage mistakes: a fatal report naming the word, exit status 1, and the
// program body never runs.
TEST(OptionParser, CommandLinesThatFail)
{
    // Here out is always empty, since a rejected command line must print nothing on standard
    // output.
    const Case cases[] = {
        {{"-"}, "", "Invalid option: -\n"},
        {{"-z"}, "", "Invalid option: -z\n"},
        {{"-fz"}, "", "Invalid option: -fz\n"},
        {{"--nope"}, "", "Invalid option: --nope\n"},
        {{"--tim", "5"}, "", "Invalid option: --tim\n"},  // no abbreviations of long names
        {{"--time=5"}, "", "Invalid option: --time=5\n"},
        {{"--no-nope"}, "", "Invalid option: --no-nope\n"},
        {{"-t"}, "", "An option at the end of the command line needs a value."},
        {{"x", "-q", "--time"}, "", ""},  // not an option: runs (checked below)
        {{"--time"}, "", "An option at the end of the command line needs a value."},
        {{"-qt"}, "", "An option at the end of the command line needs a value."},
        {{"--no-time", "5"}, "", "Negation only applies to bool values."},
        {{"-k", "x"}, "", "x argument not valid for kind option."},
        {{"-k", ""}, "", " argument not valid for kind option."},
        {{"-k", "%n%s"}, "", "%n%s argument not valid for kind option."},
        {{"-t", "abc"}, "", "abc argument not valid for time option."},
        {{"-t", ""}, "", " argument not valid for time option."},
        {{"-t", "10x"}, "", "10x argument not valid for time option."},
        {{"-t", "+5"}, "", "+5 argument not valid for time option."},
        {{"-t", " 5"}, "", " 5 argument not valid for time option."},
        {{"-t", "4294967356"},
         "",
         "4294967356 argument not valid for time option."},  // wraps to 60
        {{"-t", "-2147483649"}, "", "-2147483649 argument not valid for time option."},
    };
    // For 4294967356, which is 4294967296 plus 60, a 32-bit wrap would give the default 60; the
    // case requires the word to be rejected instead.
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        SCOPED_TRACE("options_prog" + line);
        Outcome r = runProg(c.args);
        // The case "x -q --time" has an empty report because options are read only in front: x
        // ends them, so the program runs with the rest as plain arguments.
        if (c.report.empty()) {
            EXPECT_EQ(r.status, 0);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
        // No "body" means execute() never ran after the fatal report.
        EXPECT_EQ(r.err.find("body"), std::string::npos) << r.err;
    }
}

TEST(OptionParser, NumbersAtTheEdgesOfTheRange)
{
    // The lowest int32 parses as a number, so it draws the range report for level and the program
    // goes on with status 0.
    Outcome r = runProg({"--level", "-2147483648"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("(-5 - 5)"), std::string::npos);
    EXPECT_EQ(runProg({"-t", "3600"}).out, vars(3600) + rest({}));
    EXPECT_EQ(runProg({"-t", "-0"}).out, vars(0) + rest({}));
}

TEST(Banner, OneLineBeforeAnythingElseUnlessHidden)
{
    Outcome shown = runProg({"x"});
    ASSERT_EQ(shown.status, 0);
    size_t eol = shown.err.find('\n');
    ASSERT_NE(eol, std::string::npos);
    // rfind with a start of 0 matches only at the very beginning, so the banner must be the first
    // line of standard error.
    EXPECT_EQ(shown.err.rfind("optprog: 3.3.2 (", 0), 0u) << shown.err;
    // After the banner line, the only other text on standard error may be "body".
    EXPECT_EQ(shown.err.substr(eol + 1), "body\n");

    // The hiding letter works alone, grouped with another flag as in -bq, or as the long word.
    for (auto args : {std::vector<std::string>{"-b", "x"}, {"-bq", "x"}, {"--hide-banner", "x"}}) {
        SCOPED_TRACE(args[0]);
        Outcome hidden = runProg(args);
        EXPECT_EQ(hidden.status, 0);
        EXPECT_EQ(hidden.err, "body\n");
        EXPECT_EQ(hidden.out, vars() + rest({"x"}));
    }
}

// A word that starts with b hides the banner and applies its other letters,
// the built-ins among them; one that starts with H, V or W is that built-in
// alone.
TEST(Banner, HidingWordAppliesItsOtherLetters)
{
    struct WordCase {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string report;  // a text standard error must contain ("" for none)
    };
    const WordCase cases[] = {
        {{"-bf"}, 0, vars(60, 1) + rest({}), ""},
        {{"-bfq", "x"}, 0, vars(60, 1) + rest({"x"}), ""},
        {{"-bbf"}, 0, vars(60, 1) + rest({}), ""},
        {{"-bt", "30"},
         0,
         vars(30) + rest({}),
         "options with arguments can not be combined with other options"},
        {{"-bW"}, 0, vars() + rest({}), "Can't edit options on non-GUI application."},
        {{"-bx"}, 1, "", "Invalid option: -bx\n"},
        {{"-bfx"}, 1, "", "Invalid option: -bfx\n"},
        {{"-bH"}, 0, "", "-b, --hide-banner : do not show the banner line\n"},
        {{"-bV"}, 0, "", "optprog version 3.3.2"},
        {{"-Wf"},
         0,
         vars() + rest({}),
         "Can't edit options on non-GUI application."},  // the f not read
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome r = runProg(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (!c.report.empty()) {
            EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
        }
        // The second character is the letter after the dash, so only words starting with -b are
        // checked for a missing banner.
        if (c.args[0][1] == 'b') {
            EXPECT_EQ(r.err.find("optprog: 3.3.2 ("), std::string::npos) << "no banner\n" << r.err;
        }
    }
}

TEST(BuiltIns, VersionAndHelpStopWithSuccess)
{
    // Each word must stop the program before the -z after it is read, which would otherwise be a
    // fatal invalid-option report.
    for (const char *word : {"-V", "--version", "-Vx"}) {
        SCOPED_TRACE(word);
        Outcome r = runProg({word, "-z"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("optprog version 3.3.2"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("body"), std::string::npos);
    }

    // -b comes first so the help text is not preceded by a banner line.
    Outcome r = runProg({"-b", "-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    for (const char *line : {
             "\n-H, --help : show this help and stop\n"
             "-V, --version : show the version and stop\n"
             "-b, --hide-banner : do not show the banner line\n"
             "-t, --time num : seconds between passes\n"
             "-f, --force : force the work\n"
             "-q, --quiet : say nothing\n"
             "-k, --kind str : archive kind\n",
             "\n-o, --output str : ",
             "\n-l, --level num : depth\n--plain : no letter\n",
         }) {
        // The text checks the built-ins first, then the declared options in order; a line for an
        // option without a letter starts with the long name alone.
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    // The window and compile-info built-ins do not appear in the help text.
    EXPECT_EQ(r.err.find("--window"), std::string::npos);
    EXPECT_EQ(r.err.find("--compile-info"), std::string::npos);
}

TEST(BuiltIns, CompileInfoShowsTheProgramThenEachLibrary)
{
    Outcome r = runProg({"-b", "--compile-info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The program's own text first ...
    EXPECT_EQ(r.err.rfind("User: kvbuild\nO.S.: ", 0), 0u) << r.err;
    // The library section begins on its own line with its name between > and <.
    size_t section = r.err.find("\n> libkalv <\nUser: kvbuild\n");
    ASSERT_NE(section, std::string::npos) << r.err;
    // The P.L. line must come before the library section, so it belongs to the program's own text.
    EXPECT_LT(r.err.find("\nP.L.: 000\n"), section);
    // ... then one section per linked library: this program links only the
    // foundation library.
    EXPECT_EQ(r.err.find("\n> ", section + 1), std::string::npos) << r.err;
    // Compile info stops the program before execute(), so "body" never appears.
    EXPECT_EQ(r.err.find("body"), std::string::npos);
}

}  // namespace
