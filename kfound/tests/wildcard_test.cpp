// wildcard_test.cpp
//    Wildcard patterns (LRegExp) matched against whole names, checked on
//    every pattern and name of a small alphabet against fnmatch(3) and
//    against the general matcher (a pattern opening an empty group is run
//    by it).
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <string>
#include <vector>

#include "kfound/expr/regexp.h"

namespace {

// Every text of up to maxLen items from the alphabet.
std::vector<std::string> allOf(const std::vector<std::string> &alphabet, std::size_t maxLen)
{
    std::vector<std::string> out{""};
    std::vector<std::string> level{""};
    for (std::size_t len = 1; len <= maxLen; ++len) {
        std::vector<std::string> next;
        for (const std::string &p : level)
            for (const std::string &a : alphabet)
                next.push_back(p + a);
        out.insert(out.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return out;
}

TEST(Wildcard, WholeNamesAgreeWithFnmatchAndTheGeneralMatcher)
{
    const std::vector<std::string> patterns = allOf({"a", "b", ".", "*", "?", "[ab]", "[^a]"}, 4);
    const std::vector<std::string> names = allOf({"a", "b", "."}, 5);
    for (const std::string &p : patterns) {
        if (p.empty())
            continue;  // the null pattern compiles to nothing
        kv::LRegExp fast(p.c_str());
        kv::LRegExp general(("\\(\\)" + p).c_str());
        ASSERT_TRUE(fast) << p;
        ASSERT_TRUE(general) << p;
        for (const std::string &n : names) {
            const kv::String name(n.c_str());
            const bool want = ::fnmatch(p.c_str(), n.c_str(), 0) == 0;
            ASSERT_EQ(fast.match(name, 0), want) << "pattern '" << p << "' name '" << n << "'";
            ASSERT_EQ(general.match(name, 0), want) << "pattern '" << p << "' name '" << n << "'";
            if (want) {
                EXPECT_EQ(fast.length(), static_cast<kv::int32>(n.size()));
            }
        }
    }
}

// Journal-like names longer than the exhaustive run reaches: the items
// after the last "*" against the end of the name, the items before it
// against its start, and the two overlapping in a short name.
TEST(Wildcard, LongerNamesAgreeWithFnmatch)
{
    const char *const patterns[] = {"velmoria.*.jrn", "*.jrn", "jrn*",  "jrn*.jnl*",
                                    "*[0-9]?.jnl",    "a*b*c", "*a*a*", "velmoria.[^0-9]*"};
    const char *const names[] = {"velmoria.12.jrn",
                                 "velmoria..jrn",
                                 "velmoria.jrn",
                                 "velmoria.jrn.jrn",
                                 "velmoria.1.jrn.old",
                                 "jrn000001.jnl",
                                 "jrn.jnl",
                                 "jnl",
                                 "abcabc",
                                 "acb",
                                 "aa",
                                 "velmoria.x.jrn",
                                 "",
                                 "jrn9x.jnl",
                                 "x9.jnl"};
    for (const char *p : patterns) {
        kv::LRegExp re(p);
        ASSERT_TRUE(re) << p;
        for (const char *n : names) {
            const bool want = ::fnmatch(p, n, 0) == 0;
            EXPECT_EQ(re.match(kv::String(n), 0), want)
                << "pattern '" << p << "' name '" << n << "'";
        }
    }
}

TEST(Wildcard, AnchoredAtTheStartOfTheText)
{
    kv::LRegExp re("*.jnl");
    EXPECT_TRUE(re.match(kv::String("jrn1.jnl"), 0));
    EXPECT_FALSE(re.match(kv::String("jrn1.jnl"), 4))
        << "a wildcard pattern matches only from the start";
    EXPECT_FALSE(re.match(kv::String("jrn1.jnl"), 9));
    EXPECT_FALSE(re.match(kv::String("jrn1.jnl"), -1));
    EXPECT_TRUE(re.match(kv::String(".jnl"), 0));
    EXPECT_FALSE(re.match(kv::String::high(), 0));
    kv::LRegExp any("*");
    EXPECT_TRUE(any.match(kv::String(), 0)) << "the null text is the empty name";
}

}  // namespace
