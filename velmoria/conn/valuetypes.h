// valuetypes.h
//    The date and time value types the stream encodes, in one include.
#pragma once

#include "kfound/itypes/date.h"
#include "kfound/itypes/ktime.h"
#include "kfound/itypes/timestamp.h"
