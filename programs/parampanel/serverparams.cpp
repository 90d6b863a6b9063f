// serverparams.cpp
//    The parameter block on the wire, and the decimal reading of the
//    numbers an administrator typed.
#include "programs/parampanel/serverparams.h"

#include <cstdint>

#include "velmoria/dbconn/dbconnection.h"

namespace kv {

const std::array<ParamEntry, PARAM_COUNT> PARAM_ENTRIES = {{
    {false, false, false, nullptr},                  // 1
    {true, false, false, "Schemas"},                 // 2
    {false, false, true, "Frequency"},               // 3
    {false, false, true, "Lower Bound"},             // 4
    {false, false, true, "Upper Bound"},             // 5
    {false, false, true, "Total"},                   // 6
    {false, false, true, "P/Client"},                // 7
    {false, false, true, "Unify Bound"},             // 8
    {false, false, true, "Notifies"},                // 9
    {true, false, true, "Directory"},                // 10
    {false, false, true, "Buffer Length"},           // 11
    {false, false, true, "Flush Frequency"},         // 12
    {true, false, true, "Dbase"},                    // 13
    {true, false, false, "StateFile"},               // 14
    {false, false, true, "CacheSize"},               // 15
    {false, false, true, "House Keeping Bound"},     // 16
    {false, true, true, "Backup"},                   // 17
    {false, true, true, "Corruption Tol."},          // 18
    {false, true, true, "Mirroring"},                // 19
    {false, true, true, "Versions"},                 // 20
    {true, false, true, "LogFile"},                  // 21
    {false, false, true, "TransTimeOut"},            // 22
    {false, false, true, "PendLockNotifyTime"},      // 23
    {false, false, false, nullptr},                  // 24
    {false, false, true, "Mature Time"},             // 25
    {false, false, true, "Max Attachs per Client"},  // 26
    {true, false, false, "DiskConfig"},              // 27
    {true, false, true, "Obj Reposit"},              // 28
}};

void ServerParams::read(DbConnection &c)
{
    c(DBM_SERVERINFO) << INFO_PARAMS;
    for (int32 n = 1; n <= PARAM_COUNT; ++n) {
        if (paramEntry(n).text)
            c >> texts_[index(n)];
        else
            c >> nums_[index(n)];
    }
}

int32 ServerParams::write(DbConnection &c) const
{
    DbConnection &r = c(DBM_SETPARAMS);
    for (int32 n = 1; n <= PARAM_COUNT; ++n) {
        const ParamEntry &e = paramEntry(n);
        if (!e.sent)
            continue;
        if (e.text)
            r << texts_[index(n)];
        else if (e.flag)
            r << int32{flag(n) ? 1 : 0};
        else
            r << nums_[index(n)];
    }
    return r.value();
}

Decimal readDecimal(const String &text, int32 &value)
{
    if (text.isNull() || text.isHigh())
        return Decimal::notNumber;
    const char *p = toCharPtr(text);
    while (*p == ' ')
        ++p;
    const char *start = p;
    if (*p == '-')
        ++p;
    // The magnitude must stay within a long that is not the null value, so
    // that no digits the administrator typed are lost to wrapping; the
    // digits are still read to the end, so that a long run of them is told
    // from a text that is no number at all.
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!tooLarge)
            magnitude = magnitude * 10 + (*p - '0');
        tooLarge = tooLarge || magnitude > HIGH_LONG;
    }
    if (p == digits)
        return Decimal::notNumber;
    while (*p == ' ')
        ++p;
    if (*p != '\0')
        return Decimal::notNumber;
    if (tooLarge)
        return Decimal::tooLarge;
    value = toInt(String(start), 10);
    return Decimal::number;
}

}  // namespace kv
