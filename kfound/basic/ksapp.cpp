// ksapp.cpp
//    KSApp and FramedObject.
#include <cstring>

#include "kfound/basic/frameplace.h"
#include "kfound/mainobj.h"

namespace kv {

KSApp::~KSApp() = default;

void *KSApp::mainObject() { return nullptr; }

int32 KSApp::execute() { return UserMain(argCnt(), argRefVal()); }

FramedObject::~FramedObject()
{
    if (remoteId_ != -1) frameplace::assertFailed("remoteId() == -1", "basic/ksapp.cpp", __LINE__);
    if (mainFrame_ != nullptr)
        frameplace::assertFailed("mainFrame() == 0", "basic/ksapp.cpp", __LINE__);
}

bool FramedObject::canUseWxWindows() const { return false; }
void FramedObject::wxWindowsCreate() { frameplace::invalidAddress("basic/ksapp.cpp", __LINE__); }
void FramedObject::wxWindowsDestroy() { frameplace::invalidAddress("basic/ksapp.cpp", __LINE__); }
int32 FramedObject::wxWindowsMainLoop() { return NULL_LONG; }
bool FramedObject::canUseBrantle() const { return false; }
void FramedObject::brantleCreate(RequestConnection &)
{
    frameplace::invalidAddress("basic/ksapp.cpp", __LINE__);
}
void FramedObject::brantleDestroy(RequestConnection &)
{
    frameplace::invalidAddress("basic/ksapp.cpp", __LINE__);
}
void FramedObject::processRequest(RequestConnection &)
{
    frameplace::invalidAddress("basic/ksapp.cpp", __LINE__);
}

void FramedObject::setRemoteId(int32 id)
{
    if (remoteId_ != -1 && id != -1)
        frameplace::assertFailed("remoteId() == -1 || id == -1", "basic/ksapp.cpp", __LINE__);
    remoteId_ = id;
}

void FramedObject::setMainFrame(wxFrame *frame)
{
    if (mainFrame_ != nullptr && frame != nullptr)
        frameplace::assertFailed("mainFrame() == 0 || frame == 0", "basic/ksapp.cpp", __LINE__);
    mainFrame_ = frame;
}

namespace frame_detail {

std::string commandBaseName(const char *word)
{
    std::string name = word ? word : "";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace frame_detail

}  // namespace kv
