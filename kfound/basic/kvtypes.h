// kvtypes.h
//    The fixed-width types every part of the suite shares.
//
// The suite's data formats come from a 32-bit host: a "long" there is 32 bits
// on the wire, in files and in every value type built on it.  We keep that
// width in one type, kv::int32, and never use the host's long for it.  64-bit
// types appear only where the operating system speaks them (off_t, time_t,
// size_t, uid_t, pid_t).
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace kv {

using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;

// The null and high values of every 32-bit-based value: null sorts lowest and
// prints empty, high sorts highest and prints "(high value)".
inline constexpr int32 NULL_LONG = INT32_MIN;
inline constexpr int32 HIGH_LONG = INT32_MAX;

// A build with a 32-bit off_t or time_t cannot list a directory of large
// inodes, open a journal over 2 GiB or hold a date past 2038: the top-level
// CMakeLists asks for the 64-bit ones, and a build that lost that stops here.
static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8,
              "off_t and time_t must be 64-bit (_FILE_OFFSET_BITS=64, _TIME_BITS=64)");

}  // namespace kv
