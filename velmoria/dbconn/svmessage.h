// svmessage.h
//    The server operations: numbers, attribute bits, predicates and the
//    argument constants of the operations the suite sends.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// An operation number, DBM_FIRSTMSG <= op < DBM_LASTMSG.
enum SvMessage : int32 {
    DBM_FIRSTMSG = 0,
    DBM_OP_0 = 0,
    DBM_OP_1 = 1,
    DBM_OP_2 = 2,
    DBM_OP_3 = 3,
    DBM_OP_4 = 4,
    DBM_OP_5 = 5,
    DBM_SERVERINFO = 6,
    DBM_OP_7 = 7,
    DBM_CONNECT = 8,
    DBM_DISCONNECT = 9,
    DBM_CLIENTS = 10,
    DBM_OP_11 = 11,
    DBM_OP_12 = 12,
    DBM_OP_13 = 13,
    DBM_OP_14 = 14,
    DBM_OP_15 = 15,
    DBM_OP_16 = 16,
    DBM_OP_17 = 17,
    DBM_OP_18 = 18,
    DBM_OP_19 = 19,
    DBM_OP_20 = 20,
    DBM_OP_21 = 21,
    DBM_OP_22 = 22,
    DBM_OP_23 = 23,
    DBM_OP_24 = 24,
    DBM_SHUTDOWN = 25,
    DBM_STOP = 26,
    DBM_CHECKPOINT = 27,
    DBM_BEGINTRANS = 28,
    DBM_ENDTRANS = 29,
    DBM_ABORTTRANS = 30,
    DBM_OP_31 = 31,
    DBM_OP_32 = 32,
    DBM_SETPARAMS = 33,
    DBM_DEBUG = 34,
    DBM_STATISTICS = 35,
    DBM_BACKUPINFO = 36,
    DBM_OP_37 = 37,
    DBM_OP_38 = 38,
    DBM_OP_39 = 39,
    DBM_OP_40 = 40,
    DBM_OP_41 = 41,
    DBM_OP_42 = 42,
    DBM_OP_43 = 43,
    DBM_OP_44 = 44,
    DBM_PREPARE = 45,
    DBM_SHADOWDEBUG = 46,
    DBM_OP_47 = 47,
    DBM_LASTMSG = 48,
};

// Attribute bits of _SvCommandAttributes.
inline constexpr uint32 SVC_VOID = 0x01;        // no reply: joins the batch
inline constexpr uint32 SVC_TERMTRANS = 0x02;   // may end the transaction
inline constexpr uint32 SVC_CONNECT = 0x04;     // the login
inline constexpr uint32 SVC_STOP = 0x08;        // stops the server
inline constexpr uint32 SVC_DISCONNECT = 0x10;  // the logout
inline constexpr uint32 SVC_MAYMODIFY = 0x20;   // may change data or state

extern const uint32 _SvCommandAttributes[DBM_LASTMSG];

// The bit of the table; a number outside 0..47 is an internal error.
bool isVoid(SvMessage op);
bool terminateTrans(SvMessage op);
bool isConnect(SvMessage op);
bool isStop(SvMessage op);
bool isDisconnect(SvMessage op);
bool mayModify(SvMessage op);

// DBM_SERVERINFO selectors.
inline constexpr int32 INFO_SCHEMAS = 1;
inline constexpr int32 INFO_PARAMS = 2;
inline constexpr int32 INFO_TRANSOK = 8;
// DBM_CHECKPOINT flags and reply bits.
inline constexpr int32 CKP_TCC = 1;
inline constexpr int32 CKP_FORCE = 2;
inline constexpr int32 CKP_CORRUPT = 2;
inline constexpr int32 CKP_IDXCORRUPT = 4;
inline constexpr int32 CKP_COMPLETE = 8;
inline constexpr int32 CKP_QUEUED = 16;
// DBM_BACKUPINFO selectors.
inline constexpr int32 BKINFO_JOURNAL = 8;
inline constexpr int32 BKINFO_ALL = 15;

}  // namespace kv
