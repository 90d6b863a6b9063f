// config.h
//    The server description file as the stand-in server reads it, and the
//    28-value parameter block it answers from.
//
// The file is the one the clients read ($VELMORIA/servers/NAME.sv): lines of
// a key, one or more tabs and a value; keys compare without regard to case.
// The server takes its id, its files and its tunable parameters from it, and
// a few keys of its own that begin with "Standin" (the clients ignore keys
// they do not know).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "peers/dbserver/wire.h"

namespace kv::velserver {

// One value of the parameter block: a long or a text.
struct ParamValue {
    bool isText = false;
    int32 num = 0;
    WText text;
};

inline constexpr int PARAM_COUNT = 28;
// Saved versions the state file lists at most (StandinSavedVersions).
inline constexpr int32 MAX_SAVED_VERSIONS = 1000;

// Entry numbers (1-based, as the tuner panel counts them) of the values
// that set-parameters carries, in wire order.
inline constexpr std::array<int, 23> SETTABLE_PARAMS = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 28};

// Whether entry n (1-based) of the block is a text.
bool paramIsText(int n);

struct ServerConfig {
    std::string name;      // the server name given on the command line
    std::string filePath;  // the description file read
    std::string home;      // $VELMORIA
    int32 serverId = 0;

    // The server's own files (absolute paths).
    bool hasJournal = true;  // JournalDir "none" switches journals off
    std::string journalDir;
    std::vector<std::string> dbaseDirs;  // DBase: comma-separated directories
    std::string stateFile;

    // The parameter block, entries 1 to 28 at indexes 0 to 27.
    std::array<ParamValue, PARAM_COUNT> params;

    // Keys of the stand-in itself.
    int32 checkpointBits = 0;         // StandinCheckpointBits: checkpoint reply
    bool liveJournal = false;         // StandinLiveJournal: append while running
    bool rotateOnCheckpoint = false;  // StandinJournalRotate
    bool debugSupport = true;         // StandinDebug: 0 answers -1 to debug requests
    int32 savedVersions = 0;          // StandinSavedVersions: versions listed in the state file
    std::vector<std::string> secondaries;  // StandinSecondaries

    ParamValue &param(int n) { return params[static_cast<std::size_t>(n - 1)]; }
    const ParamValue &param(int n) const { return params[static_cast<std::size_t>(n - 1)]; }
};

// Reads $VELMORIA/servers/NAME.sv.  On failure returns nothing and leaves a
// message (file, line, reason) in `error`.
std::optional<ServerConfig> readServerConfig(const std::string &name, std::string &error);

// The IPC key base of a server id: the low 24 bits shifted left by 8.
inline int32 ipcKeyBase(int32 serverId)
{
    return static_cast<int32>((static_cast<uint32>(serverId) & 0xffffffu) << 8);
}

}  // namespace kv::velserver
