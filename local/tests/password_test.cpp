// password_test.cpp
//    Account records: the process's own account, by id, by name, and by
//    the owner of a process, checked against the C library's account
//    functions.
#include "local/account/password.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// What the C library says about uid, for comparison.
struct Expected {
    std::string user, group, home, shell;
    gid_t gid = NO_GID;
};

Expected expectedFor(uid_t uid)
{
    Expected e;
    if (const passwd *pw = ::getpwuid(uid)) {
        e.user = pw->pw_name;
        e.home = pw->pw_dir;
        e.shell = pw->pw_shell;
        e.gid = pw->pw_gid;
        if (const group *gr = ::getgrgid(pw->pw_gid))
            e.group = gr->gr_name;
    }
    return e;
}

std::string str(const String &s) { return s.isNull() ? std::string() : toCharPtr(s); }

void expectAccount(const Password &p, uid_t uid)
{
    const Expected e = expectedFor(uid);
    ASSERT_FALSE(e.user.empty()) << "no account for uid " << uid;
    EXPECT_TRUE(static_cast<bool>(p));
    EXPECT_FALSE(!p);
    EXPECT_EQ(p.userId(), uid);
    EXPECT_EQ(p.groupId(), e.gid);
    EXPECT_EQ(str(p.userName()), e.user);
    EXPECT_EQ(str(p.groupName()), e.group);
    EXPECT_EQ(str(p.homeDir()), e.home);
    EXPECT_EQ(str(p.loginShell()), e.shell);
}

void expectEmpty(const Password &p)
{
    EXPECT_FALSE(static_cast<bool>(p));
    EXPECT_TRUE(!p);
    EXPECT_EQ(p.userId(), NO_UID);
    EXPECT_EQ(p.groupId(), NO_GID);
    EXPECT_TRUE(p.groupName().isNull());
    EXPECT_TRUE(p.homeDir().isNull());
    EXPECT_TRUE(p.loginShell().isNull());
}

TEST(Password, OwnAccountById)
{
    expectAccount(Password(), ::getuid());
    expectAccount(Password(::getuid()), ::getuid());
    // Ids are not cut to 16 bits: the nobody account sits at 65534 and a
    // name lookup must give the same full id.
    if (const passwd *nobody = ::getpwnam("nobody")) {
        expectAccount(Password(nobody->pw_uid), nobody->pw_uid);
        expectAccount(Password(String("nobody")), nobody->pw_uid);
    }
}

TEST(Password, ByName)
{
    const Expected own = expectedFor(::getuid());
    expectAccount(Password(String(own.user.c_str())), ::getuid());
}

TEST(Password, UnknownNameKeepsTheName)
{
    Password p(String("no-such-user-velmoria-test"));
    expectEmpty(p);
    EXPECT_EQ(str(p.userName()), "no-such-user-velmoria-test");

    expectEmpty(Password(String()));
}

TEST(Password, IdWithoutAccountKeepsTheId)
{
    // An id far above any account of a test machine.
    const uid_t unused = 3999999999u;
    ASSERT_EQ(::getpwuid(unused), nullptr);
    Password p(unused);
    EXPECT_EQ(p.userId(), unused);
    EXPECT_TRUE(static_cast<bool>(p));
    EXPECT_TRUE(p.userName().isNull());
    EXPECT_EQ(p.groupId(), NO_GID);
    EXPECT_TRUE(p.groupName().isNull());

    expectEmpty(Password(NO_UID));
}

TEST(Password, OwnerOfAProcess)
{
    expectAccount(Password(::getpid(), 0), ::geteuid());
    expectAccount(Password(pid_t(1), 0), Password::uidFromPid(1));

    // A child that runs, then one that has ended and been reaped.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        ::close(gate[1]);
        (void)!::read(gate[0], &c, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    expectAccount(Password(child, 0), ::geteuid());
    ::close(gate[1]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    expectEmpty(Password(child, 0));
    EXPECT_EQ(Password::uidFromPid(child), NO_UID);
    expectEmpty(Password(pid_t(0), 0));
    expectEmpty(Password(pid_t(-5), 0));
}

TEST(Password, Copies)
{
    Password a;
    Password b(a);
    Password c(String("nobody-else-here"));
    c = a;
    for (const Password *p : {&b, &c})
        expectAccount(*p, ::getuid());
}

}  // namespace
}  // namespace kv
