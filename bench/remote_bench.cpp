// remote_bench.cpp
//    A request round trip through RemoteConnection over TCP on the loopback
//    address, beside a raw TCP request/response of the same byte counts, in
//    the same run and against the same echo service (a thread that answers
//    each frame with a frame of the same size).  The difference is what the
//    framing, conversion and stream cost on top of the two system calls per
//    direction.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/benchframe.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/dbconn/remoteconnection.h"

namespace {

bool readAll(int fd, char *p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A service on a loopback port: greets with the test number and a buffer
// size of 4096 words, then answers every frame but a disconnect with the
// same frame as a reply (value 1, no error).  Frames are in this host's
// order; the first word is the byte count.
class EchoService {
public:
    EchoService()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listen_, 1) != 0)
            std::abort();
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoService()
    {
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        int fd = ::accept(listen_, nullptr, nullptr);
        const int32_t hello[2] = {12345678, 4096};
        writeAll(fd, reinterpret_cast<const char *>(hello), sizeof hello);
        std::vector<char> buf(12 + 4 * 4096);
        for (;;) {
            if (!readAll(fd, buf.data(), 12))
                break;
            int32_t count;
            std::memcpy(&count, buf.data(), 4);
            if (count < 12 || count > static_cast<int32_t>(buf.size()) ||
                !readAll(fd, buf.data() + 12, static_cast<size_t>(count) - 12))
                break;
            int16_t op;
            std::memcpy(&op, buf.data() + 8, 2);
            if (op == kv::DBM_DISCONNECT)
                continue;
            const int32_t value = 1;
            const int16_t none = 0;
            std::memcpy(buf.data() + 4, &value, 4);
            std::memcpy(buf.data() + 8, &none, 2);
            if (!writeAll(fd, buf.data(), static_cast<size_t>(count)))
                break;
        }
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Request of N words out, the same N words back and read.
void BM_RemoteRoundTrip(benchmark::State &state)
{
    kv::bench::startFrame("remotebench");
    if (kv::hostLoc(kv::String("127.0.0.1")) != 1) {
        state.SkipWithError("the loopback address names this host: no TCP path");
        return;
    }
    const int words = static_cast<int>(state.range(0));
    EchoService echo;
    const std::string svc = "remotebench/" + std::to_string(echo.port());
    ::setenv("GATEDBG", svc.c_str(), 1);
    auto *c = new kv::RemoteConnection(kv::String("127.0.0.1"), kv::String("bench"), 3,
                                       kv::String(), nullptr);
    c->connect(false);
    for (auto _ : state) {
        kv::DbConnection &r = (*c)(kv::DBM_DEBUG);
        for (int i = 0; i < words; ++i)
            r << static_cast<kv::int32>(i);
        kv::int32 v = static_cast<kv::int32>(*c);
        for (int i = 0; i < words; ++i)
            *c >> v;
        benchmark::DoNotOptimize(v);
    }
    kv::DbConnection::dispose(c);
    ::unsetenv("GATEDBG");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (12 + 4 * words));
}
BENCHMARK(BM_RemoteRoundTrip)->Arg(0)->Arg(64)->Arg(1000)->UseRealTime();

// The same frames written and read with plain send/recv.
void BM_RawTcpRoundTrip(benchmark::State &state)
{
    const int words = static_cast<int>(state.range(0));
    EchoService echo;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(echo.port()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        std::abort();
    int32_t hello[2];
    readAll(fd, reinterpret_cast<char *>(hello), sizeof hello);
    const size_t bytes = 12 + 4 * static_cast<size_t>(words);
    std::vector<char> out(bytes), in(bytes);
    const int32_t count = static_cast<int32_t>(bytes);
    const int16_t op = kv::DBM_DEBUG;
    const uint16_t len = static_cast<uint16_t>(words);
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 8, &op, 2);
    std::memcpy(out.data() + 10, &len, 2);
    for (auto _ : state) {
        writeAll(fd, out.data(), bytes);
        readAll(fd, in.data(), 12);
        readAll(fd, in.data() + 12, bytes - 12);
        benchmark::DoNotOptimize(in.data());
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                            static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawTcpRoundTrip)->Arg(0)->Arg(64)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
