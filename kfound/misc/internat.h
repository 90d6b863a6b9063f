// internat.h
//    The process's locale settings: decimal point, thousands separator,
//    date-format keyword, day and month names.
//
// One InternatConfig per process, created with its defaults early in
// start-up and then filled from the locale file "config" at the end of it.
// The locale file is line-oriented:
//
//     line 1       its first character is the decimal point
//     line 2       its first character is the thousands separator
//     line 3       date-format keyword: INTER (any case) gives 0, another 1
//     lines 4-10   day names, Sunday first
//     lines 11-22  month names, January first
//
// Reading stops at the first missing line; what follows keeps its default.
// An empty line 1 or 2 keeps that default too (a text holds no NUL byte, so
// there is no character to take).
#pragma once

#include <cstdio>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

struct InternatConfig {
    InternatConfig();

    String days[7];     // Sunday first
    String months[12];  // January first
    char decPoint = '.';
    char thousandSep = ',';
    int32 dateFmt = 0;  // 0: international ("INTER"), 1: any other keyword
};

// The settings; before start-up has created them, "startUp function must be
// called." on standard error and exit status 1.
InternatConfig &_internatConfig();
// Creates the settings with their defaults (once; later calls do nothing).
void _initInternalConfig();
// Reads the locale file: from DATADIR's directories when DATADIR is set and
// not empty (and only from those), otherwise $KALVIRE/data/$LANGUAGE/config.
// No file: the defaults stay.
void _loadConfig();
// Reads one opened locale file into config (the part of _loadConfig that
// does not search).
void _readConfig(InternatConfig &config, std::FILE *file);

char decPoint();
char thousandSep();
int32 dateFmt();
void dateFmt(int32 fmt);
// Day n (0 = Sunday .. 6) and month n (0 = January .. 11); the null text for
// any other n.
String dayOfWeekName(int32 n);
String monthName(int32 n);

}  // namespace kv
