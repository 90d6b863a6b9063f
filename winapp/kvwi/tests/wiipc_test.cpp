// wiipc_test.cpp
//    Keys of a terminal's objects and the queue helpers, on private queues.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/tempdir.h"
#include "winapp/kvwi/wiipc.h"

namespace kv {
namespace {

using kv::testing::TempDir;

// The low byte of the file size is part of the key's top byte, shifted left
// by one beside the channel's low bit; its top bit falls off.
TEST(WiIpcTest, KeyFromTheDeviceFile)
{
    TempDir d;
    const struct {
        size_t size;
        int channel;
        std::uint32_t top;
    } cases[] = {
        {0, 0, 0x00},      {0, 's', 0x01},     {0, 'r', 0x00},     {1, 0, 0x02},
        {0x81, 's', 0x03}, {0x1ff, 'r', 0xfe}, {0x100, 's', 0x01},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE("size " + std::to_string(k.size) + " channel " + std::to_string(k.channel));
        const std::string file = d.path() + "/tty";
        std::ofstream(file, std::ios::trunc) << std::string(k.size, 'x');
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const std::uint32_t expected =
            (k.top << 24) | ((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff);
        EXPECT_EQ(static_cast<std::uint32_t>(WiTtyKey(file.c_str(), k.channel)), expected);
    }
    EXPECT_EQ(WiTtyKey((d.path() + "/missing").c_str(), 0), -1);
}

// Taking back a waiting message: only the own type, without waiting.
TEST(WiIpcTest, DrainTakesOnlyTheGivenType)
{
    const int q = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(q, 0);
    WmFrame f{};
    f.body[0] = 1;
    f.type = 7;
    ASSERT_EQ(WiSendMsg(q, &f, 4 + 1), 0);
    f.type = 8;
    ASSERT_EQ(WiSendMsg(q, &f, 4 + 1), 0);
    EXPECT_EQ(WiDrain(q, 9), -1);
    EXPECT_EQ(WiDrain(q, 7), 0);
    EXPECT_EQ(WiDrain(q, 7), -1);
    int got = -1;
    EXPECT_EQ(WiReceiveMsg(q, &f, WM_FRAME, 8, &got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(WiSendMsg(q, &f, WM_FRAME + 1), -1) << "a body over 1020 bytes is not sent";
    WiRmChannel(q);
    EXPECT_EQ(WiReceiveMsg(q, &f, WM_FRAME, 8, &got), -1);
    WiRmChannel(-1);
}

}  // namespace
}  // namespace kv
