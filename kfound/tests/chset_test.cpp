// chset_test.cpp
//    Names of the special codes (built in and from "chset.txt") and the accent
//    tables (built in and from "codetab.bin").  The tables are built once per
//    process, so every case runs chars_prog in a fresh process with its own
//    environment and fixture files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kfound/basic/kvctype.h"

namespace {

namespace fs = std::filesystem;

class ChsetTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("chset_test." + std::to_string(getpid()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void writeFile(const fs::path &rel, const std::string &bytes)
    {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << bytes;
    }

    // Runs chars_prog with only the given variables set among DATADIR,
    // KALVIRE and LANGUAGE; returns its output lines.
    std::vector<std::string> run(const std::string &env, const std::string &args)
    {
        const std::string cmd = "env -u DATADIR -u KALVIRE -u LANGUAGE " + env +
                                " " KV_TESTBIN_DIR "/chars_prog " + args;
        std::vector<std::string> lines;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) {
            ADD_FAILURE() << "cannot run " << cmd;
            return lines;
        }
        std::string cur;
        for (int c; (c = std::fgetc(p)) != EOF;) {
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(static_cast<char>(c));
            }
        }
        EXPECT_EQ(pclose(p), 0) << cmd;
        return lines;
    }

    fs::path dir_;
};

using Lines = std::vector<std::string>;

TEST_F(ChsetTest, BuiltInNamesBothWays)
{
    EXPECT_EQ(run("", "find END find SHADOW find PROCESS find NOSUCH find end find ''"),
              (Lines{"129", "255", "128", "-1", "-1", "-1"}));
    EXPECT_EQ(
        run("",
            "name 0x84 name 1 name 0 name 0x1F name 0x41 name 0x7F name 0x20 name 0x1E9 name 0x80"),
        (Lines{"ENTER", "^A", "^@", "^_", "A", "^?", " ", "eacute", "PROCESS"}));
    // Every built-in name finds its own code.
    for (int code = 0x80; code <= 0xFF; ++code) {
        const char *n = kv::_CharName(code | 0x100);
        EXPECT_EQ(kv::_FindCharCode(n), code) << n;
    }
}

TEST_F(ChsetTest, LocalisedNamesFromTheDataDirectories)
{
    // Line 2 is END's translation, line 3 is empty (REMOVE keeps its name),
    // line 5 is longer than one piece and so names two codes (0x84 and
    // 0x85), and line 6 names 0x86, whose built-in name still counts.
    const std::string longLine = std::string(1023, 'x') + "yz";
    writeFile("second/english/chset.txt", "TRAITER\nFIN\n\nIGNORER\n" + longLine + "\nBAS\n");
    writeFile("first/french/chset.txt", "unused\n");
    const std::string env =
        "DATADIR=" + (dir_ / "first").string() + ":" + (dir_ / "second").string();
    EXPECT_EQ(
        run(env, "find FIN find END find TRAITER find IGNORER find yz find CURS_LEFT find BAS"),
        (Lines{"129", "129", "128", "131", "133", "134", "134"}));
    EXPECT_EQ(run(env, "name 0x81 name 0x181 name 0x82 name 0x84 name 0x85 name 0x86"),
              (Lines{"FIN", "END", "REMOVE", std::string(1023, 'x'), "yz", "BAS"}));
    // LANGUAGE picks the subdirectory.
    EXPECT_EQ(run(env + " LANGUAGE=french", "name 0x80 name 0x81"), (Lines{"unused", "END"}));
}

TEST_F(ChsetTest, MissingDataKeepsBuiltInNames)
{
    EXPECT_EQ(run("DATADIR=" + (dir_ / "none").string(), "name 0x81 find END"),
              (Lines{"END", "129"}));
}

TEST_F(ChsetTest, AccentTables)
{
    EXPECT_EQ(run("",
                  "toascii 0xE9 toascii 0xDE toascii 0x85 toascii 0xC7 toascii 0x41 toascii -23 "
                  "fromascii 0x41 fromascii 0x85 fromascii 0xE9"),
              (Lines{"101", "32", "133", "67", "65", "101", "65", "133", "233"}));
}

TEST_F(ChsetTest, CodeTableFile)
{
    // A code page that puts each accented letter at 0x80 + i.
    std::string table;
    for (int i = 0; i < 64; ++i)
        table.push_back(static_cast<char>(0x80 + i));
    writeFile("kv/data/english/codetab.bin", table);
    const std::string env = "KALVIRE=" + (dir_ / "kv").string();
    EXPECT_EQ(
        run(env,
            "toascii 0xC0 toascii 0xFF fromascii 0x80 fromascii 0xBF fromascii 0xC0 toascii 0x85"),
        (Lines{"128", "191", "192", "255", "192", "133"}));
    // A 63-byte file is ignored: the built-in table stays.
    writeFile("kv/data/english/codetab.bin", table.substr(0, 63));
    EXPECT_EQ(run(env, "toascii 0xC0 fromascii 0x80"), (Lines{"65", "128"}));
}

TEST_F(ChsetTest, TextsInPlace)
{
    // The tables are built on first use in this process: make that use see
    // no installation data.
    unsetenv("KALVIRE");
    setenv("LANGUAGE", "english", 1);
    char text[] = "\xC9t\xE9 \xD0\x85";
    kv::StrToAscii(text);
    EXPECT_STREQ(text, "Ete  \x85");
    kv::StrFromAscii(text);
    EXPECT_STREQ(text, "Ete  \x85");
    kv::StrToAscii(nullptr);
    kv::StrToAscii(reinterpret_cast<char *>(1));  // the high-value text
    kv::StrFromAscii(reinterpret_cast<char *>(1));
}

}  // namespace
