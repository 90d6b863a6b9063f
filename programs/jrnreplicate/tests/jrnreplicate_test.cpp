// jrnreplicate_test.cpp
//    jrnreplicate end to end: the journals of a real velserver mirrored to a
//    local command, and to the real jrnreceive and a second velserver on a
//    mirror host reached through Debian's rsh server (private namespaces,
//    mirror_host.h); marking and deleting only after the mirror host's
//    confirmation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "programs/backup/tests/gate.h"
#include "programs/backup/tests/mirror_host.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

ServerSetup setup(const std::string &name, const std::string &keys)
{
    ServerSetup s;
    s.name = name;
    s.extraKeys = keys;
    return s;
}

std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> all;
    for (const auto &e : fs::directory_iterator(dir))
        all[e.path().filename()] = readFile(e.path());
    return all;
}

int32_t maskOf(const std::string &bytes)
{
    uint32_t v = 0;
    for (size_t i = 12; i < 16; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<int32_t>(v);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The sender's server ("alpha", its journals jrn000001/2 closed and
// jrn000003 current) and, for the remote road, the mirror host.
class JrnReplicate : public ::testing::Test {
protected:
    void startSender(const std::string &keys)
    {
        sender_.emplace(setup("alpha", keys));
        ASSERT_TRUE(sender_->ready()) << sender_->lastLine();
        journals_ = sender_->dir() + "/alpha/journal";
    }

    void startMirrorHost()
    {
        const std::string why = mirrorHostUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        mirror_.emplace(setup("mirror", ""));
        ASSERT_TRUE(mirror_->ready()) << mirror_->lastLine();
        mirrorJournals_ = mirror_->dir() + "/mirror/journal";
        for (const auto &e : fs::directory_iterator(mirrorJournals_))
            fs::remove(e.path());
        // The receiver as the service starts it, its command line logged;
        // a test may put the shell lines that run it ($R) in receiver.sh.
        const std::string wrapper = scratch_ / "jrnreceive";
        std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> "
                               << (scratch_ / "receiver.log") << "\nR=" << KV_BIN_DIR
                               << "/jrnreceive\nif [ -f " << receiverScript() << " ]; then . "
                               << receiverScript() << "; fi\nexec \"$R\" \"$@\"\n";
        ::chmod(wrapper.c_str(), 0755);
        host_.emplace("VELMORIA=" + mirror_->dir() +
                          "\nSERVERS=mirror\nDATADIR=" KV_DATA_DIR "\nLANGUAGE=english\n",
                      wrapper);
        if (!host_->ready())
            GTEST_SKIP() << host_->whyNotReady();
    }

    Env env() const { return suiteEnv(*sender_, "alpha"); }
    std::string program() const { return std::string(KV_BIN_DIR) + "/jrnreplicate"; }

    // jrnreplicate on the sender's side of the mirror host's network.
    RunResult replicate(const std::vector<std::string> &args)
    {
        return runProgram(MirrorHost::nsenter(), host_->inside(program(), args), env());
    }
    std::vector<std::string> receiverLines() const
    {
        return lines(readFile(scratch_ / "receiver.log"));
    }
    std::string receiverScript() const { return scratch_ / "receiver.sh"; }

    TempDir scratch_{"jrnreplicate-test"};
    std::optional<ServerProcess> sender_, mirror_;
    std::optional<MirrorHost> host_;
    std::string journals_, mirrorJournals_;
};

TEST_F(JrnReplicate, RemotePassMirrorsThenDeletesWhatTheMirrorConfirmed)
{
    // Only the mirror is a required consumer (mask 2).
    startSender("Backup\t0\nMirroring\t1\n");
    startMirrorHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto before = contents(journals_);
    ASSERT_EQ(before.size(), 3u);

    RunResult r = replicate({"-b", "-i", "127.0.0.1.mirror", "alpha"});
    ASSERT_EQ(r.status, 0) << r.err << host_->inetdLog();
    EXPECT_EQ(contents(mirrorJournals_), before);
    EXPECT_EQ(host_->shellStarts(), 3);
    EXPECT_EQ(receiverLines(),
              (std::vector<std::string>{
                  "!e/etc/vel.env -b -s mirror -f jrn000001.jnl -o 0 -l 272 -c 1 -n jrn000002.jnl",
                  "!e/etc/vel.env -b -s mirror -f jrn000002.jnl -o 0 -l 272 -c 1 -n jrn000003.jnl",
                  "!e/etc/vel.env -b -s mirror -f jrn000003.jnl -o 0 -l 272 -c 0"}));
    // Closed and confirmed: deleted.  The current journal stays.
    const auto after = contents(journals_);
    EXPECT_EQ(after.size(), 1u);
    EXPECT_EQ(after.count("jrn000003.jnl"), 1u);
}

TEST_F(JrnReplicate, RemotePassMarksWhatOthersStillNeed)
{
    startSender("Backup\t1\nMirroring\t1\n");
    startMirrorHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    RunResult r = replicate({"-b", "-i", "127.0.0.1.mirror", "alpha"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto after = contents(journals_);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(maskOf(after.at("jrn000001.jnl")), 2);
    EXPECT_EQ(maskOf(after.at("jrn000002.jnl")), 2);
    EXPECT_EQ(maskOf(after.at("jrn000003.jnl")), 0);
}

TEST_F(JrnReplicate, FailuresMarkAndDeleteNothing)
{
    startSender("Backup\t0\nMirroring\t1\n");
    startMirrorHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto before = contents(journals_);

    // A dead mirror host (nothing answers at that address).
    const double start = nowSeconds();
    RunResult r = replicate({"-b", "-i", "127.0.0.2.mirror", "alpha"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(nowSeconds() - start, 20.0);
    EXPECT_NE(r.err.find("Could not copy file " + journals_ + "/jrn000001.jnl to host 127.0.0.2"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("could not be mirrored"), std::string::npos) << r.err;
    EXPECT_EQ(contents(journals_), before);
    EXPECT_EQ(host_->shellStarts(), 0);

    // The receiver fails: the mirror's server is not running.
    mirror_->signalAndWait(SIGTERM);
    r = replicate({"-b", "-i", "127.0.0.1.mirror", "alpha"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("did not confirm journal file " + journals_ + "/jrn000001.jnl"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(contents(journals_), before);
    EXPECT_TRUE(contents(mirrorJournals_).empty());
}

TEST_F(JrnReplicate, ReceiverShortOfBytesOrOfSizeKeepsEveryJournal)
{
    startSender("Backup\t0\nMirroring\t1\n");
    startMirrorHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto before = contents(journals_);
    const std::string first = before.at("jrn000001.jnl");
    ASSERT_EQ(first.size(), 272u);
    // The first 200 bytes, the closed flag and next name not taken.
    std::string cut = first.substr(0, 200);
    cut.replace(8, 4, std::string(4, '\0'));
    cut.replace(16, 64, std::string(64, '\0'));
    struct Case {
        const char *what;
        std::string receiver;  // shell lines that run the receiver $R
        std::string says;      // in the sender's warning
        std::string copy;      // the mirror's copy of jrn000001.jnl afterwards
    };
    const std::vector<Case> cases = {
        {"the stream is cut", "head -c 200 | \"$R\" \"$@\"; s=$?; cat > /dev/null; exit $s",
         "Only 200 of the 272 bytes announced for the journal", cut},
        {"the answer names another size",
         "\"$R\" \"$@\" | awk '/^OK [0-9]+$/ { print \"OK \" ($2 - 1); next } { print }'; exit 0",
         "The copy of journal file " + journals_ +
             "/jrn000001.jnl on host 127.0.0.1 holds 271 bytes, not the 272 bytes of the journal.",
         first},
    };
    for (const Case &c : cases) {
        for (const auto &e : fs::directory_iterator(mirrorJournals_))
            fs::remove(e.path());
        std::ofstream(receiverScript()) << c.receiver << "\n";
        RunResult r = replicate({"-b", "-i", "127.0.0.1.mirror", "alpha"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("could not be mirrored"), std::string::npos) << c.what;
        // Nothing marked, nothing deleted; the pass stopped at the first.
        EXPECT_EQ(contents(journals_), before) << c.what;
        const auto copies = contents(mirrorJournals_);
        EXPECT_EQ(copies.size(), 1u) << c.what;
        EXPECT_TRUE(copies.count("jrn000001.jnl") == 1 && copies.at("jrn000001.jnl") == c.copy)
            << c.what;
    }
}

TEST_F(JrnReplicate, RepeatingSendsTheGrowthOfTheCurrentJournal)
{
    // The server appends to its current journal every 100 ms.
    startSender("Backup\t0\nMirroring\t1\nStandinLiveJournal\t1\n");
    startMirrorHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    Child c(MirrorHost::nsenter(),
            host_->inside(program(), {"-b", "-t", "1", "-f", "-i", "127.0.0.1.mirror", "alpha"}),
            env());
    // Two passes after the first: the current journal's increments.
    waitUntil([&] { return receiverLines().size() >= 5; }, 20.0);
    ::kill(c.pid(), SIGTERM);
    RunResult r = c.finish(20);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto got = receiverLines();
    ASSERT_GE(got.size(), 5u) << r.err;
    // Every later line is the current journal from where the last ended.
    long last = -1;
    for (size_t i = 2; i < got.size(); ++i) {
        ASSERT_NE(got[i].find("-f jrn000003.jnl -o "), std::string::npos) << got[i];
        const long offset = std::stol(got[i].substr(got[i].find(" -o ") + 4));
        EXPECT_GT(offset, last) << got[i];
        last = offset;
    }
    const std::string source = readFile(journals_ + "/jrn000003.jnl");
    const std::string copy = readFile(mirrorJournals_ + "/jrn000003.jnl");
    ASSERT_GT(copy.size(), 80u);
    EXPECT_EQ(copy, source.substr(0, copy.size()));
}

// A single pass asks nothing of the server once it has named its journals:
// one stopped or restarted while the journals are handed on changes nothing
// of the outcome.
TEST_F(JrnReplicate, AServerStoppedDuringASinglePassLeavesItGood)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restarted" : "stopped");
        startSender("Backup\t0\nMirroring\t1\n");
        const auto before = contents(journals_);
        const std::string out = scratch_ / (restart ? "out-restarted" : "out-stopped");
        fs::create_directory(out);
        const std::string held = out + ".held";
        const Gate gate(out + ".gate");
        ASSERT_TRUE(gate.ok());
        // The first journal's command waits at the gate.
        Child child(program(),
                    {"-b", "-c",
                     "{ [ -e '" + held + "' ] || { touch '" + held + "' && read x < '" +
                         gate.path() + "'; }; } && cp %s " + out,
                     "alpha"},
                    env());
        ASSERT_TRUE(waitUntil([&] { return fs::exists(held) || !child.running(); }, 20.0));
        ASSERT_TRUE(child.running()) << child.finish().err;
        sender_->stop();
        if (restart) {
            sender_->start();
            ASSERT_TRUE(sender_->ready());
        }
        gate.open();
        const RunResult r = child.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contents(out), before);
        EXPECT_EQ(contents(journals_).size(), 1u);
        sender_.reset();
    }
}

TEST_F(JrnReplicate, LocalCommandRoad)
{
    startSender("Backup\t0\nMirroring\t1\n");
    const auto before = contents(journals_);
    const std::string out = scratch_ / "out";
    fs::create_directory(out);

    // -p: mirrored and marked, kept.
    RunResult r = runProgram(program(), {"-b", "-p", "-c", "cp %s " + out, "alpha"}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents(out), before);
    auto kept = contents(journals_);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(maskOf(kept.at("jrn000001.jnl")), 2);
    EXPECT_EQ(maskOf(kept.at("jrn000002.jnl")), 2);

    r = runProgram(program(), {"-b", "-c", "cp %s " + out, "alpha"}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents(journals_).size(), 1u);

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> refused = {
        {{"-b", "-c", "cp %s %s", "alpha"}, "exactly once"},
        {{"-b", "-c", "cp %d %s", "alpha"}, "neither"},
        {{"-b", "-i", "nohost", "alpha"}, "is not HOST.SERVER"},
        {{"-b", "-i", "host.", "alpha"}, "is not HOST.SERVER"},
        // An empty mirror (an unset variable in a cron line) is no -i: the
        // journals must not go to the local command instead.
        {{"-b", "-i", "", "alpha"}, "The mirror '' is not HOST.SERVER"},
        {{"-b", "alpha", "beta"}, "usage: jrnreplicate"},
        {{"-b", "-t", "-5", "alpha"}, "must not be negative (-t -5)"},
        {{"-b", "-t", "-2147483648", "alpha"}, "must not be negative (-t -2147483648)"},
        {{"-b", "-c", "false %s", "alpha"}, "could not be mirrored"},
    };
    const auto now = contents(journals_);
    for (const Case &c : refused) {
        RunResult f = runProgram(program(), c.args, env());
        EXPECT_EQ(f.status, 1) << c.says << "\n" << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
        EXPECT_EQ(contents(journals_), now) << c.says;
    }
}

}  // namespace
}  // namespace kv::testing
