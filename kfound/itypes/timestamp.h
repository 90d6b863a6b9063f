// timestamp.h
//    TimeStamp: a Time plus a sequence number within its second and the id
//    of the user who made it; stamps made in one process strictly increase.
//
// The process-wide last stamp (lastStamp()) remembers the second and sequence
// number handed out most recently.  setNow() never hands out a stamp at or
// below it: when the clock stands still the sequence number goes up, when the
// clock goes back the stamp continues from the last one, and after 65535
// stamps in one second the next one moves on to the following second.  So
// stamps never repeat, whatever the clock does, up to the high time.
//
// Stored form (8 bytes): the time in the key form, then the sequence number
// and the user id as big-endian unsigned 16-bit words.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"

namespace kv {

class Date;

class TimeStamp {
public:
    // The null stamp: null time, sequence 0, user 0.
    TimeStamp() = default;
    explicit TimeStamp(const Time &t) : time_(t) {}
    TimeStamp(const Time &t, uint16 nsec, uint16 uid) : time_(t), nsec_(nsec), uid_(uid) {}

    // The next stamp of the process from the local clock (user id kept).
    // True when it starts a new second of the clock, false when it continues
    // from the last stamp.
    bool setNow();
    // The next stamp: the sequence number one up (at 65535: setNow()).  The
    // process-wide last stamp follows it, but never moves back.
    TimeStamp &operator++();
    // The previous stamp: the sequence number one down; below 0 it becomes
    // 65535 one second earlier.
    TimeStamp &operator--();
    TimeStamp &operator+=(int32 secs);
    TimeStamp &operator-=(int32 secs);

    // Copies time and sequence number, keeps the user id.
    void setTime(const TimeStamp &other);
    void setNSec(int32 n) { nsec_ = static_cast<uint16>(n); }
    int32 nSec() const { return nsec_; }
    void setUserId(int32 uid) { uid_ = static_cast<uint16>(uid); }
    int32 userId() const { return uid_; }
    Time time() const { return time_; }

    // By time, then by sequence number: -1 or 1 when the times differ, else
    // the difference of the sequence numbers.  The user id takes no part.
    int32 cmp(const TimeStamp &other) const;
    friend bool operator==(const TimeStamp &a, const TimeStamp &b) { return a.cmp(b) == 0; }
    friend bool operator<(const TimeStamp &a, const TimeStamp &b) { return a.cmp(b) < 0; }
    friend bool operator<=(const TimeStamp &a, const TimeStamp &b) { return a.cmp(b) <= 0; }
    friend bool operator>(const TimeStamp &a, const TimeStamp &b) { return a.cmp(b) > 0; }
    friend bool operator>=(const TimeStamp &a, const TimeStamp &b) { return a.cmp(b) >= 0; }

    operator Time() const { return time_; }  // NOLINT: a stamp is used as its time
    bool isNull() const { return time_.isNull(); }

    static constexpr int32 storeLength() { return 8; }
    void store(char *&cursor) const;
    void load(const char *&cursor);

    // "(Time: DD/MM/YY HH:MI:SS, seqn: n, uid: u)".
    String descr() const;

private:
    Time time_;
    uint16 nsec_ = 0;
    uint16 uid_ = 0;
};

// The process-wide last stamp (a null stamp until the first one is made).
TimeStamp &lastStamp();

Time toTime(const TimeStamp &ts);
Date toDate(const TimeStamp &ts);

}  // namespace kv
