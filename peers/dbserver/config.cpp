// config.cpp
//    Reading the server description file.
#include "peers/dbserver/config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kv::velserver {

namespace {

// `text` decides whether the entry holds a text or a number. `defaultNum` is the starting value of
// number entries. A null key means no description line can set the entry.
struct ParamSpec {
    const char *key;  // lower-case description key, or null
    bool text;
    int32 defaultNum;
};

// The 28 entries of the parameter block in wire order.  Entry 1 carries the
// server id and entry 24 the lock wait; the tuner shows neither.
const ParamSpec PARAM_SPECS[PARAM_COUNT] = {
    {nullptr, false, 0},                 // 1  (server id)
    {"schemas", true, 0},                // 2  schema list
    {"ckpointfreq", false, 300},         // 3
    {"ckpointlowbound", false, 60},      // 4
    {"ckpointupbound", false, 900},      // 5
    {"locks", false, 1000},              // 6
    {"locksperclient", false, 100},      // 7
    {"lockunifybound", false, 50},       // 8
    {"notifies", false, 64},             // 9
    {"journaldir", true, 0},             // 10
    {"journalbuffer", false, 16384},     // 11
    {"journalflushfreq", false, 5},      // 12
    {"dbase", true, 0},                  // 13
    {"statefile", true, 0},              // 14
    {"cachesize", false, 2048},          // 15
    {"hkeepingmsgbound", false, 1000},   // 16
    {"backup", false, 1},                // 17
    {"corruptiontolerant", false, 0},    // 18
    {"mirroring", false, 0},             // 19
    {"handleversions", false, 0},        // 20
    {"runlogfile", true, 0},             // 21
    {"transtimeout", false, 600},        // 22
    {"pendlocknotiftime", false, 10},    // 23
    {"lockwait", false, 30},             // 24
    {"maturetime", false, 3600},         // 25
    {"maxattachsperclient", false, 16},  // 26
    {"diskconfiguration", true, 0},      // 27
    {"objectrepository", true, 0},       // 28
};

// Strips the six C whitespace characters from both ends; a string of blanks alone becomes empty.
std::string trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n' || s[b] == '\f' ||
                     s[b] == '\v'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n' ||
                     s[e - 1] == '\f' || s[e - 1] == '\v'))
        --e;
    return s.substr(b, e - b);
}

// Lower-cases ASCII letters only; all other bytes pass through unchanged.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An integer in C notation (decimal, 0x hexadecimal, 0 octal) that fits in
// 32 bits.
bool parseInt(const std::string &s, int32 &out)
{
    // An empty string would otherwise parse as 0, because strtoll reads nothing and leaves end at
    // the start, which is '\0'.
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 gives C notation: "0x1F" is hexadecimal and "017" is octal.
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    // A server id is often written in hex with its top bit set; accept the
    // unsigned 32-bit range and keep the bits.
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    // The value keeps its bit pattern, so "0x80000001" (2147483649) becomes the int32 -2147483647.
    out = static_cast<int32>(static_cast<uint32>(v));
    return true;
}

// A relative path is joined to home; an empty path stays empty.
std::string absolute(const std::string &home, const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return home + "/" + path;
}

std::vector<std::string> splitCommas(const std::string &s)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= lets the piece after the last comma, or the whole string when there is no comma, be
    // examined. Empty pieces are dropped, so "a,,b," gives {"a","b"} and "" gives no entries.
    while (start <= s.size()) {
        std::size_t comma = s.find(',', start);
        if (comma == std::string::npos)
            comma = s.size();
        std::string part = trim(s.substr(start, comma - start));
        if (!part.empty())
            out.push_back(part);
        start = comma + 1;
    }
    return out;
}

bool validName(const std::string &name)
{
    // The name becomes part of a file path, so a leading dot, a slash and control characters are
    // refused.
    if (name.empty() || name[0] == '.' || name.size() > 200)
        return false;
    for (char c : name)
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

}  // namespace

// Entry numbers outside 1 to PARAM_COUNT count as not text.
bool paramIsText(int n) { return n >= 1 && n <= PARAM_COUNT && PARAM_SPECS[n - 1].text; }

std::optional<ServerConfig> readServerConfig(const std::string &name, std::string &error)
{
    if (!validName(name)) {
        error = "invalid server name '" + name + "'";
        return std::nullopt;
    }
    const char *home = std::getenv("VELMORIA");
    if (home == nullptr || *home == '\0') {
        error = "VELMORIA is not set";
        return std::nullopt;
    }

    ServerConfig cfg;
    cfg.name = name;
    cfg.home = home;
    cfg.filePath = cfg.home + "/servers/" + name + ".sv";
    // Every entry gets its type and default before the file is read, so keys the file leaves out
    // keep these values.
    for (int n = 1; n <= PARAM_COUNT; ++n) {
        cfg.param(n).isText = PARAM_SPECS[n - 1].text;
        cfg.param(n).num = PARAM_SPECS[n - 1].defaultNum;
    }
    // Stays the only secondary unless a StandinSecondaries line replaces the whole list.
    cfg.secondaries = {"shadow"};

    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(cfg.filePath.c_str(), "r"), std::fclose);
    if (!f) {
        error = "cannot read " + cfg.filePath + ": " + std::strerror(errno);
        return std::nullopt;
    }

    bool haveId = false;
    std::string journal, dbase, state;
    bool journalGiven = false;
    char buf[2048];
    long lineNo = 0;
    // The message carries the file and line number. Returning std::nullopt lets `return fail(...)`
    // end the function.
    auto fail = [&](const std::string &why) {
        error = cfg.filePath + ":" + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    while (std::fgets(buf, sizeof buf, f.get()) != nullptr) {
        ++lineNo;
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (trim(line).empty())
            continue;  // a line of blanks says nothing
        // The key is the text before the first tab and the value the text after the last tab, so
        // any run of tabs separates them. A line with no tab has a key and no value.
        std::size_t firstTab = line.find('\t');
        std::string key = lower(trim(line.substr(0, firstTab)));
        std::string value;
        bool hasValue = false;
        if (firstTab != std::string::npos) {
            value = trim(line.substr(line.rfind('\t') + 1));
            hasValue = !value.empty();
        }
        // A line that starts with a tab has an empty key.
        if (key.empty())
            return fail("line without a key");

        if (key == "serverid") {
            if (!hasValue)
                return fail("ServerId without a value");
            if (!parseInt(value, cfg.serverId))
                return fail("ServerId is not a number: '" + value + "'");
            haveId = true;
        } else if (key == "journaldir") {
            journal = value;
            journalGiven = true;
        } else if (key == "dbase") {
            dbase = value;
        } else if (key == "statefile") {
            state = value;
        } else if (key == "schemas" || key == "namespaces") {
            // Without a value, entry 2 keeps its earlier text.
            if (hasValue)
                cfg.param(2).text = WText::of(value);
        } else if (key == "standincheckpointbits" || key == "standinlivejournal" ||
                   key == "standinjournalrotate" || key == "standindebug" ||
                   key == "standinsavedversions") {
            int32 v = 0;
            // An empty value fails parseInt here, so these keys always need a number.
            if (!parseInt(value, v))
                return fail(key + " is not a number: '" + value + "'");
            if (key == "standincheckpointbits")
                cfg.checkpointBits = v;
            else if (key == "standinlivejournal")
                cfg.liveJournal = v != 0;
            else if (key == "standinjournalrotate")
                cfg.rotateOnCheckpoint = v != 0;
            else if (key == "standinsavedversions")
                cfg.savedVersions = std::clamp<int32>(v, 0, MAX_SAVED_VERSIONS);
            else
                cfg.debugSupport = v != 0;
        } else if (key == "standinsecondaries") {
            cfg.secondaries = splitCommas(value);
        } else {
            // The search starts at 3 because entry 1 has no key and entry 2 is handled above. A
            // text entry is set even when the value is empty. A number entry without a value keeps
            // its default.
            for (int n = 3; n <= PARAM_COUNT; ++n) {
                const ParamSpec &spec = PARAM_SPECS[n - 1];
                if (spec.key == nullptr || key != spec.key)
                    continue;
                if (spec.text) {
                    cfg.param(n).text = WText::of(value);
                } else if (hasValue && !parseInt(value, cfg.param(n).num)) {
                    return fail(key + " is not a number: '" + value + "'");
                }
                break;
            }
            // Any other key belongs to someone else and is left alone.
        }
    }
    if (std::ferror(f.get()))
        return fail(std::string("read error: ") + std::strerror(errno));
    if (!haveId) {
        error = cfg.filePath + ": no ServerId";
        return std::nullopt;
    }
    // For example, id 0x01000000 has all of its set bits above the low 24 and is refused.
    if ((static_cast<uint32>(cfg.serverId) & 0xffffffu) == 0) {
        // The key base would be 0, which is IPC_PRIVATE: no client could
        // ever find the objects.
        error = cfg.filePath + ": server id " + std::to_string(cfg.serverId) +
                " has no bits in its low 24 bits";
        return std::nullopt;
    }

    std::string own = cfg.home + "/" + name;
    // "none" is compared regardless of case; any other value, or none at all, gives a journal
    // directory.
    if (journalGiven && lower(journal) == "none") {
        cfg.hasJournal = false;
    } else {
        cfg.journalDir = absolute(cfg.home, journal.empty() ? name + "/journal" : journal);
        // Trailing slashes are stripped, but a lone "/" is kept.
        while (cfg.journalDir.size() > 1 && cfg.journalDir.back() == '/')
            cfg.journalDir.pop_back();
    }
    // Each directory is made absolute and stripped the same way as the journal directory.
    std::vector<std::string> dirs = splitCommas(dbase.empty() ? own + "/db" : dbase);
    for (std::string &d : dirs) {
        d = absolute(cfg.home, d);
        while (d.size() > 1 && d.back() == '/')
            d.pop_back();
        cfg.dbaseDirs.push_back(d);
    }
    cfg.stateFile = absolute(cfg.home, state.empty() ? name + "/" + name + ".state" : state);

    // Entries 1, 10, 13 and 14 are filled from the resolved values, so the block shows absolute
    // paths whatever the file wrote. Without a journal, entry 10 is the null text.
    cfg.param(1).num = cfg.serverId;
    cfg.param(10).text = cfg.hasJournal ? WText::of(cfg.journalDir) : WText::null();
    std::string dbText;
    for (const std::string &d : cfg.dbaseDirs)
        dbText += (dbText.empty() ? "" : ",") + d;
    cfg.param(13).text = WText::of(dbText);
    cfg.param(14).text = WText::of(cfg.stateFile);
    return cfg;
}

}  // namespace kv::velserver
