// loginaction.h
//    The action a remote connection calls to obtain the user's login name
//    and password.  Nothing in the suite supplies one; every caller passes
//    none.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

class StringRefStringRefBaseAction {
public:
    virtual ~StringRefStringRefBaseAction() = default;
    virtual int execute(String &user, String &password) = 0;
    virtual int cancel(String &user, String &password) = 0;
};

}  // namespace kv
