// archive_harness.h
//    Test support for the end-to-end tests of the backup programs: a
//    velserver whose journals lie in a directory chosen by the test (so a
//    scripted backup-information reply can name the server's id and journal
//    directory from the start), what a program did to those journals, and
//    what an archive holds (tar -t).
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs/backup/tests/gate.h"
#include "testsupport/velserver.h"

namespace kv::testing {

inline bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

inline std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Fault rules made from the server's id (as the owner of its journals) and
// its journal directory.
using ScriptFn =
    std::function<std::string(const std::string &owner, const std::string &journalDir)>;

// The stand-in server "alpha" with its three journals (1 and 2 closed, 3
// current) in a directory of the test's, unless `journals` is false.
class Installation {
public:
    explicit Installation(const std::string &extraKeys = "", const ScriptFn &faults = {},
                          bool journals = true)
        : id_(uniqueServerId())
    {
        ServerSetup setup;
        setup.id = id_;
        setup.extraKeys = extraKeys;
        if (journals)
            setup.extraKeys += "JournalDir\t" + journalDir() + "\n";
        if (faults)
            setup.faults = faults(std::to_string(id_), journalDir());
        server_ = std::make_unique<ServerProcess>(setup);
    }
    ~Installation()
    {
        server_.reset();
        removeIpcObjects(id_);
    }
    bool ready() const { return server_->ready(); }
    ServerProcess &server() { return *server_; }
    int32_t id() const { return id_; }
    Env env() const { return suiteEnv(*server_, "alpha"); }
    // The server's own directory (database files, state file).
    std::string base() const { return server_->dir() + "/alpha"; }
    std::string journalDir() const { return jdir_ / "journal"; }
    std::string journal(int n) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/jrn%06d.jnl", n);
        return journalDir() + name;
    }
    // A journal's name as tar stores it: without the leading "/".
    std::string member(int n) const { return journal(n).substr(1); }
    // The processed-by mask of a journal, or -1 when it is gone.
    int32_t mask(int n) const
    {
        const std::string b = readAll(journal(n));
        if (b.size() < 80)
            return -1;
        uint32_t v = 0;
        for (int i = 12; i < 16; ++i)
            v = v << 8 | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        return static_cast<int32_t>(v);
    }
    // Journal n as the server leaves it when it closes one: the current
    // journal's bytes with the closed flag set.
    void addClosedJournal(int n) const
    {
        std::string closed = readAll(journal(3));
        closed[11] = 1;  // the closed flag's low byte
        std::ofstream(journal(n), std::ios::binary) << closed;
    }
    // The names in the journal directory, but for a program's run lock
    // (".PROGRAM.OWNER.lock", there while the program runs).
    std::vector<std::string> journals() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(journalDir())) {
            const std::string n = e.path().filename();
            if (n.front() == '.' && n.size() > 5 && n.compare(n.size() - 5, 5, ".lock") == 0)
                continue;
            names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    int32_t id_;
    TempDir jdir_{"archive-test"};
    std::unique_ptr<ServerProcess> server_;
};

// The member names of an archive (tar -t).
inline std::set<std::string> members(const std::string &archive)
{
    RunResult r = runProgram("/usr/bin/tar", {"-tf", archive}, {});
    EXPECT_EQ(r.status, 0) << archive << ": " << r.err;
    std::set<std::string> names;
    for (const std::string &l : lines(r.out))
        names.insert(l);
    return names;
}

// How many pages of the file wait in the page cache for the disk: a backup
// synced before its journals were released has none left.  -1 when the
// kernel cannot tell (cachestat came with Linux 6.5), and on a file system
// in memory, whose pages stay "dirty" however often they are synced.  On an
// overlay the pages lie below the file this sees, and 0 proves nothing: the
// check means something where the test's directory is on a disk's own file
// system (as /tmp is here).
inline long long dirtyPages(const std::string &path)
{
#ifdef __NR_cachestat
    constexpr long CACHESTAT = __NR_cachestat;
#else
    constexpr long CACHESTAT = 451;  // the same number on every architecture
#endif
    struct Range {
        std::uint64_t offset, length;  // length 0: to the end
    } range{0, 0};
    struct Stat {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } stat{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        ::close(fd);
        return -1;
    }
    const long r = ::syscall(CACHESTAT, fd, &range, &stat, 0);
    ::close(fd);
    return r == 0 ? static_cast<long long>(stat.dirty + stat.writeback) : -1;
}

// Runs a backup program whose command first waits at a gate, stops the
// server while it waits (and starts it again with restart), then lets the
// command go on: how the program ended.  args: its words before "-c";
// command: what the command runs after the gate.
inline RunResult runWhileTheServerStops(Installation &inst, const std::string &program,
                                        std::vector<std::string> args, const std::string &command,
                                        const std::string &dir, bool restart)
{
    const Gate gate(dir + "/go");
    EXPECT_TRUE(gate.ok());
    const std::string held = dir + "/held";
    args.push_back("-c");
    args.push_back("touch '" + held + "' && read x < '" + gate.path() + "' && " + command);
    Child child(program, args, inst.env());
    const bool waiting =
        waitUntil([&] { return std::filesystem::exists(held) || !child.running(); }, 20.0);
    if (waiting && child.running()) {
        inst.server().stop();
        if (restart) {
            inst.server().start();
            EXPECT_TRUE(inst.server().ready());
        }
    } else {
        ADD_FAILURE() << "the command never came to the gate";
    }
    gate.open();
    return child.finish();
}

}  // namespace kv::testing
