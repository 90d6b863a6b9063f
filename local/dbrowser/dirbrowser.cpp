// dirbrowser.cpp
//    The directory walk behind the journal scan and the directory views.
#include "local/dbrowser/dirbrowser.h"

#include <sys/stat.h>

#include <cerrno>

#include "kfound/basic/report.h"

namespace kv {

DirBrowser::DirBrowser(const String &dir, const RegExp *rexp) { reset(dir, rexp); }

DirBrowser::~DirBrowser() { closeDir(); }

void DirBrowser::closeDir()
{
    if (dirp_ != nullptr)
        ::closedir(dirp_);
    dirp_ = nullptr;
    entry_ = nullptr;
}

void DirBrowser::reset(const String &dir, const RegExp *rexp)
{
    // A null or high dir becomes ".", which opendir and fullName both use.
    dir_ = dir.isNull() || dir.isHigh() ? String(".") : dir;
    KV_ASSERT(rexp != nullptr);
    rexp_ = rexp;
    // matches() runs on this copy, built with the pattern's wildcard and anchoring settings;
    // emplace drops the copy made for any earlier pattern.
    matcher_.emplace(*rexp, rexp->wildcard());
    matcher_->fromBeginning(rexp->fromBeginning());
    // Closing first lets reset run on a browser that is still open without keeping the old stream.
    closeDir();
    readError_ = 0;
    dirp_ = ::opendir(toCharPtr(dir_));
    if (dirp_ == nullptr) {
        // errno is read right after opendir fails, before any other call can change it.
        openError_ = errno;
        state_ = CANNOT_OPEN;
        return;
    }
    openError_ = 0;
    state_ = ON_ENTRY;
    // Skipping to the first match means a new or reset browser stands on a matching entry or has
    // already ended.
    _next();
    while (state_ == ON_ENTRY && !matches())
        _next();
}

void DirBrowser::reset() { reset(dir_, rexp_); }

void DirBrowser::setDir(const String &dir) { reset(dir, rexp_); }

void DirBrowser::setFiles(const RegExp *rexp) { reset(dir_, rexp); }

void DirBrowser::_next()
{
    KV_ASSERT(dirp_ != nullptr);
    // A failing read ends the walk the same way as the last entry does;
    // readError() tells the two apart.
    errno = 0;
    entry_ = ::readdir(dirp_);
    if (entry_ == nullptr) {
        readError_ = errno;
        state_ = AT_END;
        // dirp_ is null from here on, so a further _next fails its assertion; only reset reopens
        // the directory.
        closeDir();
    }
}

void DirBrowser::next()
{
    // The current entry is always left, even when it matches.
    do
        _next();
    while (state_ == ON_ENTRY && !matches());
}

bool DirBrowser::matches() const { return matcher_->match(String(entry_->d_name), 0); }

DirBrowser::operator void *() const
{
    return state_ == ON_ENTRY ? const_cast<DirBrowser *>(this) : nullptr;
}

String DirBrowser::name() const
{
    if (state_ != ON_ENTRY)
        return String();
    return String(entry_->d_name);
}

String DirBrowser::fullName() const
{
    if (state_ != ON_ENTRY)
        return String();
    String full = dir_;
    // The slash is added only when dir_ lacks one: "/tmp/" and "a" give "/tmp/a".
    if (full[full.length() - 1] != '/')
        full += '/';
    full += entry_->d_name;
    return full;
}

bool DirBrowser::info(int32 &mode, int32 &size, uid_t &uid, gid_t &gid, Time &mtime)
{
    return status(true, mode, size, uid, gid, mtime);
}

bool DirBrowser::linkInfo(int32 &mode, int32 &size, uid_t &uid, gid_t &gid, Time &mtime)
{
    return status(false, mode, size, uid, gid, mtime);
}

bool DirBrowser::status(bool follow, int32 &mode, int32 &size, uid_t &uid, gid_t &gid, Time &mtime)
{
    // The outputs are set before any check, so every false return leaves the values the header
    // lists.
    mode = 0;
    size = -1;
    uid = static_cast<uid_t>(-1);
    gid = static_cast<gid_t>(-1);
    mtime = Time();
    struct stat st;
    if (state_ != ON_ENTRY)
        return false;
    const String path = fullName();
    if ((follow ? ::stat(toCharPtr(path), &st) : ::lstat(toCharPtr(path), &st)) != 0)
        return false;
    mode = static_cast<int32>(st.st_mode);
    size = st.st_size > HIGH_LONG ? HIGH_LONG : static_cast<int32>(st.st_size);
    uid = st.st_uid;
    gid = st.st_gid;
    mtime = osTime(st.st_mtime);
    return true;
}

}  // namespace kv
