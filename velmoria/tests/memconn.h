// memconn.h
//    An in-memory transport for the connection tests: it records every
//    flushed buffer image and plays scripted reply parts.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kfound/msgtable/msgfile.h"
#include "velmoria/dbconn/dbconnection.h"

namespace kv::test {

using Bytes = std::vector<unsigned char>;

// The library messages of the build tree, once per test program.
inline void initMessages()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setenv("DATADIR", KV_DATA_DIR, 1);
    unsetenv("LANGUAGE");
    _initMsgTables(String("conntest"), String("1.0"));
}

// A reply part: header fields and data words.
inline Bytes part(int32 value, int16 op, const std::vector<int32> &words, bool more = false,
                  int32 lengthOverride = -1)
{
    Bytes b(12 + 4 * words.size());
    int32 hdr[3] = {0, 0, 0};
    MsgHeader h(hdr);
    h.objId(value);
    h.serverOp(op);
    h.lengthWord(static_cast<uint16>(
        (lengthOverride >= 0 ? lengthOverride : static_cast<int32>(words.size())) |
        (more ? MSG_CONT : 0)));
    std::memcpy(b.data(), hdr, 12);
    if (!words.empty())
        std::memcpy(b.data() + 12, words.data(), 4 * words.size());
    return b;
}

// Text words of a String as they go on the wire (length word first).
inline std::vector<int32> textWords(const char *s)
{
    const int32 n = static_cast<int32>(std::strlen(s));
    std::vector<int32> w{n};
    for (int32 off = 0; off < n; off += 4) {
        int32 x = 0;
        std::memcpy(&x, s + off, static_cast<std::size_t>(std::min<int32>(4, n - off)));
        w.push_back(x);
    }
    return w;
}

class MemConnection : public DbConnection {
public:
    explicit MemConnection(int32 words = 253, const char *name = "alpha", int32 mode = 3,
                           char type = 'i')
        : DbConnection(type, String(), 1, String(name), mode),
          mem_(3 + static_cast<std::size_t>(words))
    {
        bufWords = words;
        resetBuffer();
    }

    int32 *beginOfBuffer() override { return mem_.data(); }
    void *realBuffer() override { return mem_.data(); }

    void _flush() override
    {
        const auto *p = reinterpret_cast<const unsigned char *>(mem_.data());
        sent.emplace_back(p, reinterpret_cast<const unsigned char *>(wptr));
        journal().push_back(std::string(toCharPtr(serverName())) + ":" +
                            std::to_string(MsgHeader(mem_.data()).serverOp()));
    }
    // Every send of every connection, as "server:first operation".
    static std::vector<std::string> &journal()
    {
        static std::vector<std::string> j;
        return j;
    }
    int32 _fill() override
    {
        ++fills;
        if (replies.empty())
            return -1;
        Bytes b = replies.front();
        replies.pop_front();
        if (b.size() > mem_.size() * 4)
            b.resize(mem_.size() * 4);  // never past the buffer
        std::memcpy(mem_.data(), b.data(), b.size());
        return static_cast<int32>(b.size());
    }

    std::vector<Bytes> sent;
    std::deque<Bytes> replies;
    int fills = 0;

private:
    std::vector<int32> mem_;
};

}  // namespace kv::test
