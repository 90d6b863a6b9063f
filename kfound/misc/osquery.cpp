// osquery.cpp
//    Account, group, signal, clock and stat wrappers.
#include "kfound/misc/osquery.h"

#include "kfound/itypes/kstring.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kv {

namespace {

// The reentrant look-ups want a caller buffer; sysconf may give no hint.
std::vector<char> lookupBuffer(int which)
{
    long hint = sysconf(which);
    return std::vector<char>(hint > 0 ? static_cast<size_t>(hint) : 4096);
}

// Runs a getpw*_r / getgr*_r call, growing the buffer on ERANGE.  Returns
// whether an entry was found; entry then points into buf.
template <typename Entry, typename Call>
bool lookup(int hint, std::vector<char> &buf, Entry &entry, Call call)
{
    buf = lookupBuffer(hint);
    for (;;) {
        Entry *found = nullptr;
        int rc = call(&entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return rc == 0 && found != nullptr;
    }
}

bool findUser(uid_t uid, std::vector<char> &buf, passwd &pw)
{
    return lookup(_SC_GETPW_R_SIZE_MAX, buf, pw, [uid](passwd *e, char *b, size_t n, passwd **r) {
        return getpwuid_r(uid, e, b, n, r);
    });
}

// Each text-returning query keeps its result in its own buffer, so a caller
// may hold the user name while asking for the home directory.
const char *keep(std::string &slot, const char *text)
{
    slot = text ? text : "";
    return slot.c_str();
}

const char *keepId(std::string &slot, unsigned long id)
{
    slot = std::to_string(id);
    return slot.c_str();
}

}  // namespace

uid_t userId(const char *name)
{
    if (name == nullptr || isHighCharPtr(name) || *name == '\0')
        return NO_UID;
    std::vector<char> buf;
    passwd pw{};
    bool ok =
        lookup(_SC_GETPW_R_SIZE_MAX, buf, pw, [name](passwd *e, char *b, size_t n, passwd **r) {
            return getpwnam_r(name, e, b, n, r);
        });
    return ok ? pw.pw_uid : NO_UID;
}

const char *userName(uid_t uid)
{
    static std::string slot;
    std::vector<char> buf;
    passwd pw{};
    return findUser(uid, buf, pw) ? keep(slot, pw.pw_name) : keepId(slot, uid);
}

const char *userHomeDir(uid_t uid)
{
    static std::string slot;
    std::vector<char> buf;
    passwd pw{};
    return findUser(uid, buf, pw) ? keep(slot, pw.pw_dir) : keepId(slot, uid);
}

const char *fullUserName(uid_t uid)
{
    static std::string slot;
    std::vector<char> buf;
    passwd pw{};
    return findUser(uid, buf, pw) ? keep(slot, pw.pw_gecos) : keepId(slot, uid);
}

gid_t userGid(uid_t uid)
{
    std::vector<char> buf;
    passwd pw{};
    return findUser(uid, buf, pw) ? pw.pw_gid : NO_GID;
}

gid_t groupId(const char *name)
{
    if (name == nullptr || isHighCharPtr(name) || *name == '\0')
        return NO_GID;
    std::vector<char> buf;
    group gr{};
    bool ok = lookup(_SC_GETGR_R_SIZE_MAX, buf, gr, [name](group *e, char *b, size_t n, group **r) {
        return getgrnam_r(name, e, b, n, r);
    });
    return ok ? gr.gr_gid : NO_GID;
}

const char *groupName(gid_t gid)
{
    static std::string slot;
    std::vector<char> buf;
    group gr{};
    bool ok = lookup(_SC_GETGR_R_SIZE_MAX, buf, gr, [gid](group *e, char *b, size_t n, group **r) {
        return getgrgid_r(gid, e, b, n, r);
    });
    return ok ? keep(slot, gr.gr_name) : keepId(slot, gid);
}

SigHandler Signal(int sig, SigHandler handler)
{
    struct sigaction act {};
    struct sigaction old {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;  // no SA_RESTART: blocking calls must see EINTR
    if (sigaction(sig, &act, &old) != 0)
        return SIG_ERR;
    return old.sa_handler;
}

time_t _osTimeZoneAdj(time_t t)
{
    static bool known = false;
    static time_t offset = 0;
    if (!known) {
        tzset();
        struct tm local {};
        if (localtime_r(&t, &local) != nullptr)
            offset = local.tm_gmtoff;  // east of UTC, daylight saving included
        known = true;
    }
    // A time at the ends of time_t (a file's stamp can be anything) stays
    // there instead of wrapping round.
    time_t local;
    if (__builtin_add_overflow(t, offset, &local))
        return offset < 0 ? std::numeric_limits<time_t>::min() : std::numeric_limits<time_t>::max();
    return local;
}

time_t _osTime() { return _osTimeZoneAdj(time(nullptr)); }

int statFile(const char *name, struct stat *buffer)
{
    static struct stat shared;
    if (name == nullptr || isHighCharPtr(name))
        return -1;
    return stat(name, buffer ? buffer : &shared);
}

int statFile(const String &name, struct stat *buffer)
{
    if (!name)
        return -1;
    return statFile(toCharPtr(name), buffer);
}

String withOsReason(const String &text, int error)
{
    if (error == 0)
        return text;
    String out = text;
    out += ": ";
    out += std::strerror(error);
    return out;
}

}  // namespace kv
