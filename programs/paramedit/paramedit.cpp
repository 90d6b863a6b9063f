// paramedit.cpp
//    paramedit [server]
//
// Shows the tunable parameters of one server (by default the first one of
// SERVERS) in the tuner's panel and writes the edited values back.  The
// server is reached and its parameters read before the screen is taken
// over, so a server that cannot be reached is reported on the terminal.
// The program ends with the panel: Ok, Cancel with YES, or END.
#include "programs/paramedit/paramedit.h"

#include <memory>

#include "kfound/basic/stop.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/parampanel/parameditpanel.h"

namespace kv {

OptionParser paramedit::op_sd(suiteVersion());

int32 paramedit::execute()
{
    if (argCnt() > 2)
        appMsg("USAGE", "Usage: paramedit [server].").fatalError();
    const String server = argCnt() == 2 ? argVal(1) : String();

    auto panel = std::make_unique<ParameditPanel>(server);
    panel->execute(0);
    // The panel's destructor releases the connection; the last release
    // says goodbye to the server.
    panel.reset();
    stop(0);
    return 0;
}

}  // namespace kv

KV_MAIN(kv::paramedit)
