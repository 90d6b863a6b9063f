// wioutput_test.cpp
//    The output buffer, the screen-language sequences and the requests in
//    front-end mode, in one process: a transport of the test's own records
//    what would go to the window manager, a recording front end what would
//    go over the socket.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/wifrontend.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"
#include "winapp/kvwi/wmproto.h"

namespace kv {
namespace {

// What the recording transport saw: the command index and, for an output
// run, its text.
struct Sent {
    int index;
    std::string text;
};
// Shared log filled by record; SetUp and output() clear it, so each test and each table case sees
// only its own sends.
std::vector<Sent> sent;
// Value record writes into slot 0 as the window manager's answer; no shown test changes it from 0.
int16 nextAnswer = 0;

// Stands in for the window manager: logs the command index and, for an output run, reads the text
// out of slot 0 before overwriting that slot with nextAnswer. The 2 is passed back to the caller
// unchanged.
int record(int index)
{
    sent.push_back({index, index == WM_FLUSH ? wmPar()[0].s : ""});
    wmPar()[0].i = nextAnswer;
    return 2;
}

class LocalOutputTest : public ::testing::Test {
protected:
    // Installs record and keeps the previous transport for TearDown. The flush pushes out anything
    // an earlier test left buffered, and clearing the log drops it, so each test starts with an
    // empty buffer and an empty log.
    void SetUp() override
    {
        old_ = wiSetTransport(record);
        WiFlush();
        sent.clear();
    }
    void TearDown() override { wiSetTransport(old_); }
    // The text of everything sent so far as output runs.
    static std::string output()
    {
        // Flushes first so buffered text reaches record at all; each logged entry must then be an
        // output run, and clearing afterwards keeps the next case from seeing this one's bytes.
        WiFlush();
        std::string all;
        for (const Sent &s : sent) {
            EXPECT_EQ(s.index, WM_FLUSH);
            all += s.text;
        }
        sent.clear();
        return all;
    }

    WmTransport old_ = nullptr;
};

TEST_F(LocalOutputTest, SequenceBytes)
{
    const struct {
        const char *name;
        void (*write)();
        std::string bytes;
    } cases[] = {
        {"move to origin", [] { WiMoveTo(0, 0); }, "\x1b[1;1H"},
        {"move", [] { WiMoveTo(4, 11); }, "\x1b[5;12H"},
        {"relative move", [] { WiRMoveTo(3, -2); }, "\x1b[3;-2f"},
        {"erase to end of line", [] { WiEraEol(); }, "\x1b[K"},
        {"erase to end of window", [] { WiEraEop(); }, "\x1b[J"},
        {"erase window", [] { WiErase(); }, "\x1b[2J"},
        {"erase line", [] { WiEraLine(); }, "\x1b[2K"},
        {"delete lines", [] { WiDelLines(2, 5); }, "\x1b[2;5M"},
        {"delete line", [] { WiDelLine(4); }, "\x1b[1;4M"},
        {"insert lines", [] { WiInsLines(2, 5); }, "\x1b[2;5L"},
        {"insert line", [] { WiInsLine(4); }, "\x1b[1;4L"},
        {"delete characters", [] { WiDelChar(3, 0); }, "\x1b[3;0P"},
        {"insert characters", [] { WiInsChar(3, 0); }, "\x1b[3;0("},
        {"scroll", [] { WiScroll(-2); }, "\x1b[-2y"},
        {"scroll region", [] { WiSetScroll(0, 0, 23, 79); }, "\x1b[1;1;24;80r"},
        {"attribute 0", [] { WiSetAttr(0); }, "\x1b[0;0z"},
        {"attribute 512", [] { WiSetAttr(512); }, "\x1b[0;512z"},
        {"attribute 0x400000", [] { WiSetAttr(0x400000); }, "\x1b[128;0z"},
        {"attribute 0x100800", [] { WiSetAttr(0x100800); }, "\x1b[32;2048z"},
        {"attribute with bit 30", [] { WiSetAttr(0x40000000); }, "\x1b[-32768;0z"},
        {"attribute -1", [] { WiSetAttr(-1); }, "\x1b[-1;32767z"},
        {"background", [] { WiSetBackGr(0x100800); }, "\x1b[32;2048F"},
        {"wrap on", [] { WiWrap(true); }, "\x1b[7h"},
        {"wrap off", [] { WiWrap(false); }, "\x1b[7l"},
        {"cursor on", [] { WiCursor(true); }, "\x1b[5h"},
        {"cursor off", [] { WiCursor(false); }, "\x1b[5l"},
        {"key help", [] { WiKHelp(148); }, "\x1b[148k"},
        {"text, graphics and accents unchanged", [] { WiPuts("a\xa0\xe9\x83"); }, "a\xa0\xe9\x83"},
        {"formatted", [] { WiPrintf("%d|%s|%5S", 42, "x", String("ab")); }, "42|x|   ab"},
    };
    // Each case only buffers; output() sends and compares, so one table covers both the escape
    // sequences and plain or formatted text.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        k.write();
        EXPECT_EQ(output(), k.bytes);
    }
}

// 1008 characters go as one run; the 1009th sends them first.  An empty
// buffer sends nothing; a NUL is never stored.
TEST_F(LocalOutputTest, BufferHolds1008Characters)
{
    // An empty buffer must not produce an empty output run.
    WiFlush();
    EXPECT_TRUE(sent.empty());

    // WI_OUTBUF characters fill the buffer exactly, so nothing is sent until the explicit flush.
    for (int i = 0; i < WI_OUTBUF; ++i)
        WiPutc(static_cast<char>('a' + i % 26));
    EXPECT_TRUE(sent.empty());
    WiFlush();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text.size(), 1008u);
    sent.clear();

    // The 1009th character sends the full 1008 first and then stays buffered alone.
    for (int i = 0; i < WI_OUTBUF + 1; ++i)
        WiPutc('x');
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, std::string(1008, 'x'));
    sent.clear();
    // The NUL is dropped rather than stored, so the flush sends only the leftover "x".
    WiPutc('\0');
    WiFlush();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "x");
}

// The flush keeps the first slot a request has already filled.
TEST_F(LocalOutputTest, FlushKeepsTheFirstSlot)
{
    WiPuts("ab");
    // Simulates a request that has already filled slot 0. record overwrites that slot with
    // nextAnswer (0), so the 9 can survive only if the flush restores the slot after sending.
    wmPar()[0].i = 9;
    WiFlush();
    EXPECT_EQ(wmPar()[0].i, 9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "ab");
}

TEST_F(LocalOutputTest, DefaultParentIsKeptLocally)
{
    EXPECT_EQ(WiDefPar(), 0);
    WiSetDefPar(5);
    EXPECT_EQ(WiDefPar(), 5);
    // Puts the default back to 0 so later tests see the starting value.
    WiSetDefPar(0);
    EXPECT_TRUE(sent.empty()) << "no request for the default parent";
}

// A front end that writes down what would go over the socket.
class RecordingFrontEnd : public WiFrontEnd {
public:
    // Log format: a command opens as "[code", values follow it, and the next command or any read
    // closes it with "]".
    void command(int32 code) override
    {
        send();
        curr_ = code;
        log += "[" + std::to_string(code);
    }
    int32 currCmd() const override { return curr_; }
    int32 lastCmd() const override { return last_; }
    void putLong(int32 v) override { log += " " + std::to_string(v); }
    void putText(const char *t) override { log += " '" + std::string(t) + "'"; }
    // The form feed is written as \f so a refresh that ends an output run shows in the log.
    void putC(char c) override { log += c == '\f' ? std::string("\\f") : std::string(1, c); }
    void flush() override { send(); }
    int32 getLong() override
    {
        // Closes the open command first, so an answer is logged after its "]", as in "[6 ...]
        // ->7".
        send();
        log += " ->" + std::to_string(answer);
        return answer;
    }
    void getText(char *buf, std::size_t size) override
    {
        send();
        // Copies at most size - 1 characters and terminates them. With a buffer of WI_FIELD_MAX +
        // 1, 700 'z's come back as WI_FIELD_MAX.
        const std::string t = text.substr(0, size - 1);
        std::copy(t.begin(), t.end(), buf);
        buf[t.size()] = '\0';
        log += " ->'" + t + "'";
    }
    void close() override { log += " close"; }

    std::string log;
    int32 answer = 0;
    std::string text;

private:
    // Closes the open command and records it as the last one. With none open (curr_ 0) it adds
    // nothing, so repeated flushes never add a second "]".
    void send()
    {
        if (curr_ != 0) {
            log += "]";
            last_ = curr_;
            curr_ = 0;
        }
    }
    int32 curr_ = 0;
    int32 last_ = 0;
};

class FrontEndTest : public ::testing::Test {
protected:
    // Routes requests to the recorder; TearDown clears it so later tests fall back to the local
    // transport.
    void SetUp() override { wiSetFrontEnd(&fe); }
    void TearDown() override { wiSetFrontEnd(nullptr); }
    RecordingFrontEnd fe;
};

// Codes and argument orders that differ from the local commands.
TEST_F(FrontEndTest, RequestsTravelAsFrontEndCommands)
{
    const struct {
        const char *name;
        void (*call)();
        std::string log;
    } cases[] = {
        {"create: the label before the attribute", [] { WiCreate(1, -1, 3, 4, 5, 242, "L", 512); },
         "[6 1 -1 3 4 5 242 'L' 512] ->7"},
        {"switch", [] { WiSwitchTo(-1); }, "[41 -1] ->7"},
        {"status line as 0/1", [] { WiStatusLine(true); }, "[43 1]"},
        {"border with a null label", [] { WiSetBorder(243, nullptr); }, "[36 243 '']"},
        {"field: mode zero-extended, text before key",
         [] {
             char text[WI_FIELD_MAX + 1] = "abc";
             WiGetField(1, text, 0x8001, 10, 10, 0, nullptr, "r");
         },
         "[14 1 'abc' 32769 10 10 0 '' 'r'] ->'edited' ->7"},
        {"key help sends the key only",
         [] {
             char label[WI_LABEL_MAX + 1] = "HELP";
             WiKeyHelp(148, label);
         },
         "[21 148] ->'edited'"},
        {"default parent asked", [] { WiDefPar(); }, "[46] ->7"},
        {"default parent set", [] { WiSetDefPar(3); }, "[47 3]"},
        {"unregister", [] { WiDeleteProces(77); }, "[11 77] ->7"},
        {"in-char keeps the long", [] { EXPECT_EQ(WiInChar(1, 2), 7); }, "[19 1 2] ->7"},
        {"flush sends nothing", [] { WiFlush(); }, ""},
    };
    // Each case starts from an empty log with answer 7 and text "edited". fe.flush closes a
    // command that no read already closed, and WiFlush alone logs nothing.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        fe.log.clear();
        fe.answer = 7;
        fe.text = "edited";
        k.call();
        fe.flush();
        EXPECT_EQ(fe.log, k.log);
    }
}

// Output is one run of command 29; a refresh ends a run with a form feed,
// and a refresh right after a refresh sends nothing.
TEST_F(FrontEndTest, OutputRunsAndRefreshes)
{
    // The NUL is dropped, so "ab" and "c" join one run of command 29, which the refresh ends with
    // a form feed: "[29abc\f]".
    WiPuts("ab");
    WiPutc('\0');
    WiPrintf("c");
    WiRefresh();
    EXPECT_EQ(fe.log, "[29abc\\f]");
    fe.log.clear();
    // With no output pending, each refresh goes as a command 31 of its own.
    WiRefresh();
    EXPECT_EQ(fe.log, "[31]");
    WiRefresh();
    EXPECT_EQ(fe.log, "[31]");
    // The log is not cleared after the previous refresh, so its "[31]" comes first. The switch
    // then reads an answer of 0 (the recorder's default) before the next "[31]".
    WiSwitchTo(2);
    WiRefresh();
    EXPECT_EQ(fe.log, "[31][41 2] ->0[31]");
}

TEST_F(FrontEndTest, FieldTextIsBounded)
{
    // One byte beyond WI_FIELD_MAX leaves room for the terminator that getText writes.
    char text[WI_FIELD_MAX + 1] = "";
    fe.text = std::string(700, 'z');
    WiGetField(1, text, 0, 10, 10, 0, nullptr, nullptr);
    EXPECT_EQ(std::string(text), std::string(WI_FIELD_MAX, 'z'));
}

}  // namespace
}  // namespace kv
