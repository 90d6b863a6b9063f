// timestamp.cpp
//    TimeStamp and the process-wide last stamp.
#include "kfound/itypes/timestamp.h"

#include "kfound/itypes/date.h"
#include "kfound/itypes/ldst.h"

namespace kv {

TimeStamp &lastStamp()
{
    // Function-local static, so one last stamp per process, built on first use and null until the
    // first setNow() or ++.
    static TimeStamp last;
    return last;
}

bool TimeStamp::setNow()
{
    TimeStamp &last = lastStamp();
    const Time now = Time::now();
    // A clock past the last stamp starts a fresh second: both this stamp and the last one restart
    // at sequence 0.
    if (last.isNull() || now > last.time_) {
        last.time_ = now;
        last.nsec_ = 0;
        time_ = now;
        nsec_ = 0;
        return true;
    }
    // The clock stands still or went back: continue from the last stamp.
    if (last.nsec_ < 0xFFFF) {
        // Example: last at sequence 7 and the clock unchanged gives sequence 8 for this stamp.
        ++last.nsec_;
    } else if (!last.time_.isHigh()) {
        // Sequence 65535 is used up, so the last stamp moves one time step on and restarts at 0.
        ++last.time_;
        last.nsec_ = 0;
    }
    // At the high time with every sequence number used there is no next
    // stamp; the last one is handed out again.
    time_ = last.time_;
    nsec_ = last.nsec_;
    return false;
}

TimeStamp &TimeStamp::operator++()
{
    // No higher sequence fits in 16 bits, so the next stamp comes from setNow() instead.
    if (nsec_ == 0xFFFF) {
        setNow();
        return *this;
    }
    ++nsec_;
    TimeStamp &last = lastStamp();
    // Only a later stamp moves the last one, so stepping an old copy never pulls it back.
    if (last.isNull() || cmp(last) > 0) {
        last.time_ = time_;
        last.nsec_ = nsec_;
    }
    return *this;
}

TimeStamp &TimeStamp::operator--()
{
    if (nsec_ > 0) {
        --nsec_;
    } else {
        // Borrows from the time and leaves the process-wide last stamp untouched.
        nsec_ = 0xFFFF;
        --time_;
    }
    return *this;
}

TimeStamp &TimeStamp::operator+=(int32 secs)
{
    time_ += secs;
    return *this;
}

TimeStamp &TimeStamp::operator-=(int32 secs)
{
    time_ -= secs;
    return *this;
}

void TimeStamp::setTime(const TimeStamp &other)
{
    time_ = other.time_;
    nsec_ = other.nsec_;
}

int32 TimeStamp::cmp(const TimeStamp &other) const
{
    if (time_ != other.time_)
        return time_ < other.time_ ? -1 : 1;
    // Both are 16-bit, so the difference (-65535..65535) cannot overflow int32.
    return int32{nsec_} - int32{other.nsec_};
}

void TimeStamp::store(char *&cursor) const
{
    time_.store(cursor);
    // load() must read the fields in this same order: time, sequence, user id.
    stUnShort(nsec_, cursor);
    stUnShort(uid_, cursor);
}

void TimeStamp::load(const char *&cursor)
{
    time_.load(cursor);
    nsec_ = ldUnShort(cursor);
    uid_ = ldUnShort(cursor);
}

String TimeStamp::descr() const
{
    String s = "(Time: ";
    const char *t = time_.format("DD/MM/YY HH:MI:SS");
    s += isHighCharPtr(t) ? "(high value)" : t;
    s += ", seqn: ";
    s += toCharPtr(static_cast<int32>(nsec_), 0, 10);
    s += ", uid: ";
    s += toCharPtr(static_cast<int32>(uid_), 0, 10);
    s += ")";
    return s;
}

Time toTime(const TimeStamp &ts) { return ts.time(); }
Date toDate(const TimeStamp &ts) { return toDate(ts.time()); }

}  // namespace kv
