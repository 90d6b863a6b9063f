// wmclient.h
//    A raw client of the window manager's queues for tests: bodies are
//    built and read as bytes by hand, independent of velwm's codec and of
//    the toolkit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testsupport/wait.h"

namespace kv::wmtest {

using kv::testing::nowSeconds;
using kv::testing::waitUntil;

// The key of the file's IPC object, computed here from the file's status
// as written out for the terminal's key (channel 0, 's' or 'r').
inline key_t keyOf(const std::string &path, int channel)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    uint32_t hi =
        (static_cast<uint32_t>(channel) & 1u) | ((static_cast<uint32_t>(st.st_size) & 0xFFu) << 1);
    return static_cast<key_t>((hi << 24) | ((static_cast<uint32_t>(st.st_dev) & 0xFFu) << 16) |
                              (static_cast<uint32_t>(st.st_ino) & 0xFFFFu));
}

// A raw client of the queues: bodies are given and read as bytes.
class RawClient {
public:
    explicit RawClient(const std::string &tty)
    {
        sem_ = ::semget(keyOf(tty, 0), 0, 0);
        sq_ = ::msgget(keyOf(tty, 's'), 0);
        rq_ = ::msgget(keyOf(tty, 'r'), 0);
    }
    bool ok() const { return sem_ >= 0 && sq_ >= 0 && rq_ >= 0; }
    int sem() const { return sem_; }

    bool send(long type, const std::vector<uint8_t> &body)
    {
        Frame f{};
        f.type = type;
        std::memcpy(f.text, body.data(), std::min<size_t>(body.size(), sizeof f.text));
        return ::msgsnd(sq_, &f, body.size(), 0) == 0;
    }
    // The reply body, or nothing (with `got` false) within the time.
    std::vector<uint8_t> receive(long type, bool &got, double timeout = 5)
    {
        Frame f{};
        ssize_t n = -1;
        got = waitUntil(
            [&] { return (n = ::msgrcv(rq_, &f, sizeof f.text, type, IPC_NOWAIT)) >= 0; }, timeout);
        return got ? std::vector<uint8_t>(f.text, f.text + n) : std::vector<uint8_t>{};
    }
    // The reply body, waiting for it in the kernel (no polling): for
    // measurements.  Nothing (with `got` false) when the wait failed or a
    // signal interrupted it.
    std::vector<uint8_t> receiveBlocking(long type, bool &got)
    {
        Frame f{};
        const ssize_t n = ::msgrcv(rq_, &f, sizeof f.text, type, 0);
        got = n >= 0;
        return got ? std::vector<uint8_t>(f.text, f.text + n) : std::vector<uint8_t>{};
    }
    std::vector<uint8_t> call(long type, const std::vector<uint8_t> &body, double timeout = 5)
    {
        bool got = false;
        if (!send(type, body))
            return {0xEE};
        auto r = receive(type, got, timeout);
        return got ? r : std::vector<uint8_t>{0xEE, 0xEE};
    }

    // Registers this process (type 1, holding the registration lock).
    bool registerSelf(const std::string &name = "test")
    {
        struct sembuf lock = {1, -1, SEM_UNDO}, unlock = {1, 1, SEM_UNDO};
        ::semop(sem_, &lock, 1);
        std::vector<uint8_t> b{0x00, 0x1C};
        appendLong(b, ::getpid());
        appendText(b, name);
        appendText(b, "");
        appendText(b, "");
        auto r = call(1, b);
        ::semop(sem_, &unlock, 1);
        return r.size() == 2 && (r[0] != 0 || r[1] != 0);
    }

    static void appendLong(std::vector<uint8_t> &b, uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(v >> s));
    }
    static void appendShort(std::vector<uint8_t> &b, int v)
    {
        b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    static void appendText(std::vector<uint8_t> &b, const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // Command 22 with this output.
    std::vector<uint8_t> flush(const std::string &text)
    {
        std::vector<uint8_t> b{0x00, 0x16};
        appendText(b, text);
        return call(::getpid(), b);
    }
    // Command 2; the new window's id (-1 on failure).
    int create(int parent, int row, int col, int h, int w, uint32_t border, uint32_t attr,
               const std::string &label)
    {
        std::vector<uint8_t> b{0x00, 0x02};
        for (int v : {parent, row, col, h, w})
            appendShort(b, v);
        appendLong(b, border);
        appendLong(b, attr);
        appendText(b, label);
        auto r = call(::getpid(), b);
        return r.size() == 2 ? static_cast<int16_t>((r[0] << 8) | r[1]) : -1;
    }
    // A command whose only parameter is a window id and whose reply is I.
    int query(int cmd, int wid)
    {
        std::vector<uint8_t> b{0x00, static_cast<uint8_t>(cmd)};
        appendShort(b, wid);
        auto r = call(::getpid(), b);
        return r.size() == 2 ? static_cast<int16_t>((r[0] << 8) | r[1]) : -9999;
    }

private:
    struct Frame {
        long type;
        uint8_t text[4096];
    };
    int sem_ = -1, sq_ = -1, rq_ = -1;
};

}  // namespace kv::wmtest
