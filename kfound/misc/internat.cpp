// internat.cpp
//    Locale settings and the reader of the locale file "config".
#include "kfound/misc/internat.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "kfound/misc/datadir.h"
#include "kfound/misc/environ.h"

namespace kv {

namespace {

// Created by start-up, never freed: later reports and formats may run while
// the process stops.
InternatConfig *config_ = nullptr;

constexpr const char *DAY_DEFAULTS[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                         "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr const char *MONTH_DEFAULTS[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                            "MAY",       "JUNE",     "JULY",     "AUGUST",
                                            "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};

// Lines are read in a 1024-byte buffer.  Only a trailing newline is removed,
// so a last line without one keeps its last character.  A longer line is cut
// and the rest of it skipped, so that it still counts as one line.
// A NUL byte ends the text of a line, not the line: the line break is looked
// for in all the bytes fgets stored, which the zeroed buffer tells apart.
bool readLine(std::FILE *file, char (&buf)[1024])
{
    std::memset(buf, 0, sizeof buf);
    if (std::fgets(buf, sizeof buf, file) == nullptr)
        return false;
    if (char *end = static_cast<char *>(std::memchr(buf, '\n', sizeof buf))) {
        *end = '\0';
    } else {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {}
    }
    return true;
}

}  // namespace

InternatConfig::InternatConfig()
{
    for (int i = 0; i < 7; ++i)
        days[i] = DAY_DEFAULTS[i];
    for (int i = 0; i < 12; ++i)
        months[i] = MONTH_DEFAULTS[i];
}

InternatConfig &_internatConfig()
{
    if (config_ == nullptr) {
        std::fputs("startUp function must be called.\n", stderr);
        std::exit(1);
    }
    return *config_;
}

void _initInternalConfig()
{
    if (config_ == nullptr)
        config_ = new InternatConfig;
}

void _readConfig(InternatConfig &config, std::FILE *file)
{
    char line[1024];
    if (!readLine(file, line))
        return;
    if (line[0] != '\0')
        config.decPoint = line[0];
    if (!readLine(file, line))
        return;
    if (line[0] != '\0')
        config.thousandSep = line[0];
    if (!readLine(file, line))
        return;
    config.dateFmt = strcasecmp(line, "INTER") == 0 ? 0 : 1;
    for (String &day : config.days) {
        if (!readLine(file, line))
            return;
        day = line;
    }
    for (String &month : config.months) {
        if (!readLine(file, line))
            return;
        month = line;
    }
}

void _loadConfig()
{
    InternatConfig &config = _internatConfig();
    std::FILE *file = nullptr;
    String language = readEnvVar("LANGUAGE");
    // An empty DATADIR counts as unset, as in the message-file search.
    const char *dataDir = readEnvVar("DATADIR");
    if (dataDir != nullptr && *dataDir != '\0') {
        file = openDataDirFile(dataDir, language, "config");
    } else {
        String name = readEnvVar("KALVIRE");
        name += "/data/";
        name += language;
        name += "/config";
        file = std::fopen(toCharPtr(name), "re");
    }
    if (file != nullptr) {
        _readConfig(config, file);
        std::fclose(file);
    }
}

char decPoint() { return _internatConfig().decPoint; }
char thousandSep() { return _internatConfig().thousandSep; }
int32 dateFmt() { return _internatConfig().dateFmt; }
void dateFmt(int32 fmt) { _internatConfig().dateFmt = fmt; }

String dayOfWeekName(int32 n) { return n >= 0 && n < 7 ? _internatConfig().days[n] : String(); }

String monthName(int32 n) { return n >= 0 && n < 12 ? _internatConfig().months[n] : String(); }

}  // namespace kv
