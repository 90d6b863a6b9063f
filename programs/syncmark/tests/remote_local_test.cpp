// remote_local_test.cpp
//    A server reached through the remote service on this very host: the
//    client starts srvgate itself from the "srvgate" line of
//    /etc/inetd.conf and talks to it over a unix socket.
//
// The test's configuration is bind-mounted over /etc/inetd.conf in a mount
// namespace of the client's own (unshare -m with private propagation), so
// only the client sees it; the machine's file is never written.  Where no
// such namespace can be made the test skips.
#include <gtest/gtest.h>

#include "testsupport/remote.h"

namespace kv::testing {
namespace {

const char *const SYSTEM_INETD_CONF = "/etc/inetd.conf";

std::string localStartUnavailable(const std::string &self)
{
    if (::access(SYSTEM_INETD_CONF, F_OK) != 0)
        return "no /etc/inetd.conf to mount the test's own lines over (openbsd-inetd not "
               "installed)";
    if (!privateMountsWork())
        return "no private mount namespace (unshare -m) can be made here, and the machine's "
               "/etc/inetd.conf must not be changed";
    if (hostLoc(String(self.c_str())) != 0)
        return "this host's own name \"" + self + "\" does not resolve to this host";
    return "";
}

TEST(RemoteLocalStartTest, ClientStartsSrvgateFromTheInetdLine)
{
    char self[256] = {};
    ASSERT_EQ(::gethostname(self, sizeof self - 1), 0);
    if (std::string why = localStartUnavailable(self); !why.empty())
        GTEST_SKIP() << why;
    const std::string systemConf = readFile(SYSTEM_INETD_CONF);

    ServerProcess server;
    ASSERT_TRUE(server.ready());
    TempDir client("velremote-local");
    ServiceReaper reaper(gateProgram(), server.dir());
    writeRemoteDescription(client.path(), server.name(), self);
    const std::string conf = client / "inetd.conf";
    const std::string gateLog = client / "srvgate.log";
    std::ofstream(conf) << "# the test's own services\n"
                        << "srvgate\tstream\ttcp\tnowait\t" << ownUserName() << "\t"
                        << gateProgram() << "\tsrvgate --velmoria " << server.dir() << " --log "
                        << gateLog << "\n";

    const Env env = {{"VELMORIA", client.path()},
                     {"SERVERS", server.name()},
                     {"DATADIR", KV_DATA_DIR},
                     {"LANGUAGE", "english"}};
    Child child(systemTool("unshare"),
                {"-m", "--propagation", "private", "/bin/sh", "-c",
                 "mount --bind \"$0\" /etc/inetd.conf && exec \"$@\"", conf, KV_BIN_DIR "/syncmark",
                 "-b", "-t"},
                env);
    const long clientPid = child.pid();
    RunResult r = child.finish();
    SCOPED_TRACE("srvgate log:\n" + readFile(gateLog));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    waitUntil([&] { return countOp(server, 9) != 0; }, 10.0);
    std::vector<int> ops;
    std::string sent;
    for (auto &m : serverLog(server)) {
        ops.push_back(m.op);
        if (m.op == 27)
            sent = m.args;
    }
    EXPECT_EQ(ops, (std::vector<int>{8, 27, 9}));
    EXPECT_EQ(sent, "[1]");
    // The client started one srvgate itself, which spoke to the server.
    std::vector<long> gates = gateStarts(readFile(gateLog), "local");
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_NE(gates[0], clientPid);
    EXPECT_EQ(serverClientPids(server), std::vector<long>{gates[0]});

    // The service served its one connection and ended with it.
    waitUntil([&] { return processesNaming(gateProgram(), server.dir()).empty(); }, 5.0);
    EXPECT_EQ(endServicesNaming(gateProgram(), server.dir()), 0) << "srvgate outlived its client";
    EXPECT_EQ(readFile(SYSTEM_INETD_CONF), systemConf);
}

}  // namespace
}  // namespace kv::testing
