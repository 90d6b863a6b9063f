// password.cpp
//    Account records.
#include "local/account/password.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kv {

namespace {

// Runs a getpw*_r / getgr*_r call with a buffer grown on ERANGE; true when
// an entry was found (it then points into buf).
template <typename Entry, typename Call>
bool lookUp(std::vector<char> &buf, Entry &entry, Call call)
{
    // The buffer starts at 4096 bytes and doubles on each ERANGE while it is below 1 MiB (4096,
    // 8192, … 1048576); an ERANGE at that size is returned as not found.
    buf.resize(4096);
    for (;;) {
        Entry *found = nullptr;
        const int rc = call(&entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A zero return with a null result means there is no such entry; either way, false leaves
        // the caller's fields as they were.
        return rc == 0 && found != nullptr;
    }
}

// A null field from the C library becomes the null String, the same value a record holds when
// nothing was found.
String text(const char *s) { return s != nullptr ? String(s) : String(); }

}  // namespace

Password::Password() : uid_(::getuid()) { byId(); }

Password::Password(uid_t uid) : uid_(uid) { byId(); }

Password::Password(pid_t pid, int) : uid_(uidFromPid(pid)) { byId(); }

Password::Password(const String &name) : userName_(name) { byName(); }

uid_t Password::uidFromPid(pid_t pid)
{
    if (pid <= 0)
        return NO_UID;
    struct stat st;
    const std::string path = "/proc/" + std::to_string(pid);
    // The owner of the process's /proc directory is taken as its user; when statFile fails the
    // result is NO_UID, which byId then skips.
    return statFile(path.c_str(), &st) == 0 ? st.st_uid : NO_UID;
}

void Password::byId()
{
    if (uid_ == NO_UID)
        return;
    std::vector<char> buf;
    passwd pw{};
    const uid_t uid = uid_;
    if (!lookUp(buf, pw, [uid](passwd *e, char *b, size_t n, passwd **r) {
            return ::getpwuid_r(uid, e, b, n, r);
        }))
        return;
    // group() runs last because it looks up gid_, which must already hold the account's group id.
    userName_ = text(pw.pw_name);
    gid_ = pw.pw_gid;
    homeDir_ = text(pw.pw_dir);
    loginShell_ = text(pw.pw_shell);
    group();
}

void Password::byName()
{
    if (userName_.isNull() || userName_.isHigh())
        return;
    std::vector<char> buf;
    passwd pw{};
    const std::string name = toCharPtr(userName_);
    if (!lookUp(buf, pw, [&name](passwd *e, char *b, size_t n, passwd **r) {
            return ::getpwnam_r(name.c_str(), e, b, n, r);
        }))
        return;
    // When the name has no account this is never reached, so uid_ stays NO_UID and the record
    // tests false while it keeps the name.
    uid_ = pw.pw_uid;
    gid_ = pw.pw_gid;
    homeDir_ = text(pw.pw_dir);
    loginShell_ = text(pw.pw_shell);
    group();
}

void Password::group()
{
    std::vector<char> buf;
    struct group gr {};
    const gid_t gid = gid_;
    if (lookUp(buf, gr, [gid](struct group *e, char *b, size_t n, struct group **r) {
            return ::getgrgid_r(gid, e, b, n, r);
        }))
        groupName_ = text(gr.gr_name);
}

}  // namespace kv
