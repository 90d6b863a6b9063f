// fecodec_test.cpp
//    velfront's own codec against the hand-written golden messages (the
//    file the connection's tests read too): headers, commands decoded into
//    their log lines, replies encoded; frames over a socket pair, plain and
//    compressed, and the lengths it refuses; the reply script.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "peers/frontend/fecommand.h"
#include "peers/frontend/felink.h"
#include "peers/frontend/fescript.h"
#include "testsupport/process.h"
#include "testsupport/tempdir.h"

namespace velfront {
namespace {

// The golden messages, by name and order ("little" or "big").
std::string golden(const std::string &name, const std::string &order)
{
    // An entry starts on an unindented line that begins with "name order:", and its hex continues
    // on indented lines; a blank line, a '#' line or any other unindented line ends it, so the
    // next entry's continuation lines are not picked up.
    std::ifstream in(KV_SOURCE_DIR "/velmoria/tests/data/frontend_golden.txt");
    const std::string key = name + " " + order + ":";
    std::string line, hex;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            inside = false;
        } else if (!std::isspace(static_cast<unsigned char>(line[0]))) {
            // rfind with position 0 can only match at the start, so this is a prefix test; a line
            // naming another entry sets inside to false.
            inside = line.rfind(key, 0) == 0;
            if (inside)
                hex += line.substr(key.size());
        } else if (inside) {
            hex += line;
        }
    }
    // Every character that is not a hex digit (blanks, separators) is dropped before pairing, and
    // a lone last digit is ignored by the i + 1 bound.
    std::string bytes, digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    // A name or order missing from the file gives no bytes; the test reports the key and goes on
    // with the empty string.
    EXPECT_FALSE(bytes.empty()) << key;
    return bytes;
}

// "big" is the other order on this (little-endian) host.
bool swapFor(const std::string &order) { return order == "big"; }

// The messages of a byte string.
std::vector<Message> split(const std::string &bytes, bool swap)
{
    std::vector<Message> out;
    // Each message is a 12-byte header plus the body length it announces; fewer than 12 bytes left
    // end the loop unread.
    for (size_t at = 0; at + 12 <= bytes.size();) {
        Message m;
        m.h = decodeHeader(bytes.data() + at, swap);
        // substr stops at the end of the string, so a body length beyond the bytes takes what
        // remains and the next step ends the loop. For example, 16 bytes with a 4-byte body give
        // one message and at becomes 16.
        m.body = bytes.substr(at + 12, static_cast<size_t>(m.h.bodyLength()));
        at += 12 + m.body.size();
        out.push_back(m);
    }
    return out;
}

// Each order is checked both ways: a built header must encode to the golden bytes, and a golden
// header must decode to the expected fields.
TEST(FeCodec, Headers)
{
    for (const char *order : {"little", "big"}) {
        SCOPED_TRACE(order);
        const bool swap = swapFor(order);
        Header first;
        first.type = 1;
        first.objId = 4096;
        EXPECT_EQ(encodeHeader(first, swap), golden("first-compress", order));
        const Header h = decodeHeader(golden("first-plain-8192", order).data(), swap);
        EXPECT_EQ(h.type, -1);
        EXPECT_EQ(h.objId, 8192);
        EXPECT_EQ(h.op, -1);
        EXPECT_EQ(h.bodyLength(), 0);
        // A default header with an empty body must encode to the golden "empty-flush" message.
        EXPECT_EQ(encodeMessage(Header(), "", swap), golden("empty-flush", order));
    }
}

TEST(FeCodec, CommandsDecodeIntoTheirLogLines)
{
    struct Case {
        const char *name;
        const char *json;
    } cases[] = {
        {"create-window",
         "{\"cmd\":6,\"name\":\"WiCreate\",\"args\":[0,-1,-1,5,20,242,\"Jrn\",512],\"parts\":1}"},
        {"output-run", "{\"cmd\":29,\"name\":\"output\",\"args\":[\"Hello\\u000c\"],\"parts\":1}"},
        {"putc-four", "{\"cmd\":29,\"name\":\"output\",\"args\":[\"abcd\"],\"parts\":1}"},
    };
    for (const char *order : {"little", "big"}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + " " + order);
            Command cmd;
            std::string why;
            // The golden bytes are split and decoded with the same swap, and the reason for a
            // failure is printed.
            ASSERT_TRUE(CommandReader::decode(split(golden(k.name, order), swapFor(order)),
                                              swapFor(order), cmd, why))
                << why;
            EXPECT_EQ(toJson(cmd), k.json);
        }
    }
}

// Each message list here is hand-built to be refused, with bodies given in this host's order (swap
// false).
TEST(FeCodec, CommandsThatDoNotAddUp)
{
    struct Case {
        const char *what;
        std::vector<Message> parts;
        const char *why;
    } cases[] = {
        {"unknown code", {{Header{-1, -1, 99, 0}, ""}}, "unknown command 99"},
        {"words left over", {{Header{-1, -1, 9, 8}, std::string(8, '\0')}}, "1 words more"},
        {"arguments missing",
         {{Header{-1, -1, 6, 4}, std::string(4, '\0')}},
         "ends before its arguments"},
        {"continued by another command",
         {{Header{-1, -1, 6, 4}, std::string(4, '\0')},
          {Header{-1, -1, 7, 4}, std::string(4, '\0')}},
         "continued by a message of command 7"},
        {"text length beyond a text",
         {{Header{-1, -1, 16, 4}, put32(70000, false)}},
         "a text length of 70000"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Command cmd;
        std::string why;
        EXPECT_FALSE(CommandReader::decode(k.parts, false, cmd, why));
        // The expected reason only has to appear somewhere in why, so the wording around it can
        // change.
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
    }
    // A command spread over messages of the same number is one command.
    Command cmd;
    std::string why;
    // The second part's padding NULs do not show in the expected text "abcdef", and "parts" counts
    // both messages.
    const std::vector<Message> parts = {{Header{-1, -1, 29, 4}, "abcd"},
                                        {Header{-1, -1, 29, 4}, std::string("ef\0\0", 4)}};
    ASSERT_TRUE(CommandReader::decode(parts, false, cmd, why)) << why;
    EXPECT_EQ(toJson(cmd), "{\"cmd\":29,\"name\":\"output\",\"args\":[\"abcdef\"],\"parts\":2}");
}

// One text value "xyabc" and one number 0x84, sent as the reply body of a header with op 14, must
// match the golden bytes in both orders.
TEST(FeCodec, RepliesMatchTheGoldenBytes)
{
    for (const char *order : {"little", "big"}) {
        SCOPED_TRACE(order);
        Value text, key;
        text.text = true;
        text.chars = "xyabc";
        key.number = 0x84;
        Header h;
        h.op = 14;
        EXPECT_EQ(encodeMessage(h, encodeReply({text, key}, swapFor(order)), swapFor(order)),
                  golden("getfield-reply", order));
    }
}

// open() makes a connected Unix stream pair: the tests write on a_ and read on b_. TearDown closes
// only b_.
class FeLinkTest : public ::testing::Test {
protected:
    void open()
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a_ = fds[0];
        b_ = fds[1];
    }
    // The tests call TearDown by hand at the end of each round, so every pair is released before
    // open() makes the next. When gtest calls it once more at the end, b_ is already -1 and
    // nothing is closed.
    void TearDown() override
    {
        if (b_ >= 0)
            ::close(b_);
        b_ = -1;
    }
    int a_ = -1, b_ = -1;
};

// The compress and swap settings are tried in all four combinations, with the same settings on
// both ends.
TEST_F(FeLinkTest, FramesPlainAndCompressed)
{
    for (bool compress : {false, true}) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(std::to_string(compress) + std::to_string(swap));
            open();
            Link out(a_, swap, 1024, compress), in(::dup(b_), swap, 1024, compress);
            std::string body;
            // The body is 75 copies of "row ", 300 bytes in all.
            for (int i = 0; i < 75; ++i)
                body += "row ";
            Header h;
            h.op = 29;
            std::string why;
            // Two sends followed by two reads check that the messages come out apart, in order,
            // with their bodies whole.
            ASSERT_TRUE(out.send(h, body, why)) << why;
            ASSERT_TRUE(out.send(h, "abcd", why)) << why;
            Message m;
            ASSERT_TRUE(in.read(m, why, 1000)) << why;
            EXPECT_EQ(m.h.op, 29);
            EXPECT_EQ(m.body, body);
            ASSERT_TRUE(in.read(m, why, 1000)) << why;
            EXPECT_EQ(m.body, "abcd");
            TearDown();
        }
    }
}

// The part wait is set here as well, so this test does not depend on another test having set it.
TEST_F(FeLinkTest, LengthsBeyondTheBufferAreRefused)
{
    Link::setPartWait(200);
    // Each case is a raw byte sequence written before the reader starts, with the reason read()
    // must give. The 0x3ffc body length is the 16380 bytes named in the expected reason; 6 bytes
    // is not a whole number of words; a count word of 5000 is refused; 8 bytes of "garbage!" do
    // not restore; and a message that promises 8 bytes gets only 2.
    struct Case {
        const char *what;
        bool compress;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"body beyond the buffer", false, encodeHeader(Header{-1, -1, 14, 0x3ffc}, false),
         "16380 bytes"},
        {"body of no whole words", false, encodeHeader(Header{-1, -1, 14, 6}, false), "6 bytes"},
        {"count word beyond the buffer", true, put32(5000, false), "compressed frame of 5000"},
        {"frame that does not restore", true, put32(8, false) + "garbage!", "does not restore"},
        {"message cut short", false, encodeHeader(Header{-1, -1, 14, 8}, false) + "ab",
         "middle of a message"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        open();
        // After the write, the write side is shut down so the reader meets end of file instead of
        // waiting for more bytes.
        ASSERT_EQ(::write(a_, k.bytes.data(), k.bytes.size()),
                  static_cast<ssize_t>(k.bytes.size()));
        ::shutdown(a_, SHUT_WR);
        // The reader uses no swap, matching the cases, which are all encoded with swap false.
        Link in(::dup(b_), false, 1024, k.compress);
        Message m;
        std::string why;
        EXPECT_FALSE(in.read(m, why, 1000));
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
        ::close(a_);
        TearDown();
    }
}

// Unlike the cases above, the writer stays open and silent, so only the part wait can end the
// read.
TEST_F(FeLinkTest, APeerSilentInsideAMessageDoesNotHangTheReader)
{
    // The first byte is awaited without limit; once a message has begun,
    // the rest must come within the part wait.
    Link::setPartWait(200);
    // This header announces an 8-byte body; the cases send 6 of its 12 bytes, or the whole header
    // and then only 4 body bytes.
    const std::string header = encodeHeader(Header{-1, -1, 14, 8}, false);
    struct Case {
        const char *what;
        bool compress;
        std::string bytes;
    } cases[] = {
        {"inside the header", false, header.substr(0, 6)},
        {"inside the body", false, header + "abcd"},
        {"inside the count word", true, put32(40, false).substr(0, 2)},
        {"inside a compressed frame", true, put32(40, false) + "0123456789"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        open();
        ASSERT_EQ(::write(a_, k.bytes.data(), k.bytes.size()),
                  static_cast<ssize_t>(k.bytes.size()));
        Link in(::dup(b_), false, 1024, k.compress);
        Message m;
        std::string why;
        // read() is called without the third argument used elsewhere, yet it must still fail with
        // "stopped in the middle".
        EXPECT_FALSE(in.read(m, why));
        EXPECT_NE(why.find("stopped in the middle"), std::string::npos) << why;
        ::close(a_);
        TearDown();
    }
}

// A script line is a command code followed by reply values. The lines for one code are used in
// turn, and the last one repeats.
TEST(FeScript, RepliesInTurnAndDefaults)
{
    Script s;
    std::string why;
    ASSERT_TRUE(s.parseLine("13 65", why));
    ASSERT_TRUE(s.parseLine("13 0x84", why));
    ASSERT_TRUE(s.parseLine("  # a comment", why));
    // Inside quotes, \" gives a quote and \x41 gives 'A', so the text becomes a "b"A, followed by
    // the number 0x85.
    ASSERT_TRUE(s.parseLine("14 \"a \\\"b\\\"\\x41\" 0x85", why));
    // These lines are refused: the first word is not a code, a quote is left open, and "12x" is
    // not a whole number.
    EXPECT_FALSE(s.parseLine("\"x\" 1", why));
    EXPECT_FALSE(s.parseLine("16 \"open", why));
    EXPECT_FALSE(s.parseLine("16 12x", why));
    const auto reply = [&](int code) {
        Command c;
        c.code = code;
        c.info = commandInfo(code);
        return s.reply(c);
    };
    EXPECT_EQ(reply(13)[0].number, 65);
    EXPECT_EQ(reply(13)[0].number, 0x84);
    EXPECT_EQ(reply(13)[0].number, 0x84);  // the last line repeats
    const std::vector<Value> f = reply(14);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].chars, "a \"b\"A");
    EXPECT_EQ(f[1].number, 0x85);
    // Code 6 has no script line, and its replies count up 1, 2, ...
    EXPECT_EQ(reply(6)[0].number, 1);  // windows are numbered
    EXPECT_EQ(reply(6)[0].number, 2);
    // Code 21 has no script line either; its reply is a single empty text value.
    const std::vector<Value> k = reply(21);  // no line: the empty text
    ASSERT_EQ(k.size(), 1u);
    EXPECT_TRUE(k[0].text);
    EXPECT_EQ(k[0].chars, "");
}

// A number of the command line that is not whole or does not fit is
// refused (status 2), not cut: a port of 70000 was taken for 4464, a
// descriptor past 2^32 for a small one.
TEST(VelfrontCommandLine, NumbersThatDoNotFitAreRefused)
{
    // Each argument list holds one number that is not whole or does not fit: 70000 and 65536 as
    // ports, 1x, 4294967299 (2^32 + 3) as a descriptor, -1 as a wait, and 4096x. Every one must
    // end with status 2 and the "not a number from" message.
    const std::vector<std::string> cases[] = {
        {"--listen", "tcp:70000"},
        {"--listen", "tcp:1x"},
        {"--wait", "0", "--connect", "tcp:127.0.0.1:65536"},
        {"--fd", "4294967299"},
        {"--wait", "-1", "--fd", "0"},
        {"--bufsize", "4096x", "--fd", "0"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        kv::testing::Child front("velfront", args, {});
        const kv::testing::RunResult r = front.finish(10.0);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("not a number from"), std::string::npos) << r.err;
    }
}

// The program started on the socket gets none of velfront's own files:
// the log stays velfront's alone.
TEST(VelfrontStarted, TheProgramDoesNotInheritTheLog)
{
    const kv::testing::TempDir dir("velfront-test");
    const std::string log = dir / "front.log";
    // The program after "--" is a shell that prints the target of each of its own open
    // descriptors.
    kv::testing::Child front(
        "velfront",
        {"--log", log, "--", "sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"}, {});
    const kv::testing::RunResult r = front.finish(10.0);
    EXPECT_EQ(r.status, 0) << r.err;
    // A "socket:" line shows the program got its socket. The log's full path must not appear among
    // its descriptors.
    EXPECT_NE(r.out.find("socket:"), std::string::npos) << "the program's own descriptors:\n"
                                                        << r.out;
    EXPECT_EQ(r.out.find(log), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velfront
