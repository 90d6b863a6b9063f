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

namespace kv {

using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;

// The null and high values of every 32-bit-based value: null sorts lowest and
// prints empty, high sorts highest and prints "(high value)".
inline constexpr int32 NULL_LONG = INT32_MIN;
inline constexpr int32 HIGH_LONG = INT32_MAX;

}  // namespace kv
