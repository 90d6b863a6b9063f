// msgfile.cpp
//    Opening, indexing and searching message files; message tables; the
//    process-wide library and program tables and the C look-ups.
//
// Reading is bounded by the file's size, taken when it is opened: every
// length, count and offset read from the file is checked against it before
// it is used, so a cut-off or damaged file yields what it holds and never a
// read past its end or a hang.  The file is read by position (pread), so a
// forked child that inherits nothing (close-on-exec) and a parent that
// shares the descriptor never disturb each other's offset.
#include "kfound/msgtable/msgfile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/report.h"
#include "kfound/misc/environ.h"
#include "kfound/msgtable/message.h"

namespace kv {

// ---- index -----------------------------------------------------------------

int MsgFileNodeIntN::cmp(const void *a, const void *b)
{
    const auto *x = static_cast<const MsgFileNode *>(a);
    const auto *y = static_cast<const MsgFileNode *>(b);
    if (x->section != y->section)
        return x->section < y->section ? -1 : 1;
    return kv::cmp(x->key, y->key);
}

namespace {
// (section * 65536 + hashVal(key, n)) mod n, without overflow.
int32 nodeHash(int32 section, const String &key, int32 n)
{
    if (n <= 0)
        return 0;
    const std::int64_t h = static_cast<std::int64_t>(section) * 65536 + hashVal(key, n);
    const std::int64_t m = h % n;
    return static_cast<int32>(m < 0 ? m + n : m);
}
}  // namespace

int32 MsgFileNodeIntN::hash(const void *key, int32 n)
{
    const auto *k = static_cast<const MsgFileNode *>(key);
    return nodeHash(k->section, k->key, n);
}

void MsgFileNodeIntN::del(HashNode *node) { delete static_cast<MsgFileNodeIntN *>(node); }

void MsgFileNodeIntHashTab::add(const MsgFileNode &key, const int32 &offset)
{
    addNode(new MsgFileNodeIntN(key, offset));
}

void MsgFileNodeIntHashTab::del(const MsgFileNode &key)
{
    const MsgFileNodeIntN probe(key, 0);
    delNode(probe);
}

const int32 *MsgFileNodeIntHashTab::find(const MsgFileNode &key) const
{
    const HashNode *n = findNode(&key);
    return n != nullptr ? &static_cast<const MsgFileNodeIntN *>(n)->value : nullptr;
}

// ---- reading by position ---------------------------------------------------

namespace {

// Reads exactly n bytes at pos, or fails (end of file, error).
bool readAt(int fd, std::int64_t pos, void *dst, std::size_t n)
{
    auto *p = static_cast<char *>(dst);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        pos += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A forward reader over a window of the file, for the index: one pread per
// few kilobytes instead of three per entry.  Never reads past `end`.
// BUFFER is the bytes read at a time; it lives on the stack, and a start-up
// that reads a few bytes should not touch (and fault in) kilobytes of it.
template <std::size_t BUFFER = 8192>
class WindowReader {
public:
    WindowReader(int fd, std::int64_t pos, std::int64_t end) : fd_(fd), pos_(pos), end_(end) {}

    bool bytes(void *dst, std::size_t n)
    {
        if (pos_ < 0 || pos_ > end_ || static_cast<std::int64_t>(n) > end_ - pos_)
            return false;
        auto *out = static_cast<char *>(dst);
        while (n > 0) {
            if (pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
                const std::int64_t want =
                    std::min<std::int64_t>(static_cast<std::int64_t>(BUFFER), end_ - pos_);
                if (!readAt(fd_, pos_, buf_, static_cast<std::size_t>(want)))
                    return false;
                bufStart_ = pos_;
                bufLen_ = static_cast<std::size_t>(want);
            }
            const auto off = static_cast<std::size_t>(pos_ - bufStart_);
            const std::size_t k = std::min(n, bufLen_ - off);
            std::memcpy(out, buf_ + off, k);
            out += k;
            n -= k;
            pos_ += static_cast<std::int64_t>(k);
        }
        return true;
    }
    bool int32be(int32 &v)
    {
        unsigned char b[4];
        if (!bytes(b, 4))
            return false;
        v = static_cast<int32>((uint32{b[0]} << 24) | (uint32{b[1]} << 16) | (uint32{b[2]} << 8) |
                               b[3]);
        return true;
    }
    // A stored string: 0 the null text, 0xFFFF the high value.
    bool string(String &s)
    {
        unsigned char b[2];
        if (!bytes(b, 2))
            return false;
        const unsigned len = (unsigned{b[0]} << 8) | b[1];
        if (len == 0) {
            s = String();
            return true;
        }
        if (len == 0xFFFF) {
            s = String::high();
            return true;
        }
        std::string tmp(len, '\0');
        if (!bytes(tmp.data(), len))
            return false;
        s = String(static_cast<int32>(len), tmp.data());
        return true;
    }

private:
    int fd_;
    std::int64_t pos_;
    std::int64_t end_;
    char buf_[BUFFER];
    std::int64_t bufStart_ = 0;
    std::size_t bufLen_ = 0;
};

const char *const RECURSION_TEXT = "(ERROR: infinite recursion detected)";

// An alias chain longer than this is taken as a cycle.
constexpr int MAX_ALIAS_DEPTH = 16;

// The program whose resources directories are searched.
String programName;
String programVersion;

std::string envText(const char *name)
{
    const char *v = readEnvVar(name);
    return v != nullptr ? v : "";
}

}  // namespace

// ---- MsgFile ---------------------------------------------------------------

MsgFile *MsgFile::head = nullptr;

void MsgFile::setProgram(const String &name, const String &version)
{
    programName = name;
    programVersion = version;
}

std::vector<std::string> MsgFile::searchDirs()
{
    std::vector<std::string> dirs;
    // DATADIR may list several directories.  Empty entries are skipped: they
    // would make the search look under the root directory.
    const std::string dataDir = envText("DATADIR");
    std::size_t start = 0;
    while (start <= dataDir.size()) {
        const std::size_t colon = dataDir.find(':', start);
        const std::size_t end = colon == std::string::npos ? dataDir.size() : colon;
        if (end > start)
            dirs.push_back(dataDir.substr(start, end - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    const std::string toll = envText("TOLL_MARSH");
    if (!toll.empty()) {
        if (programName) {
            const std::string prog = toCharPtr(programName);
            if (programVersion)
                dirs.push_back(toll + "/" + prog + "-" + toCharPtr(programVersion) + "/resources");
            dirs.push_back(toll + "/" + prog + "/resources");
        }
        dirs.push_back(toll + "/resources");
    }
    const std::string kalvire = envText("KALVIRE");
    if (!kalvire.empty())
        dirs.push_back(kalvire + "/data");
    return dirs;
}

MsgFile::MsgFile(const String &name) : name_(name)
{
    next_ = head;
    head = this;
    open();
    loadSections();
}

MsgFile::~MsgFile()
{
    MsgFile **link = &head;
    while (*link != nullptr && *link != this)
        link = &(*link)->next_;
    KV_ASSERT(*link == this);
    if (*link == this)
        *link = next_;
}

bool MsgFile::openIn(const std::vector<std::string> &dirs, const std::string &language,
                     const std::string &file)
{
    for (const std::string &dir : dirs) {
        const std::string path = dir + "/" + language + "/" + file;
        // Non-blocking so that a FIFO in the way cannot hang the open; only a
        // regular file is taken.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        fd_ = std::move(fd);
        size_ = st.st_size;
        path_ = path;
        return true;
    }
    return false;
}

void MsgFile::open()
{
    const std::string file = std::string(toCharPtr(name_)) + ".msg";
    const std::string language = envText("LANGUAGE");
    // The installation's directories come first.  Only when none of them has
    // the file, the data directory beside the program, and then the english
    // texts: a program run from a build tree, or a LANGUAGE nobody translated
    // into, shows texts rather than message keys.
    // The program's own directory is asked for only when it is reached.
    const std::vector<std::string> dirs = searchDirs();
    auto openAnywhere = [&](const std::string &lang) {
        if (openIn(dirs, lang, file))
            return true;
        const std::string own = ownDataDir();
        return !own.empty() && openIn({own}, lang, file);
    };
    if (openAnywhere(language))
        return;
    if (language != FALLBACK_LANGUAGE)
        openAnywhere(FALLBACK_LANGUAGE);
}

std::string MsgFile::ownDataDir()
{
    // The program's path does not change while it runs: asked once.
    static const std::string dir = [] {
        // bin/ and data/ are siblings both in a build tree and in an
        // installation.
        std::string exe(PATH_MAX, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
            return std::string();
        exe.resize(static_cast<std::size_t>(n));
        const std::size_t file = exe.rfind('/');
        if (file == std::string::npos || file == 0)
            return std::string();
        const std::size_t bin = exe.rfind('/', file - 1);
        if (bin == std::string::npos)
            return std::string();
        return exe.substr(0, bin) + "/data";
    }();
    return dir;
}

void MsgFile::loadSections()
{
    if (!fd_)
        return;
    // The names are a few bytes at the start: no need to read kilobytes.
    WindowReader<512> hdr(fd_.get(), 0, size_);
    if (!hdr.int32be(indexOffset_))
        return;
    // Section names up to the empty one.  A cut-off list keeps the names read.
    for (;;) {
        String s;
        if (!hdr.string(s) || s.isNull())
            break;
        sections_.push_back(s);
    }
    fileSections_ = static_cast<int32>(sections_.size());
}

void MsgFile::loadIndex()
{
    if (indexLoaded_)
        return;
    indexLoaded_ = true;
    if (!fd_ || indexOffset_ < 4 || indexOffset_ >= size_)
        return;
    WindowReader<> idx(fd_.get(), indexOffset_, size_);
    for (;;) {
        int32 section = 0;
        if (!idx.int32be(section) || section == -1)
            break;
        String key;
        int32 offset = 0;
        if (!idx.string(key) || !idx.int32be(offset))
            break;
        // An entry for a section the file does not list could later match a
        // section added by a table; an offset outside the file has no text.
        if (section < 0 || section >= fileSections_ || offset <= 0 || offset >= size_)
            continue;
        index_.add(MsgFileNode{section, key}, offset);
    }
}

String MsgFile::readText(int32 offset)
{
    unsigned char b[2];
    if (offset <= 0 || offset > size_ - 2 || !readAt(fd_.get(), offset, b, 2))
        return String();
    const unsigned len = (unsigned{b[0]} << 8) | b[1];
    if (len == 0)
        return String();
    if (len == 0xFFFF)
        return String::high();
    // A text cut off by the end of the file keeps what the file holds.
    const std::int64_t avail = size_ - offset - 2;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(len, avail));
    std::string buf(n, '\0');
    if (n > 0 && !readAt(fd_.get(), offset + 2, buf.data(), n))
        return String();
    return String(static_cast<int32>(n), buf.data());
}

String MsgFile::textAt(int32 section, const String &key, int32 offset)
{
    CacheSlot &slot = cache_[static_cast<std::size_t>(nodeHash(section, key, CACHE_SLOTS))];
    if (slot.offset == offset)
        return slot.text;
    String text = readText(offset);
    if (!text.isNull()) {
        slot.offset = offset;
        slot.text = text;
    }
    return text;
}

String MsgFile::resolve(int32 section, const String &key, bool missingHigh, int depth)
{
    if (fd_) {
        loadIndex();
        if (const int32 *offset = index_.find(MsgFileNode{section, key})) {
            const String text = textAt(section, key, *offset);
            if (!text || text[0] != '~')
                return text;
            const String alias(text(1));
            if (alias == key || depth >= MAX_ALIAS_DEPTH)
                return String(RECURSION_TEXT);
            return resolve(section, alias, missingHigh, depth + 1);
        }
    }
    if (missingHigh)
        return String::high();
    KV_ASSERT(isInRange(section));
    if (!isInRange(section))
        return String();
    return name_ + "." + sectionName(section) + "." + key + ": Message not found.";
}

String MsgFile::search(int32 section, const String &key, bool missingHigh)
{
    return resolve(section, key, missingHigh, 0);
}

int32 MsgFile::sectionNumber(const String &name) const
{
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i] == name)
            return static_cast<int32>(i);
    return -1;
}

int32 MsgFile::addSection(const String &name)
{
    sections_.push_back(name);
    return static_cast<int32>(sections_.size() - 1);
}

MsgFile *MsgFile::find(const String &name)
{
    KV_ASSERT(name != NULL_STRING);
    for (MsgFile *m = head; m != nullptr; m = m->next_) {
        if (m->name_ == name) {
            m->ref();
            return m;
        }
    }
    auto *m = new MsgFile(name);
    m->ref();
    return m;
}

void MsgFile::dispose(MsgFile *m)
{
    if (m == nullptr)
        return;
    KV_ASSERT(m->count() > 0);
    m->unRef();  // the last reference deletes the file
}

// ---- MsgTable --------------------------------------------------------------

MsgTable::MsgTable(const String &file, const String &section, bool missingHigh)
    : file_(MsgFile::find(file)), missingHigh_(missingHigh)
{
    section_ = sectionOf(section.isNull() ? String("main") : section);
}

MsgTable::MsgTable(const MsgTable &t)
    : section_(t.section_), file_(t.file_), missingHigh_(t.missingHigh_)
{
    if (file_ != nullptr)
        MsgFile::find(file_->name());
}

MsgTable &MsgTable::operator=(const MsgTable &t)
{
    if (this != &t) {
        if (t.file_ != nullptr)
            MsgFile::find(t.file_->name());
        MsgFile::dispose(file_);
        file_ = t.file_;
        section_ = t.section_;
        missingHigh_ = t.missingHigh_;
    }
    return *this;
}

MsgTable::~MsgTable() { MsgFile::dispose(file_); }

int32 MsgTable::sectionOf(const String &name) const
{
    const int32 n = file_->sectionNumber(name);
    return n >= 0 ? n : file_->addSection(name);
}

String MsgTable::find(const String &key) const { return find(key, missingHigh_); }

String MsgTable::find(const String &key, bool missingHigh) const
{
    KV_ASSERT(file_ != nullptr);
    return file_->search(section_, key, missingHigh);
}

String MsgTable::find(const String &section, const String &key) const
{
    return find(section, key, missingHigh_);
}

String MsgTable::find(const String &section, const String &key, bool missingHigh) const
{
    KV_ASSERT(file_ != nullptr);
    return file_->search(sectionOf(section), key, missingHigh);
}

Message MsgTable::operator()(const String &key) const { return Message(find(key)); }

Message MsgTable::operator()(const String &section, const String &key) const
{
    return Message(find(section, key));
}

Message MsgTable::dMsg(const String &key, const char *def) const
{
    const String t = find(key, true);
    return t.isHigh() ? Message(def) : Message(t);
}

Message MsgTable::dMsg(const String &key, const String &def) const
{
    const String t = find(key, true);
    return Message(t.isHigh() ? def : t);
}

Message MsgTable::dMsg(const String &section, const String &key, const char *def) const
{
    const String t = find(section, key, true);
    return t.isHigh() ? Message(def) : Message(t);
}

// ---- process-wide tables ---------------------------------------------------

namespace {

MsgTable *_libMsg = nullptr;
MsgTable *_appMsg = nullptr;

Message tableMsg(MsgTable *t, const String &key)
{
    KV_ASSERT(t != nullptr);
    return t != nullptr ? Message(t->find(key)) : Message(key);
}

Message tableMsg(MsgTable *t, const String &key, const char *def)
{
    KV_ASSERT(t != nullptr);
    return t != nullptr ? t->dMsg(key, def) : Message(def);
}

}  // namespace

void _initMsgTables(const String &program, const String &version)
{
    if (_libMsg != nullptr)
        return;
    MsgFile::setProgram(program, version);
    _libMsg = new MsgTable(String("lib"), String("main"), false);
    _appMsg = new MsgTable(program ? program : String("app"), String("main"), false);
}

bool msgTablesReady() { return _libMsg != nullptr; }

Message libMsg(const char *key) { return tableMsg(_libMsg, String(key)); }
Message libMsg(const String &key) { return tableMsg(_libMsg, key); }
Message libMsg(const char *key, const char *def) { return tableMsg(_libMsg, String(key), def); }
Message libMsg(const String &key, const char *def) { return tableMsg(_libMsg, key, def); }
Message appMsg(const char *key) { return tableMsg(_appMsg, String(key)); }
Message appMsg(const String &key) { return tableMsg(_appMsg, key); }
Message appMsg(const char *key, const char *def) { return tableMsg(_appMsg, String(key), def); }
Message appMsg(const String &key, const char *def) { return tableMsg(_appMsg, key, def); }

// ---- C look-ups --------------------------------------------------------------

namespace {

const char *ringLookup(MsgTable *&table, const char *section, const char *key)
{
    if (table == nullptr)
        table = new MsgTable(String("lib"), String(section), false);
    static String *msgTab_ = new String[10];
    static int offset = 0;
    String &slot = msgTab_[offset];
    offset = (offset + 1) % 10;
    slot = table->find(String(key));
    return slot.isHigh() ? "" : toCharPtr(slot);
}

MsgTable *dbTable = nullptr;
MsgTable *fmTable = nullptr;
MsgTable *gnTable = nullptr;
MsgTable *rpTable = nullptr;
MsgTable *stTable = nullptr;
MsgTable *wiTable = nullptr;

}  // namespace

const char *DbErrmsg(const char *key) { return ringLookup(dbTable, "db", key); }
const char *FmErrmsg(const char *key) { return ringLookup(fmTable, "fm", key); }
const char *GnErrmsg(const char *key) { return ringLookup(gnTable, "gn", key); }
const char *RpErrmsg(const char *key) { return ringLookup(rpTable, "rp", key); }
const char *StErrmsg(const char *key) { return ringLookup(stTable, "st", key); }
const char *WiErrmsg(const char *key) { return ringLookup(wiTable, "wi", key); }

}  // namespace kv
