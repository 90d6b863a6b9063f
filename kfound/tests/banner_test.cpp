// banner_test.cpp
//    Version texts, the banner line and the library registry.
#include "kfound/misc/banner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kv {
namespace {

// 3302 gives "3.3.2": thousands, then hundreds, then the last two digits, which are left out when
// 0 (3300 gives "3.3"); 12345 gives "12.3.45".
TEST(VersionStr, Table)
{
    struct Case {
        int32 n;
        const char *text;
    } cases[] = {
        {3302, "3.3.2"}, {3300, "3.3"},   {3312, "3.3.12"},   {1000, "1.0"},
        {0, "0.0"},      {999, "0.9.99"}, {12345, "12.3.45"}, {3399, "3.3.99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(std::string(toCharPtr(versionStr(c.n))), c.text);
    }
}

TEST(Banner, OneLineWithBaseNameAndVersion)
{
    // Any directory part of the name is dropped, so all three forms start with "syncmark: ".
    for (const char *name : {"syncmark", "/usr/kalvire/bin/syncmark", "./syncmark"}) {
        SCOPED_TRACE(name);
        std::string line = toCharPtr(bannerText(name, "3.3.2"));
        // rfind(text, 0) == 0 tests that line begins with text.
        EXPECT_EQ(line.rfind("syncmark: 3.3.2 (", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_NE(line.find(" (Linux 1.3.X) "), std::string::npos);
        // The copyright years end with the year of the library's revision.
        EXPECT_EQ(line.substr(line.size() - 3), "-96");
    }

    // banner writes exactly bannerText followed by one newline to standard error.
    testing::internal::CaptureStderr();
    banner("syncmark", "3.3.2");
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, std::string(toCharPtr(bannerText("syncmark", "3.3.2"))) + "\n");
}

TEST(LibraryInfo, FoundationStampIsRegistered)
{
    // LibVar1.foo() is called first; after that the libkalv section must open the registry text.
    LibVar1.foo();
    std::string libs = toCharPtr(LibraryInfo::libraries());
    std::string head = "\n> libkalv <\nUser: ";
    ASSERT_EQ(libs.rfind(head, 0), 0u) << libs;
    // Five label lines, then the blank line that closes the section.
    size_t from = head.size() - 6;
    for (const char *label : {"User: ", "O.S.: ", "Comp: ", "Date: ", "P.L.: 000\n"}) {
        size_t at = libs.find(label, from);
        ASSERT_NE(at, std::string::npos) << label;
        from = at;
    }
    EXPECT_EQ(libs.substr(libs.size() - 2), "\n\n");
    // The date as the compiler writes it: "Sep  3 1996 17:36:35".
    size_t date = libs.find("\nDate: ");
    ASSERT_NE(date, std::string::npos);
    // The values array and the rows table run in parallel: entry i of each describes the same
    // value, so a new case must go into both at the same position.
    std::string value = libs.substr(date + 7, libs.find('\n', date + 1) - date - 7);
    std::string shape;
    // Digits map to '9' and letters to 'a'; a one-digit day is padded with a space, so two shapes
    // are accepted.
    for (char c : value)
        shape += std::isdigit(static_cast<unsigned char>(c))   ? '9'
                 : std::isalpha(static_cast<unsigned char>(c)) ? 'a'
                                                               : c;
    EXPECT_TRUE(shape == "aaa 99 9999 99:99:99" || shape == "aaa  9 9999 99:99:99") << value;
    // Neutral build identity, never the builder's own.
    EXPECT_NE(libs.find("User: kvbuild\n"), std::string::npos);
    EXPECT_NE(libs.find(" buildhost "), std::string::npos);
}

TEST(LibraryInfo, SectionsInRegistrationOrder)
{
    // A LibraryInfo built here registers after libkalv, and its text is followed by the blank line
    // that closes the section.
    LibraryInfo extra("libtest", "User: x\n");
    std::string libs = toCharPtr(LibraryInfo::libraries());
    size_t kalv = libs.find("\n> libkalv <\n");
    size_t test = libs.find("\n> libtest <\nUser: x\n\n");
    ASSERT_NE(kalv, std::string::npos);
    ASSERT_NE(test, std::string::npos);
    EXPECT_LT(kalv, test);
}

}  // namespace
}  // namespace kv
