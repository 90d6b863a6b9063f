// files.h
//    The stand-in server's files: the sample database, the journal directory
//    (80-byte big-endian headers) and the state file (84 bytes).
//
// Invariants of the journal directory kept here: journals are named
// "jrnNNNNNN.jnl"; of the journals whose header names this server as owner,
// at most one has the closed flag 0 (the current journal), and the server
// never changes a closed journal again - the consumers mark and delete them.
#pragma once

#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "peers/dbserver/wire.h"

namespace kv::velserver {

inline constexpr int JOURNAL_HEADER_BYTES = 80;
inline constexpr int STATE_FILE_BYTES = 84;
inline constexpr const char *JOURNAL_PATTERN = "^jrn[0-9]*\\.jnl$";

// The server's clock in the suite's time: seconds since 1 January 1984,
// 00:00 local time.
int32 serverClock();

// Big-endian long in a buffer.
void storeBigEndian(int32 v, unsigned char *p);
int32 loadBigEndian(const unsigned char *p);

// Creates every missing directory of a path.  False with errno set on failure.
bool makeDirs(const std::string &path);

// Fills a missing database directory with a few sample files.
bool ensureSampleDatabase(const std::string &dir, std::string &error);

// The regular files of a directory, sorted by name.
std::vector<std::string> listFiles(const std::string &dir);

struct StateRecord {
    int32 lastCheckpoint = 0;
    WTimeStamp stamp;
    int32 stopReason = -1;
    int32 journalOffset = 0;
    std::string currentJournal;
    std::string previousJournal;
    // With saved versions the file goes on after byte 84 with their count
    // (a big-endian long) and one 8-byte time stamp per version.
    bool hasVersions = false;
    std::vector<WTimeStamp> versions;
};

// Writes the state file through a temporary file and a rename.
bool writeStateFile(const std::string &path, const StateRecord &s, std::string &error);
// Reads its first 84 bytes back; false when it is missing or shorter.
bool readStateFile(const std::string &path, StateRecord &s);

// The journal directory of one owner.
class JournalSet {
public:
    JournalSet(std::string dir, int32 owner) : dir_(std::move(dir)), owner_(owner) {}

    // Creates the directory with two closed journals and a current one when
    // it is missing, or a current journal when the directory holds none of
    // this owner.
    bool open(std::string &error);

    const std::string &dir() const { return dir_; }
    const std::string &currentName() const { return current_; }
    const std::string &previousName() const { return previous_; }
    std::string currentPath() const { return dir_ + "/" + current_; }
    // Size of the current journal.
    int32 currentSize() const;

    // Appends one record to the current journal.
    bool append(const std::string &record);
    // Closes the current journal (closed flag 1, next name) and then starts
    // the next one; when that fails there is no current journal.
    bool rotate(std::string &error);

private:
    bool createJournal(int number, bool closed, const std::string &next, std::string &error);
    static std::string journalName(int number);

    std::string dir_;
    int32 owner_;
    std::string current_;
    std::string previous_;
    int nextNumber_ = 1;
};

}  // namespace kv::velserver
