// fakewm.h
//    A small window manager for the connection tests: it creates the
//    semaphore set and the two queues of a "terminal" (a file of its own, so
//    every test has its own keys), takes request messages off the send queue
//    and answers on the receive queue with bytes the test writes by hand.
//
// It shares nothing with the toolkit's IPC layer or codec: keys, bodies and
// answers are built here from the protocol's description, so a mistake in
// the toolkit cannot hide behind the same mistake in its stand-in peer.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/velserver.h"

namespace kv::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes be16(int v)
{
    return {static_cast<std::uint8_t>((v >> 8) & 0xff), static_cast<std::uint8_t>(v & 0xff)};
}
inline Bytes be32(std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}
// A text and its NUL.
inline Bytes txt(const std::string &s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FakeWm {
    // semctl's fourth argument.  SETVAL too takes its value inside it: a
    // bare int lands in the other half on a big-endian 64-bit host.
    union SemArg {
        int val;
        struct semid_ds *buf;
        unsigned short *array;
    };

public:
    struct Msg {
        long type = 0;
        Bytes body;
        int command() const { return body.size() >= 2 ? (body[0] << 8) | body[1] : -1; }
        // The 32-bit big-endian word at byte offset at.
        long word(size_t at) const
        {
            return static_cast<std::int32_t>((static_cast<std::uint32_t>(body.at(at)) << 24) |
                                             (body.at(at + 1) << 16) | (body.at(at + 2) << 8) |
                                             body.at(at + 3));
        }
    };

    FakeWm()
    {
        // Files until one whose keys are all free (another test, or another
        // user's window manager, may hold a key that collides).
        for (int attempt = 0; attempt < 50; ++attempt) {
            tty_ = dir_ + "/tty" + std::to_string(attempt);
            std::ofstream(tty_).flush();
            // An empty file whose device and inode numbers end in zero bits
            // gives key 0, IPC_PRIVATE, which no client can find: the file is
            // kept (so its inode is not handed out again) and another made.
            if (key(0) == IPC_PRIVATE)
                continue;
            sem_ = ::semget(key(0), 2, IPC_CREAT | IPC_EXCL | 0600);
            snd_ = ::msgget(key('s'), IPC_CREAT | IPC_EXCL | 0600);
            rcv_ = ::msgget(key('r'), IPC_CREAT | IPC_EXCL | 0600);
            if (sem_ >= 0 && snd_ >= 0 && rcv_ >= 0)
                break;
            removeObjects();
        }
        if (sem_ < 0)
            throw std::runtime_error("no free keys");
        setRunning(true);
    }
    ~FakeWm() { removeObjects(); }
    FakeWm(const FakeWm &) = delete;
    FakeWm &operator=(const FakeWm &) = delete;

    const std::string &tty() const { return tty_; }
    const std::string &dir() const { return dir_; }

    // The key of a channel of the terminal file: ((channel & 1) | (size low
    // byte << 1)) << 24 | (device low byte) << 16 | (inode low 16 bits).
    key_t key(int channel) const
    {
        struct stat st {};
        ::stat(tty_.c_str(), &st);
        const std::uint32_t proj = (static_cast<std::uint32_t>(channel) & 1) |
                                   ((static_cast<std::uint32_t>(st.st_size) & 0xff) << 1);
        return static_cast<key_t>((proj << 24) | ((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff));
    }

    // Semaphore 0 tells whether it runs; semaphore 1, the registration
    // lock, is 1 while free.
    void setRunning(bool on)
    {
        SemArg arg{};
        arg.val = on ? 1 : 0;
        ::semctl(sem_, 0, SETVAL, arg);
        arg.val = 1;
        ::semctl(sem_, 1, SETVAL, arg);
    }
    int lockValue() const { return ::semctl(sem_, 1, GETVAL); }
    void removeQueue(char which)
    {
        int &q = which == 's' ? snd_ : rcv_;
        if (q >= 0)
            ::msgctl(q, IPC_RMID, nullptr);
        q = -1;
    }
    // Hands every object to another owner; false when not allowed here.
    bool giveAway(uid_t uid)
    {
        struct msqid_ds m {};
        for (int q : {snd_, rcv_}) {
            if (::msgctl(q, IPC_STAT, &m) < 0)
                return false;
            m.msg_perm.uid = uid;
            if (::msgctl(q, IPC_SET, &m) < 0)
                return false;
        }
        struct semid_ds s {};
        SemArg arg{};
        arg.buf = &s;
        if (::semctl(sem_, 0, IPC_STAT, arg) < 0)
            return false;
        s.sem_perm.uid = uid;
        return ::semctl(sem_, 0, IPC_SET, arg) == 0;
    }

    // The next request on the send queue, waiting at most timeout seconds.
    std::optional<Msg> take(double timeout = 15.0)
    {
        struct {
            long type;
            unsigned char body[1020];
        } frame{};
        ssize_t n = -1;
        if (!waitUntil(
                [&] { return (n = ::msgrcv(snd_, &frame, sizeof frame.body, 0, IPC_NOWAIT)) >= 0; },
                timeout))
            return std::nullopt;
        return Msg{frame.type, Bytes(frame.body, frame.body + n)};
    }
    // A request of the given command, failing the test when another came.
    Msg expect(int command, double timeout = 15.0)
    {
        auto m = take(timeout);
        if (!m) {
            ADD_FAILURE() << "no request " << command;
            return {};
        }
        EXPECT_EQ(m->command(), command);
        return *m;
    }
    void answer(long type, const Bytes &body)
    {
        struct {
            long type;
            unsigned char body[1020];
        } frame{};
        frame.type = type;
        std::copy(body.begin(), body.end(), frame.body);
        ASSERT_EQ(::msgsnd(rcv_, &frame, body.size(), 0), 0);
    }
    // Takes the registration request (type 1, command 28) and answers it;
    // returns the process id it names.
    long registration(bool accept)
    {
        Msg m = expect(28);
        EXPECT_EQ(m.type, 1);
        answer(1, be16(accept ? 1 : 0));
        return m.body.size() >= 6 ? m.word(2) : -1;
    }

    // Messages waiting in the send queue, and the last process that took one.
    long waiting() const
    {
        struct msqid_ds m {};
        return ::msgctl(snd_, IPC_STAT, &m) == 0 ? static_cast<long>(m.msg_qnum) : -1;
    }
    pid_t lastTaker() const
    {
        struct msqid_ds m {};
        return ::msgctl(snd_, IPC_STAT, &m) == 0 ? m.msg_lrpid : -1;
    }

private:
    void removeObjects()
    {
        if (sem_ >= 0)
            ::semctl(sem_, 0, IPC_RMID);
        removeQueue('s');
        removeQueue('r');
        sem_ = -1;
    }

    TempDir tmp_{"fakewm"};
    const std::string dir_ = tmp_.path();
    std::string tty_;
    int sem_ = -1, snd_ = -1, rcv_ = -1;
};

}  // namespace kv::testing
