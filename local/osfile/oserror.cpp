// oserror.cpp
//    The one policy for failed system calls of part files: record the error,
//    describe it, and let the user (or an installed hook) decide between
//    retrying, giving up and stopping.
#include <cerrno>

#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/expr/format.h"
#include "local/osfile/phyfile.h"

namespace kv {

namespace {

OsFile::ErrorHook hook = nullptr;
// Set once the hook asked for a stop: every later failure (the file
// operations run while the process stops) gives up quietly.
bool stopping = false;

}  // namespace

void OsFile::setHandler(ErrorHook h) { hook = h; }

int PhysFile::osError(const String &op)
{
    const int err = errno;
    if (stopping)
        return 0;
    KV_ASSERT(osfile_ != nullptr);
    osfile_->errNo_ = static_cast<int16>(err);
    const String text = doFormat("%S: %s (%d)\n\tOsFile: %S\n", op, "", err, fullName());
    if (hook == nullptr) {
        // The text is finished: a "%" in a file name is shown as it stands.
        // Any answer but retry (an empty handler slot too) gives up.
        return ariError("%S", text) == ARI_RETRY ? 1 : 0;
    }
    if (hook(toCharPtr(text), err) == 0)
        return 1;
    stopping = true;
    stop(-1);
    return 0;
}

}  // namespace kv
