// procvalues_test.cpp
//    The argument text of the login: words are appended while the text is
//    at most 70 characters long.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmoria/dbconn/procvalues.h"

namespace kv {
namespace {

TEST(LoginArgs, AppendWhileShort)
{
    std::string w30(30, 'x');
    struct Case {
        int words;
        int32 length;
    } cases[] = {{0, 0}, {1, 30}, {2, 61}, {3, 92}, {4, 92}};
    for (const Case &c : cases) {
        std::vector<std::string> store(static_cast<size_t>(c.words) + 1, w30);
        store[0] = "prog";
        std::vector<char *> argv;
        for (auto &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        String args = joinLoginArgs(static_cast<int>(store.size()), argv.data());
        EXPECT_EQ(args.length(), c.length) << c.words << " words";
    }
    std::string a = "-t", b = "alpha", p = "syncmark";
    char *argv[] = {p.data(), a.data(), b.data(), nullptr};
    EXPECT_STREQ(toCharPtr(joinLoginArgs(3, argv)), "-t alpha");
}

}  // namespace
}  // namespace kv
