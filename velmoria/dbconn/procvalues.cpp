// procvalues.cpp
//    The process identification values of the login.
#include "velmoria/dbconn/procvalues.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "kfound/basic/procconf.h"

namespace kv {

namespace {

// Per-process login values; known stays false until setProcessValues runs, directly or from the
// first getProcessValues.
struct Values {
    bool known = false;
    int32 version = 0;
    String node, program, args, tty;
};

// A function-local static, so there is one copy per process, built on first use.
Values &values()
{
    static Values v;
    return v;
}

}  // namespace

String joinLoginArgs(int argc, char *const *argv)
{
    String out;
    // Stops at argc or at the first null argv entry, whichever comes first.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        // The length is tested before appending, so a text of 70 characters still takes one more
        // word and may end well past 70.
        if (out.length() > 70)
            break;
        if (!out.isNull())
            out += " ";
        out += argv[i];
    }
    return out;
}

void setProcessValues(int32 version, const String &node, const String &program, const String &args,
                      const String &tty)
{
    Values &v = values();
    v.known = true;
    v.version = version;
    v.node = node;
    v.program = program;
    v.args = args;
    v.tty = tty;
}

void getProcessValues(int32 &version, String &node, String &program, String &args, String &tty)
{
    Values &v = values();
    // Only the first call without an earlier setProcessValues gathers the values; later calls
    // return the stored ones unchanged.
    if (!v.known) {
        struct utsname u {};
        // A failing uname leaves a fixed error text as the node name rather than an empty one.
        String n = ::uname(&u) == 0 ? String(u.nodename) : String("Node name ERROR");
        const char *t = ::ttyname(0);
        setProcessValues(DBM_CLIENT_VERSION, n, argVal(0), joinLoginArgs(argCnt(), procArgs()),
                         t != nullptr ? String(t) : String());
    }
    version = v.version;
    node = v.node;
    program = v.program;
    args = v.args;
    tty = v.tty;
}

}  // namespace kv
