// environ_test.cpp
//    The environment reader: defaults apply only to absent variables, the
//    kept copies of putEnvVar, and the missing-variable hook.
#include "kfound/misc/environ.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kvprefix.h"

namespace kv {
namespace {

// A built-in default applies only to an unset variable; a variable set to the empty string returns
// that empty string.
TEST(ReadEnvVar, DefaultsApplyOnlyWhenAbsent)
{
    struct Case {
        const char *name;
        const char *fallback;
    } cases[] = {
        {"PATH", "/bin:" KV_INSTALL_PREFIX "/bin"},
        {"KALVIRE", KV_INSTALL_PREFIX},
        {"TOLL_MARSH", "/usr/local/toll-marsh"},
        {"LANGUAGE", "english"},
        {"MAXFILES", "16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *saved = std::getenv(c.name);
        // The value is copied before unsetenv and setenv change the environment, and put back
        // afterwards so later tests see it unchanged.
        std::string keep = saved ? saved : "";
        unsetenv(c.name);
        EXPECT_STREQ(readEnvVar(c.name), c.fallback);
        setenv(c.name, "", 1);
        EXPECT_STREQ(readEnvVar(c.name), "");  // set but empty: no default
        setenv(c.name, "own", 1);
        EXPECT_STREQ(readEnvVar(c.name), "own");
        if (saved)
            setenv(c.name, keep.c_str(), 1);
        else
            unsetenv(c.name);
    }
}

// The built default PATH must have no leading, trailing or doubled ':', since an empty entry in a
// search path stands for the current directory.
TEST(ReadEnvVar, DefaultPathHasNoEmptyEntry)
{
    unsetenv("PATH");
    std::string path = readEnvVar("PATH");
    EXPECT_NE(path.front(), ':');
    EXPECT_NE(path.back(), ':');
    EXPECT_EQ(path.find("::"), std::string::npos);
}

TEST(ReadEnvVar, UnknownAndInvalidNames)
{
    unsetenv("KV_TEST_NOT_THERE");
    EXPECT_EQ(readEnvVar("KV_TEST_NOT_THERE"), nullptr);
    // Names without a default give null, and so do empty and null names.
    EXPECT_EQ(readEnvVar(""), nullptr);
    EXPECT_EQ(readEnvVar(nullptr), nullptr);
}

TEST(PutEnvVar, CopyOutlivesCallerBuffer)
{
    {
        std::string text = "KV_TEST_PUT=first";
        putEnvVar(text.c_str());
        // The buffer is overwritten while still in scope, so the later read only passes if
        // putEnvVar kept a copy of its own.
        text.assign(text.size(), 'x');  // the caller reuses its buffer
    }
    EXPECT_STREQ(readEnvVar("KV_TEST_PUT"), "first");
    putEnvVar("KV_TEST_PUT=second");
    EXPECT_STREQ(readEnvVar("KV_TEST_PUT"), "second");
    // Empty and null arguments leave the variable as it was.
    putEnvVar("");
    putEnvVar(nullptr);
    EXPECT_STREQ(readEnvVar("KV_TEST_PUT"), "second");
}

// The handler is a plain function pointer with no context, so what it receives is kept in static
// members.
struct Missing {
    static inline std::string name, file;
    static inline int line = 0, calls = 0;
    static void record(const char *n, const char *f, int l)
    {
        name = n;
        file = f;
        line = l;
        ++calls;
    }
};

TEST(DefReadEnv, HandlerSeesNameAndCallerPosition)
{
    // The handler installed before is returned so it can be put back; at the start it is
    // renv_default.
    ReadEnvHandler old = SetReadEnvHandler(Missing::record);
    EXPECT_EQ(old, &renv_default);
    unsetenv("KV_TEST_REQUIRED");
    Missing::calls = 0;
    // requireEnvVar passes the caller's file and line, which is the next line.
    int line = __LINE__ + 1;
    EXPECT_EQ(requireEnvVar("KV_TEST_REQUIRED"), nullptr);
    EXPECT_EQ(Missing::calls, 1);
    EXPECT_EQ(Missing::name, "KV_TEST_REQUIRED");
    EXPECT_NE(Missing::file.find("environ_test.cpp"), std::string::npos);
    EXPECT_EQ(Missing::line, line);

    // A variable with a value, or a default, never calls the handler.
    unsetenv("LANGUAGE");
    // A variable with a default is not missing, so the handler count stays at 1.
    EXPECT_STREQ(def_ReadEnv("LANGUAGE", "f", 1), "english");
    EXPECT_EQ(Missing::calls, 1);

    // Without a handler a missing variable is just null.
    EXPECT_EQ(SetReadEnvHandler(nullptr), &Missing::record);
    EXPECT_EQ(def_ReadEnv("KV_TEST_REQUIRED", "f", 1), nullptr);
    SetReadEnvHandler(old);
}

TEST(DefReadEnv, DefaultHandlerStopsWithFailure)
{
    unsetenv("KV_TEST_REQUIRED");
    // DATADIR and LANGUAGE are fixed before the call so the message does not depend on the
    // caller's environment.
    setenv("DATADIR", KV_DATA_DIR, 1);
    unsetenv("LANGUAGE");
    // The default handler exits with status 1 after a message prefixed with the file and line it
    // was given.
    EXPECT_EXIT(def_ReadEnv("KV_TEST_REQUIRED", "unit.cpp", 42), testing::ExitedWithCode(1),
                "unit.cpp.42.: the environment variable KV_TEST_REQUIRED is not set");
}

}  // namespace
}  // namespace kv
