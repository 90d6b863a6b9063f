// msgfile.h
//    Message files and message tables: where every user-visible text of the
//    suite comes from.
//
// A message file ("<name>.msg", written by tools/msgc) holds sections of
// keyed texts.  All integers are big-endian; a string is a 16-bit length and
// that many bytes (0 = the null text, 0xFFFF = the high value, no bytes):
//
//    0        32-bit offset of the key index
//    4        section names, ended by an empty string
//    anywhere texts, each a string (never at offset 0)
//    index    entries: 32-bit section number, key string, 32-bit text
//             offset; ended by the 32-bit value -1
//
// A text beginning with "~" is an alias: the rest names another key of the
// same section whose text is shown instead.
//
// A file is opened once per name and shared (MsgFile); a MsgTable is one
// section of one file.  The section names are read when the file is opened,
// the key index at the first look-up (a run that shows no message never
// needs it); texts are read on demand, by position, through a small cache.  A damaged or cut-off
// file is read up to its end and no further: what was read still works, and
// nothing is read beyond the file or past a length that does not fit in it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/hash/hashtab.h"
#include "kfound/itypes/kstring.h"
#include "kfound/misc/uniquefd.h"
#include "kfound/resource.h"

namespace kv {

class Message;

// The index key of a message: section number and key.
struct MsgFileNode {
    int32 section;
    String key;
};

// Index node: (section, key) -> text offset.
struct MsgFileNodeIntN : HashNodeOf<MsgFileNode, int32> {
    using HashNodeOf::HashNodeOf;
    static int cmp(const void *a, const void *b);
    static int32 hash(const void *key, int32 n);
    static void del(HashNode *node);
};

// The key index of one message file.
class MsgFileNodeIntHashTab : public BaseHashTab {
public:
    explicit MsgFileNodeIntHashTab(int32 n)
        : BaseHashTab(n, MsgFileNodeIntN::cmp, MsgFileNodeIntN::hash, MsgFileNodeIntN::del)
    {}
    // Adds or replaces the entry.
    void add(const MsgFileNode &key, const int32 &offset);
    void del(const MsgFileNode &key);
    // The stored offset, or null.
    const int32 *find(const MsgFileNode &key) const;
};

// One message file, shared by every table that names it.
//
// Invariants: the file name is never null; an object is in the list at
// MsgFile::head exactly while its count is above 0; fd_ is empty or an open
// regular file; every index entry's section number is below the number of
// section names the file listed.
class MsgFile : public Resource {
public:
    // The shared object for a name (".msg" is added), built and opened on
    // first use.  The caller holds one reference until dispose().
    static MsgFile *find(const String &name);
    // Drops one reference; the last one closes and destroys the object.
    static void dispose(MsgFile *m);

    // Section number of a name, -1 when absent.
    int32 sectionNumber(const String &name) const;
    // Appends a section name; returns its number.
    int32 addSection(const String &name);
    bool isInRange(int32 n) const { return n >= 0 && n < static_cast<int32>(sections_.size()); }
    const String &sectionName(int32 n) const { return sections_[static_cast<std::size_t>(n)]; }

    // The text of (section, key): aliases followed, the high value (mode
    // true) or the not-found text (mode false) for a missing key.
    String search(int32 section, const String &key, bool missingHigh);

    const String &name() const { return name_; }
    bool isOpen() const { return fd_.valid(); }
    // The path of the opened file, empty when none was found.
    const std::string &path() const { return path_; }

    // The program whose resources directories are searched (set by start-up;
    // unset, only DATADIR and KALVIRE/data are searched).
    static void setProgram(const String &name, const String &version);
    // The directories searched for message files, in order; each is tried
    // with the LANGUAGE subdirectory.
    static std::vector<std::string> searchDirs();
    // The data directory beside the directory of the running program
    // (build/data for build/bin/NAME, PREFIX/data for PREFIX/bin/NAME), or
    // empty when the program's path is unknown.  Searched after searchDirs().
    static std::string ownDataDir();
    // The language searched when LANGUAGE has no file of that name.
    static constexpr const char *FALLBACK_LANGUAGE = "english";

    MsgFile(const MsgFile &) = delete;
    MsgFile &operator=(const MsgFile &) = delete;

private:
    explicit MsgFile(const String &name);
    ~MsgFile() override;

    void open();
    // Opens the first regular file dir/language/file of dirs.
    bool openIn(const std::vector<std::string> &dirs, const std::string &language,
                const std::string &file);
    // The section names, when the file is opened: every table needs its
    // section's number at once.
    void loadSections();
    // The key index, once, at the first look-up.
    void loadIndex();
    String readText(int32 offset);
    String textAt(int32 section, const String &key, int32 offset);
    String resolve(int32 section, const String &key, bool missingHigh, int depth);

    static constexpr int CACHE_SLOTS = 29;
    struct CacheSlot {
        int32 offset = 0;  // 0: empty (no text lives at offset 0)
        String text;
    };

    MsgFileNodeIntHashTab index_{29};
    std::vector<String> sections_;
    String name_;
    UniqueFd fd_;
    std::int64_t size_ = 0;
    int32 indexOffset_ = 0;
    int32 fileSections_ = 0;  // section names the file lists (tables may add more)
    bool indexLoaded_ = false;
    std::string path_;
    MsgFile *next_ = nullptr;
    std::array<CacheSlot, CACHE_SLOTS> cache_{};

    static MsgFile *head;
};

// One section of one message file.
class MsgTable {
public:
    // File name, section name (null: "main"), missing-key mode (true: a
    // missing key gives the high value; false: the not-found text).
    MsgTable(const String &file, const String &section = String(), bool missingHigh = false);
    MsgTable(const MsgTable &t);
    MsgTable &operator=(const MsgTable &t);
    ~MsgTable();

    String find(const String &key) const;
    String find(const String &key, bool missingHigh) const;
    String find(const String &section, const String &key) const;
    String find(const String &section, const String &key, bool missingHigh) const;
    // Two C texts are (section, key), never (key, mode).
    String find(const char *section, const char *key) const
    {
        return find(String(section), String(key));
    }

    // The found text as a Message, ready to be filled.
    Message operator()(const String &key) const;
    Message operator()(const String &section, const String &key) const;

    // The text, or the default when the key is missing.
    Message dMsg(const String &key, const char *def) const;
    Message dMsg(const String &key, const String &def) const;
    Message dMsg(const String &section, const String &key, const char *def) const;

    int32 section() const { return section_; }
    MsgFile *file() const { return file_; }

private:
    int32 sectionOf(const String &name) const;

    int32 section_ = -1;
    MsgFile *file_ = nullptr;
    bool missingHigh_ = false;
};

// ---- the process-wide tables ------------------------------------------------

// Creates the library table (file "lib", section "main") and the program's
// table (file named after the program, section "main"), and tells the
// message-file search the program's name and version.  Called by start-up
// after the start-up flags (an environment file may set DATADIR, TOLL_MARSH,
// KALVIRE and LANGUAGE).  A second call does nothing.
void _initMsgTables(const String &program, const String &version);
// Whether _initMsgTables has run.
bool msgTablesReady();

// Library texts (section "main" of "lib").  Without a default a missing key
// gives the not-found text; with one, the default.
Message libMsg(const char *key);
Message libMsg(const String &key);
Message libMsg(const char *key, const char *def);
Message libMsg(const String &key, const char *def);
// The same for the program's own message file.
Message appMsg(const char *key);
Message appMsg(const String &key);
Message appMsg(const char *key, const char *def);
Message appMsg(const String &key, const char *def);

// Section look-ups of "lib" for C callers.  Each returns the text's
// characters from a ring of 10 slots shared by the six: a pointer stays valid
// for ten further calls of any of them.
const char *DbErrmsg(const char *key);
const char *FmErrmsg(const char *key);
const char *GnErrmsg(const char *key);
const char *RpErrmsg(const char *key);
const char *StErrmsg(const char *key);
const char *WiErrmsg(const char *key);

}  // namespace kv
