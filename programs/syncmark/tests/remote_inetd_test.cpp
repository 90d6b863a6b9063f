// remote_inetd_test.cpp
//    The private inetd of the remote end-to-end tests, with a small service
//    instead of srvgate: every connection to its port starts the line's
//    command with the connection on standard input and the line's
//    arguments, and the suite's socket connection works across it.  When
//    the remote tests fail, this one tells whether inetd or the remote
//    service is to blame.
#include <gtest/gtest.h>

#include "testsupport/remote.h"

namespace kv::testing {
namespace {

TEST(RemoteInetdTest, EachConnectionStartsTheServiceOnStandardInput)
{
    if (std::string why = privateInetdUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("velinetd-test");
    const std::string service = KV_TESTBIN_DIR "/inetd_service_prog";
    PrivateInetd inetd(dir.path(), freeLoopbackPort(),
                       {"stream tcp nowait " + ownUserName() + " " + service +
                        " inetd_service_prog --velmoria " + dir.path()});
    ASSERT_TRUE(inetd.ready()) << inetd.configuration() << inetd.errors();

    const std::string port = "kvinetd/" + std::to_string(inetd.port());
    for (const char *ping : {"ping", "pong"}) {
        SCOPED_TRACE(ping);
        SocketConnection sc;
        ASSERT_TRUE(sc.inetConnect(String(port.c_str()), String("127.0.0.1"))) << sc.status();
        ASSERT_TRUE(sc.defineConvType()) << sc.status();
        EXPECT_EQ(sc.convType(), NO_CONVERT);
        int32 n = 0;
        ASSERT_EQ(sc.receive(4, reinterpret_cast<char *>(&n)), 4);
        ASSERT_GT(n, 0);
        ASSERT_LT(n, 4096);
        std::string args(static_cast<size_t>(n), '\0');
        ASSERT_EQ(sc.receive(n, args.data()), n);
        EXPECT_EQ(args, "--velmoria " + dir.path());
        ASSERT_EQ(sc.send(4, ping), 4);
        char back[4];
        ASSERT_EQ(sc.receive(4, back), 4);
        EXPECT_EQ(std::string(back, 4), ping);
    }
    inetd.stop();
    EXPECT_EQ(endServicesNaming(service, dir.path()), 0) << "a service outlived its connection";
}

}  // namespace
}  // namespace kv::testing
