// serverlink.h
//    srvgate's side towards the server on this host: the server's description
//    file, its queues (through the client library's IpcLink, as any
//    same-host client), packing a request into the server's parts, and
//    collecting a reply's parts while the caller watches the client.
//
// Parts: a queue message holds the 8 header bytes after the type word and
// at most 253 data words; a later message of a batch takes a 12-byte header
// of that room.  A message larger than one part travels alone, in parts of
// exactly 253 words with MSG_CONT on all but the last (the first on queue
// 's', the others on 'c' after the server's acknowledgement).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "peers/srvgate/gateframe.h"
#include "velmoria/dbconn/ipclink.h"

namespace kv::srvgate {

inline constexpr int32 PART_WORDS = 253;
// The largest reply srvgate collects (words, all parts).
inline constexpr std::size_t MAX_REPLY_WORDS = 1u << 20;

// The ServerId of DIR/servers/NAME.sv; false with why when the file cannot
// be read or names no usable id.
bool readServerId(const std::string &velmoria, const std::string &name, int32 &id,
                  std::string &why);

class ServerLink {
public:
    enum class Got { reply, lost, gaveUp, malformed };

    // Opens the server's queues; false with why when it has none or does not
    // run.
    bool open(int32 serverId, const std::string &name, std::string &why);
    bool isOpen() const noexcept { return open_; }

    // Sends a batch (headers and data in this host's order; each message's
    // data size is its length) under the message type.  False when the
    // server went away.
    bool send(const std::vector<Message> &batch, int32 type);

    // Collects one reply message (all its parts) of the message type.  While
    // waiting, tick() runs every tickMs milliseconds; false from it gives up.
    Got receive(int32 type, Header &h, std::vector<unsigned char> &data, int tickMs,
                const std::function<bool()> &tick, std::string &why);

    bool runs() const { return open_ && link_.serverRuns(); }

private:
    IpcLink link_;
    bool open_ = false;
    std::string name_;
};

}  // namespace kv::srvgate
