// serverparams.h
//    ServerParams: the tunable parameters of one database server as the
//    server-information request (selector INFO_PARAMS) answers them and the
//    set-parameters request takes them back.
//
// The block is 28 values, numbers (longs) and texts (Strings) in a fixed
// order; PARAM_ENTRIES describes each one.  Entries are numbered from 1 as
// the tuner's administrators know them.  Of the 28, set-parameters carries
// the 23 marked `sent`, in block order: entries 1, 2, 14, 24 and 27 are
// never sent back.  The four flags (17 to 20) go out as 0 or 1.
//
// Invariant: num(n) is meaningful only for number entries and text(n) only
// for text entries; the other slot of an entry stays 0 / null.
#pragma once

#include <array>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class DbConnection;

inline constexpr int32 PARAM_COUNT = 28;
// Values that set-parameters carries.
inline constexpr int32 PARAM_SENT = 23;

// Entries by number.
enum ParamNo : int32 {
    PRM_SERVERID = 1,  // not interpreted
    PRM_SCHEMAS = 2,   // "name:directory" entries separated by ","
    PRM_CKPFREQ = 3,
    PRM_CKPLOWBOUND = 4,
    PRM_CKPUPBOUND = 5,
    PRM_LOCKS = 6,
    PRM_LOCKSPERCLIENT = 7,
    PRM_LOCKUNIFYBOUND = 8,
    PRM_NOTIFIES = 9,
    PRM_JOURNALDIR = 10,
    PRM_JOURNALBUFFER = 11,
    PRM_JOURNALFLUSH = 12,
    PRM_DBASE = 13,
    PRM_STATEFILE = 14,
    PRM_CACHESIZE = 15,
    PRM_HKEEPBOUND = 16,
    PRM_BACKUP = 17,
    PRM_CORRUPTIONTOL = 18,
    PRM_MIRRORING = 19,
    PRM_VERSIONS = 20,
    PRM_LOGFILE = 21,
    PRM_TRANSTIMEOUT = 22,
    PRM_PENDLOCKNOTIFY = 23,
    PRM_LOCKWAIT = 24,  // not interpreted
    PRM_MATURETIME = 25,
    PRM_MAXATTACHS = 26,
    PRM_DISKCONFIG = 27,
    PRM_OBJREPOSIT = 28,
};

struct ParamEntry {
    bool text;          // a String; else a long
    bool flag;          // a number shown as a check box, sent as 0 or 1
    bool sent;          // carried back by set-parameters
    const char *field;  // the field's name for the administrator
};

// Entry n at index n - 1.
extern const std::array<ParamEntry, PARAM_COUNT> PARAM_ENTRIES;

inline const ParamEntry &paramEntry(int32 n)
{
    return PARAM_ENTRIES[static_cast<std::size_t>(n - 1)];
}

class ServerParams {
public:
    int32 num(int32 n) const { return nums_[index(n)]; }
    const String &text(int32 n) const { return texts_[index(n)]; }
    bool flag(int32 n) const { return nums_[index(n)] != 0; }
    void setNum(int32 n, int32 v) { nums_[index(n)] = v; }
    void setText(int32 n, const String &v) { texts_[index(n)] = v; }
    void setFlag(int32 n, bool v) { nums_[index(n)] = v ? 1 : 0; }

    // Asks the server for its block and reads the 28 values in order.
    void read(DbConnection &c);
    // Sends the 23 settable values with set-parameters; the reply value
    // (-1: the server refused them and kept its own).
    int32 write(DbConnection &c) const;

private:
    static std::size_t index(int32 n) { return static_cast<std::size_t>(n - 1); }

    std::array<int32, PARAM_COUNT> nums_{};
    std::array<String, PARAM_COUNT> texts_;
};

// How a cell's text reads as a number.
enum class Decimal {
    number,     // read into value
    notNumber,  // no decimal number (an empty cell included)
    tooLarge,   // a decimal number beyond what a long holds (-2147483647 to 2147483647)
};

// Reads a cell's text as a decimal number: blanks around it, an optional
// minus sign and at least one digit.  `value` changes only for
// Decimal::number.
Decimal readDecimal(const String &text, int32 &value);

}  // namespace kv
