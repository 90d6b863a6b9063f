// usermain.cpp
//    The default UserMain.  Alone in its unit so that a program defining its
//    own kv::UserMain replaces it at link time.
#include "kfound/basic/report.h"
#include "kfound/mainobj.h"

namespace kv {

int32 UserMain(int, char **)
{
    error(String("You should specify one of the following methods:\n"
                 "KSApp::mainObject(), KSApp::execute() or UserMain()\n"));
    return 0;
}

}  // namespace kv
