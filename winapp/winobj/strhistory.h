// strhistory.h
//    StrHistory: a source of earlier values for an input cell, asked on the
//    HELP key.  An interface only: no class of the suite implements it.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

class StrHistory {
public:
    virtual ~StrHistory() = default;
    // Offers a value for the cell; it may replace value.
    virtual void recall(String &value) = 0;
};

}  // namespace kv
