// ipc_roundtrip_bench.cpp
//    A request round trip through DbConnection to the stand-in server, beside
//    a raw msgsnd/msgrcv ping-pong of the same size between two processes.
//    The client library and the server together should cost at most about
//    1.1 times the raw trip.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchframe.h"
#include "bench/benchpeer.h"
#include "velmoria/dbconn/dbconnection.h"

namespace {

// A velserver in a temporary installation, for the life of the process.
struct Server {
    std::string dir;
    kv::bench::Peer server;
    int32_t id = 0;

    Server()
    {
        char tmpl[] = "/tmp/ipcbench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            std::abort();
        dir = tmpl;
        std::filesystem::create_directories(dir + "/servers");
        id = (((::getpid() % 0xfffff) + 1) << 4) & 0xffffff;
        std::ofstream(dir + "/servers/bench.sv") << "ServerId\t" << id << "\n";
        server.start(KV_BIN_DIR "/velserver", {"velserver", "bench"}, {"VELMORIA=" + dir},
                     "velserver bench ready");
        ::setenv("VELMORIA", dir.c_str(), 1);
        ::setenv("SERVERS", "bench", 1);
    }
    ~Server()
    {
        server.stop();
        std::filesystem::remove_all(dir);
    }
};

// Request: header + 2 words ("trace" and a count of 0) out; header back.
void BM_DbConnectionRoundTrip(benchmark::State &state)
{
    kv::bench::startFrame("ipcbench");
    Server server;
    kv::DbConnection *c = kv::DbConnection::findServer(kv::String(), true, 3);
    if (c == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        kv::int32 v = static_cast<kv::int32>((*c)(kv::DBM_DEBUG)
                                             << kv::String("tr") << static_cast<kv::int32>(0));
        benchmark::DoNotOptimize(v);
    }
    kv::DbConnection::dispose(c);
}
BENCHMARK(BM_DbConnectionRoundTrip)->UseRealTime();

// The same byte counts between two processes on two private queues.
void BM_RawQueuePingPong(benchmark::State &state)
{
    int up = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    int down = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    struct Frame {
        long mtype;
        char text[1020];
    };
    pid_t echo = ::fork();
    if (echo == 0) {
        Frame f{};
        for (;;) {
            if (::msgrcv(up, &f, sizeof f.text, 0, 0) < 0)
                ::_exit(0);
            if (f.mtype == 99)
                ::_exit(0);
            Frame r{};
            r.mtype = f.mtype;
            ::msgsnd(down, &r, 8, 0);
        }
    }
    Frame f{};
    f.mtype = 2;
    for (auto _ : state) {
        ::msgsnd(up, &f, 8 + 8, 0);
        ::msgrcv(down, &f, sizeof f.text, 2, 0);
        f.mtype = 2;
    }
    f.mtype = 99;
    ::msgsnd(up, &f, 8, 0);
    ::waitpid(echo, nullptr, 0);
    ::msgctl(up, IPC_RMID, nullptr);
    ::msgctl(down, IPC_RMID, nullptr);
}
BENCHMARK(BM_RawQueuePingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
