// velwm_codec_test.cpp
//    velwm's command table and parameter coding against bodies written out
//    by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peers/wm/tests/golden_bodies.h"
#include "peers/wm/wmproto.h"

using namespace kv::velwm;
namespace g = kv::wmgolden;

namespace {

// Reads the command index from the first two bytes, big-endian, then decodes the rest with that
// command's request format; the body must hold at least those two bytes, and every byte after them
// must be used by the parameters.
std::vector<Param> decodeRequest(const uint8_t *b, size_t n, int &cmd)
{
    cmd = (b[0] << 8) | b[1];
    std::vector<Param> out;
    size_t used = 0;
    std::string error;
    const CommandFormat *f = commandFormat(cmd);
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(decodeParams(f->in, b + 2, n - 2, out, used, error)) << error;
    EXPECT_EQ(used, n - 2) << "bytes left over";
    return out;
}

// A reply body carries no command index, so only the command's reply format is applied to the
// given parameters.
std::vector<uint8_t> encodeReply(int cmd, const std::vector<Param> &p)
{
    std::vector<uint8_t> out;
    encodeParams(commandFormat(cmd)->out, p, out);
    return out;
}

// Copies a whole golden array into a vector so that EXPECT_EQ compares the contents and prints
// them on a mismatch.
template <size_t N>
std::vector<uint8_t> bytes(const uint8_t (&a)[N])
{
    return std::vector<uint8_t>(a, a + N);
}

}  // namespace

TEST(WmCodec, RegistrationRequestAndReplies)
{
    int cmd = 0;
    // The two trailing texts are each a lone NUL in the body; they decode as empty strings.
    auto p = decodeRequest(g::REGISTER_REQ, sizeof g::REGISTER_REQ, cmd);
    EXPECT_EQ(cmd, CMD_CREATEPROCES);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].num, 0x12345);
    EXPECT_EQ(p[1].text, "demo");
    EXPECT_EQ(p[2].text, "");
    EXPECT_EQ(p[3].text, "");
    EXPECT_EQ(encodeReply(cmd, {numParam('I', 1)}), bytes(g::REGISTER_REPLY_OK));
    EXPECT_EQ(encodeReply(cmd, {numParam('I', 0)}), bytes(g::REGISTER_REPLY_REFUSED));
}

TEST(WmCodec, CreateTakesTheLabelAfterBothLongs)
{
    int cmd = 0;
    // The format is IIIIILLS, so the label comes after both longs: slot 5 is the border and slot 6
    // the attribute.
    auto p = decodeRequest(g::CREATE_REQ, sizeof g::CREATE_REQ, cmd);
    EXPECT_EQ(cmd, CMD_CREATE);
    ASSERT_EQ(p.size(), 8u);
    const int32_t want[7] = {0, 2, 5, 3, 20, 242, 0x400000};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(p[static_cast<size_t>(i)].num, want[i]) << "slot " << i;
    EXPECT_EQ(p[7].text, "Ab");
    EXPECT_EQ(encodeReply(cmd, {numParam('I', 1)}), bytes(g::CREATE_REPLY_FIRST));
}

TEST(WmCodec, SignedShortsAndOtherBodies)
{
    int cmd = 0;
    auto p = decodeRequest(g::SWITCH_BAD_REQ, sizeof g::SWITCH_BAD_REQ, cmd);
    EXPECT_EQ(cmd, CMD_SWITCHTO);
    EXPECT_EQ(p[0].num, -1);
    EXPECT_EQ(encodeReply(cmd, {numParam('I', -1)}), bytes(g::SWITCH_BAD_REPLY));

    // The escape sequence stays raw inside the text: only the closing NUL ends an S parameter.
    p = decodeRequest(g::FLUSH_REQ, sizeof g::FLUSH_REQ, cmd);
    EXPECT_EQ(cmd, CMD_FLUSH);
    EXPECT_EQ(p[0].text, "Hi\x1b[1;1Hx");
    EXPECT_TRUE(encodeReply(cmd, {}).empty());

    p = decodeRequest(g::KEYHELP_END_REQ, sizeof g::KEYHELP_END_REQ, cmd);
    EXPECT_EQ(cmd, CMD_KEYHELP);
    EXPECT_EQ(p[0].num, 0x81);
    EXPECT_EQ(p[1].text, "END");
    EXPECT_EQ(encodeReply(cmd, {textParam("Esc")}), bytes(g::KEYHELP_END_REPLY));

    p = decodeRequest(g::GETFIELD_REQ, sizeof g::GETFIELD_REQ, cmd);
    EXPECT_EQ(cmd, CMD_GETFIELD);
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[1].text, "ab");
    EXPECT_EQ(p[3].num, 10);
    EXPECT_EQ(p[4].num, 10);
    EXPECT_EQ(encodeReply(cmd, {numParam('I', 0x84), textParam("cab")}), bytes(g::GETFIELD_REPLY));

    // The GETC reply is the single C byte, so 0x84 needs no padding.
    EXPECT_EQ(encodeReply(CMD_GETC, {numParam('C', 0x84)}), bytes(g::GETC_REPLY_ENTER));
    EXPECT_EQ(encodeReply(CMD_GETATTR, {numParam('L', 0x100800)}),
              bytes(g::GETATTR_REPLY_ERRCOLOURS));
}

TEST(WmCodec, TableEdges)
{
    // Indices 0 and 1 have no entry, nor do 42 and a negative index; 41 has one.
    EXPECT_EQ(commandFormat(0), nullptr);
    EXPECT_EQ(commandFormat(1), nullptr);
    EXPECT_EQ(commandFormat(42), nullptr);
    EXPECT_EQ(commandFormat(-3), nullptr);
    ASSERT_NE(commandFormat(41), nullptr);
    EXPECT_STREQ(commandFormat(41)->in, "S");
    EXPECT_STREQ(commandFormat(32)->out, "IS");
    EXPECT_STREQ(commandFormat(2)->in, "IIIIILLS");
}

TEST(WmCodec, MalformedBodiesAreRefused)
{
    struct Case {
        const char *format;
        std::vector<uint8_t> data;
    } cases[] = {
        {"I", {0x01}},                 // cut short
        {"L", {0x00, 0x00, 0x01}},     // cut short
        {"S", {'a', 'b'}},             // no NUL
        {"IS", {0x00, 0x01, 'x'}},     // text without end after a number
        {"F", {1, 2, 3, 4, 5, 6, 7}},  // 7 of 8 bytes
    };
    // Every case must fail and must also leave a reason in error.
    for (const Case &c : cases) {
        std::vector<Param> out;
        size_t used = 0;
        std::string error;
        EXPECT_FALSE(decodeParams(c.format, c.data.data(), c.data.size(), out, used, error))
            << c.format;
        EXPECT_FALSE(error.empty());
    }
}

TEST(WmCodec, DoubleKeepsHostOrderAndOtherLettersTakeNoBytes)
{
    std::vector<uint8_t> out;
    Param f;
    f.kind = 'F';
    f.dbl = 1.5;
    // F takes 8 bytes and X takes none, so with C the body is 8 + 0 + 1 = 9 bytes.
    encodeParams("FXC", {f, numParam('X', 9), numParam('C', 7)}, out);
    ASSERT_EQ(out.size(), 9u);
    double back = 0;
    // The double is read back with memcpy in host order; no byte swap is applied to it.
    std::memcpy(&back, out.data(), 8);
    EXPECT_EQ(back, 1.5);
    EXPECT_EQ(out[8], 7);
}

TEST(WmCodec, TtyKeyFromTheFileStatus)
{
    char path[] = "/tmp/velwm-key-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);  // size 3: low byte 3, shifted left by 1
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(path, &st), 0);
    // The expected low 24 bits are the low byte of the device number in bits 16 to 23 and the low
    // 16 bits of the inode below them.
    const uint32_t low = ((static_cast<uint32_t>(st.st_dev) & 0xFF) << 16) |
                         (static_cast<uint32_t>(st.st_ino) & 0xFFFF);
    EXPECT_EQ(static_cast<uint32_t>(ttyKey(path, 0)), (6u << 24) | low);
    // With 's' the top byte is 7, one more than the 6 expected for 0 and for 'r'.
    EXPECT_EQ(static_cast<uint32_t>(ttyKey(path, 's')), (7u << 24) | low);
    EXPECT_EQ(static_cast<uint32_t>(ttyKey(path, 'r')), (6u << 24) | low);
    ::unlink(path);
    // Once the file is gone, the status cannot be read and ttyKey gives -1.
    EXPECT_EQ(ttyKey(path, 0), -1);
}
