// ksapp.cpp
//    KSApp and FramedObject.
#include <cstring>

#include "kfound/basic/report.h"
#include "kfound/mainobj.h"
#include "kfound/misc/banner.h"

namespace kv {

KSApp::~KSApp() = default;

void *KSApp::mainObject() { return nullptr; }

int32 KSApp::execute() { return UserMain(argCnt(), argRefVal()); }

String suiteVersion() { return versionStr(KV_VERSION); }

// Destruction expects the owner to have detached first, through setRemoteId(-1) and
// setMainFrame(nullptr).
FramedObject::~FramedObject()
{
    KV_ASSERT(remoteId_ == -1);
    KV_ASSERT(mainFrame_ == nullptr);
}

bool FramedObject::canUseWxWindows() const { return false; }
// Defaults report none of either window kind, so each create, destroy or request call here is
// reported as abnormal; a subclass that answers true must override them.
void FramedObject::wxWindowsCreate() { KV_ABNORMAL(); }
void FramedObject::wxWindowsDestroy() { KV_ABNORMAL(); }
int32 FramedObject::wxWindowsMainLoop() { return NULL_LONG; }
bool FramedObject::canUseBrantle() const { return false; }
void FramedObject::brantleCreate(RequestConnection &) { KV_ABNORMAL(); }
void FramedObject::brantleDestroy(RequestConnection &) { KV_ABNORMAL(); }
void FramedObject::processRequest(RequestConnection &) { KV_ABNORMAL(); }

void FramedObject::setRemoteId(int32 id)
{
    // An id can only replace -1, or be cleared; setting a second id over a live one fails the
    // assertion.
    KV_ASSERT(remoteId_ == -1 || id == -1);
    remoteId_ = id;
}

void FramedObject::setMainFrame(wxFrame *frame)
{
    KV_ASSERT(mainFrame_ == nullptr || frame == nullptr);
    mainFrame_ = frame;
}

namespace frame_detail {

// "/usr/bin/tool.sh" gives "tool"; ".profile" stays whole, since a dot at 0 is kept; null gives
// "".
std::string commandBaseName(const char *word)
{
    std::string name = word ? word : "";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}  // namespace frame_detail

}  // namespace kv
