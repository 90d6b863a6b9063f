// internat_test.cpp
//    The locale file "config" (short files, swapped separators, a last line
//    without its newline), where it is looked for, and the data-directory
//    search every data file goes through.
#include "kfound/misc/datadir.h"
#include "kfound/misc/internat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Turns a String into std::string so that EXPECT_EQ compares text and prints it readably on
// failure.
std::string str(const String &s) { return toCharPtr(s); }

// Line order is decimal point, thousands separator, date keyword, then seven day names from Sunday
// and twelve month names from January.
const char *const FULL_FILE = ",\n.\ninter\n"
                              "Dom\nLun\nMar\nMie\nJue\nVie\nSab\n"
                              "Ene\nFeb\nMzo\nAbr\nMay\nJun\nJul\nAgo\nSep\nOct\nNov\nDic\n";

InternatConfig readText(const std::string &text)
{
    InternatConfig config;
    // An anonymous temporary file gives _readConfig a real FILE stream; the rewind lets it read
    // from the start.
    std::FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    _readConfig(config, f);
    std::fclose(f);
    return config;
}

TEST(LocaleFile, Lines)
{
    struct Case {
        const char *what;
        std::string text;
        char decPoint, thousandSep;
        int32 dateFmt;
        // The defaults are '.', ',', date format 0 and upper-case English names. The keyword
        // INTER, in any case, gives format 0 and any other keyword gives 1, so a file that stops
        // before the keyword line keeps 0.
        const char *sunday, *saturday, *january, *december;
    } cases[] = {
        {"empty file", "", '.', ',', 0, "SUNDAY", "SATURDAY", "JANUARY", "DECEMBER"},
        {"swapped separators, INTER in any case", FULL_FILE, ',', '.', 0, "Dom", "Sab", "Ene",
         "Dic"},
        {"three lines only", ",\n.\nUS\n", ',', '.', 1, "SUNDAY", "SATURDAY", "JANUARY",
         "DECEMBER"},
        {"stops at the first missing line", "'\n", '\'', ',', 0, "SUNDAY", "SATURDAY", "JANUARY",
         "DECEMBER"},
        {"empty separator lines keep the defaults", "\n\nINTER\n", '.', ',', 0, "SUNDAY",
         "SATURDAY", "JANUARY", "DECEMBER"},
        {"only the first character counts", ",x\n'y\nINTER\n", ',', '\'', 0, "SUNDAY", "SATURDAY",
         "JANUARY", "DECEMBER"},
        {"keyword compared whole", ".\n,\nINTERNATIONAL\n", '.', ',', 1, "SUNDAY", "SATURDAY",
         "JANUARY", "DECEMBER"},
        {"last line without newline keeps its last character",
         std::string(FULL_FILE, std::string(FULL_FILE).size() - 1), ',', '.', 0, "Dom", "Sab",
         "Ene", "Dic"},
        {"a NUL byte ends a line's text, not the line",
         std::string(".\n,\nINTER\nSo\0nn\nMo\nDi\nMi\nDo\nFr\nSa\nJan\n", 38), '.', ',', 0, "So",
         "Sa", "Jan", "DECEMBER"},
        {"a day list cut short", ".\n,\nINTER\nSo\nMo\n", '.', ',', 0, "So", "SATURDAY", "JANUARY",
         "DECEMBER"},
        {"a long line is one line",
         ".\n,\nINTER\n" + std::string(3000, 'x') + "\nMo\nDi\nMi\nDo\nFr\nSa\nJan\n", '.', ',', 0,
         nullptr, "Sa", "Jan", "DECEMBER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InternatConfig config = readText(c.text);
        EXPECT_EQ(config.decPoint, c.decPoint);
        EXPECT_EQ(config.thousandSep, c.thousandSep);
        EXPECT_EQ(config.dateFmt, c.dateFmt);
        if (c.sunday)
            EXPECT_EQ(str(config.days[0]), c.sunday);
        else
            EXPECT_EQ(config.days[0].length(), 1023);
        EXPECT_EQ(str(config.days[6]), c.saturday);
        EXPECT_EQ(str(config.months[0]), c.january);
        EXPECT_EQ(str(config.months[11]), c.december);
    }
}

// A private data tree: root/d1/english/... and root/d2/english/...
class DataDirs : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent runs apart, and remove_all clears anything left over.
        // Only d2 holds only2 for english, only deutsch holds "zwei", and kv/data/english stands
        // for the installation tree.
        root = fs::temp_directory_path() / ("kv_datadir_" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char *d : {"d1/english", "d2/english", "d2/deutsch", "kv/data/english"})
            fs::create_directories(root / d);
        write("d1/english/only1", "one");
        write("d2/english/only1", "two");
        write("d2/english/only2", "two");
        write("d2/deutsch/only2", "zwei");
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const char *name, const std::string &text) { std::ofstream(root / name) << text; }
    std::string dir(const char *d) const { return (root / d).string(); }
    std::string readVia(const std::string &dirs, const char *lang, const char *file)
    {
        // Returns the file's first line, up to 63 characters; "(none)" means no listed directory
        // held the file and "(empty)" means it had no text.
        std::FILE *f = openDataDirFile(dirs.c_str(), lang, file);
        if (f == nullptr)
            return "(none)";
        char buf[64] = {};
        const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
        std::fclose(f);
        return read ? buf : "(empty)";
    }

    fs::path root;
};

TEST_F(DataDirs, FirstDirectoryHoldingTheFileWins)
{
    std::string d1 = dir("d1"), d2 = dir("d2");
    EXPECT_EQ(readVia(d1 + ":" + d2, "english", "only1"), "one");
    EXPECT_EQ(readVia(d2 + ":" + d1, "english", "only1"), "two");
    EXPECT_EQ(readVia(d1 + ":" + d2, "english", "only2"), "two");
    EXPECT_EQ(readVia(d1 + ":" + d2, "deutsch", "only2"), "zwei");
    // Empty entries and a trailing colon in the list are skipped, not treated as directories.
    EXPECT_EQ(readVia(d1 + "::" + d2 + ":", "english", "only2"), "two");
    EXPECT_EQ(readVia(d1, "english", "only2"), "(none)");
    EXPECT_EQ(readVia("", "english", "only1"), "(none)");
}

TEST_F(DataDirs, StreamIsCloseOnExec)
{
    std::FILE *f = openDataDirFile(dir("d1").c_str(), "english", "only1");
    ASSERT_NE(f, nullptr);
    // The stream's descriptor must have FD_CLOEXEC set, so the file does not stay open in programs
    // started by exec.
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    std::fclose(f);
}

// The settings exist once per process: each search runs in a process of its
// own.
TEST_F(DataDirs, LocaleFileSearch)
{
    // The decimal point shows which file was read: ',' from d2 and '\'' from the installation
    // tree, while '.' means no file was found.
    write("d2/english/config", ",\n.\nUS\n");
    write("kv/data/english/config", "'\n");
    std::string d1 = dir("d1"), d2 = dir("d2"), kalvire = dir("kv");
    struct Case {
        const char *what;
        const char *dataDir;  // null: unset
        std::string value;
        char decPoint;
    } cases[] = {
        {"DATADIR list, file in the second", "DATADIR", d1 + ":" + d2, ','},
        {"DATADIR without the file: installation not tried", "DATADIR", d1, '.'},
        {"no DATADIR: the installation directory", nullptr, "", '\''},
        {"empty DATADIR counts as unset", "DATADIR", "", '\''},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in a child process. Exit code 3 reports a wrong decimal point, and the
        // parent expects 0.
        EXPECT_EXIT(
            {
                setenv("KALVIRE", kalvire.c_str(), 1);
                unsetenv("LANGUAGE");
                if (c.dataDir)
                    setenv("DATADIR", c.value.c_str(), 1);
                else
                    unsetenv("DATADIR");
                _initInternalConfig();
                _loadConfig();
                std::exit(decPoint() == c.decPoint ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(LocaleSettings, Accessors)
{
    _initInternalConfig();
    // _internatConfig gives the shared settings themselves. They are reset to defaults before the
    // checks and again at the end, so later tests in this process start clean.
    InternatConfig &config = _internatConfig();
    config = InternatConfig();
    EXPECT_EQ(decPoint(), '.');
    EXPECT_EQ(thousandSep(), ',');
    EXPECT_EQ(str(dayOfWeekName(0)), "SUNDAY");
    EXPECT_EQ(str(dayOfWeekName(6)), "SATURDAY");
    // Indexes outside 0–6 for days, and outside 0–11 for months, give null Strings instead of
    // reading out of bounds.
    EXPECT_TRUE(dayOfWeekName(7).isNull());
    EXPECT_TRUE(dayOfWeekName(-1).isNull());
    EXPECT_EQ(str(monthName(11)), "DECEMBER");
    EXPECT_TRUE(monthName(12).isNull());
    EXPECT_TRUE(monthName(-1).isNull());
    dateFmt(1);
    EXPECT_EQ(dateFmt(), 1);
    config = InternatConfig();
}

TEST(LocaleSettings, BeforeStartUp)
{
    // A fresh process, not a fork of one whose settings already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(decPoint(), testing::ExitedWithCode(1), "startUp function must be called.");
}

}  // namespace
}  // namespace kv
