// chars_pending.h
//    PLACEHOLDER: the text of the library message "OUTOFBOUNDS", kept in this
//    one place until the message tables and Message are in the library; then
//    it becomes Message(libMsg("OUTOFBOUNDS", default))(index, low, high).
//    Nothing outside the container units may include this file.
#pragma once

#include <string>

namespace kv::chars_pending {

inline std::string outOfBoundsText(long index, long low, long high)
{
    return "Index " + std::to_string(index) + " is out of bounds (" + std::to_string(low) + " - " +
           std::to_string(high) + ").";
}

}  // namespace kv::chars_pending
