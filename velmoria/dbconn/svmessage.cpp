// svmessage.cpp
//    The attribute table of the server operations.
#include "velmoria/dbconn/svmessage.h"

#include "kfound/basic/report.h"

namespace kv {

namespace {
// Short aliases of the attribute bits so each table row fits eight operations.
constexpr uint32 V = SVC_VOID, T = SVC_TERMTRANS, C = SVC_CONNECT, S = SVC_STOP, D = SVC_DISCONNECT,
                 M = SVC_MAYMODIFY;
}  // namespace

// One attribute word per operation number, eight per row as the trailing comments count; combined
// bits give several attributes, e.g. entry 9 is T | D, so both terminateTrans and isDisconnect
// hold for it.
const uint32 _SvCommandAttributes[DBM_LASTMSG] = {
    0,     0,     0, V, M, M,     T,     0,      // 0-7
    C,     T | D, 0, 0, 0, V | M, V | M, V | M,  // 8-15
    V | M, 0,     0, V, V, M,     M,     M,      // 16-23
    M,     0,     S, M, M, T | M, T | M, M,      // 24-31
    0,     M,     0, 0, 0, 0,     M,     M,      // 32-39
    M,     M,     0, 0, 0, 0,     0,     0,      // 40-47
};

namespace {
uint32 attributes(SvMessage operation)
{
    // Compared unsigned, so a negative number is out of range too.
    const bool inRange = static_cast<uint32>(operation) < static_cast<uint32>(DBM_LASTMSG);
    // A number outside the table is reported through the assertion handler before indexing.
    if (!inRange)
        ::kv::_assert("operation >= DBM_FIRSTMSG && operation < DBM_LASTMSG", __FILE__, __LINE__);
    return _SvCommandAttributes[operation];
}
}  // namespace

// Each predicate tests one bit of the operation's attribute word.
bool isVoid(SvMessage op) { return (attributes(op) & SVC_VOID) != 0; }
bool terminateTrans(SvMessage op) { return (attributes(op) & SVC_TERMTRANS) != 0; }
bool isConnect(SvMessage op) { return (attributes(op) & SVC_CONNECT) != 0; }
bool isStop(SvMessage op) { return (attributes(op) & SVC_STOP) != 0; }
bool isDisconnect(SvMessage op) { return (attributes(op) & SVC_DISCONNECT) != 0; }
bool mayModify(SvMessage op) { return (attributes(op) & SVC_MAYMODIFY) != 0; }

}  // namespace kv
