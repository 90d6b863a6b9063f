// mirror.cpp
//    Journal mirroring: the local command road and the remote road to the
//    receiver on a mirror host.
#include "programs/backup/mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kfound/basic/report.h"
#include "local/account/password.h"
#include "local/osfile/phyfile.h"
#include "programs/backup/backup.h"
#include "programs/backup/cmdtemplate.h"
#include "programs/backup/jrnheader.h"
#include "programs/backup/rshell.h"
#include "programs/backup/target.h"

namespace kv {

namespace {

constexpr int32 COMMAND_MAX = 4095;
constexpr int32 RECEIVER_LINE_MAX = 1023;
// Pieces of 4 KiB kept a whole remote pass of a large journal at about
// half the speed of `rsh host cat > file`; 256 KiB keep it beside that.
constexpr int32 PIECE = 256 * 1024;
// The receiver answers one short line; anything longer is not an answer.
constexpr std::size_t ANSWER_MAX = 4096;

std::string str(const String &s) { return s.isNull() || s.isHigh() ? std::string() : toCharPtr(s); }

void report(const std::string &text)
{
    // Names may hold "%": the text is an argument, never the format.
    Warning("%s", text.c_str());
}

std::string baseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The journal file opened for reading, with its size and header.
struct Journal {
    OsFile file;
    off_t size = 0;
    JournalIdentity identity;
    JournalHeader header;

    bool open(const std::string &name)
    {
        if (!file.open(String(), String(name.c_str()), String(), OSF_READ | OSF_CHECK)) {
            report("Can't open journal file " + name + ": " + std::strerror(file.errNo()) + ".");
            return false;
        }
        // The header before the size: the server closes a journal by
        // appending its last records and then writing the header, so a
        // header that says closed goes with the whole journal.  (Read the
        // other way round, a journal closed in between went out closed but
        // short of its last records.)
        if (file.read(header.data(), 0, JournalHeader::SIZE) != JournalHeader::SIZE) {
            report("Can't read header of file " + name + ".");
            return false;
        }
        struct statx st;
        if (::statx(file.getFd(), "", AT_EMPTY_PATH, STATX_SIZE | STATX_INO | STATX_BTIME, &st) !=
            0) {
            report("Can't examine journal file " + name + ": " + std::strerror(errno) + ".");
            return false;
        }
        size = static_cast<off_t>(st.stx_size);
        identity.known = true;
        identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
        identity.inode = static_cast<ino_t>(st.stx_ino);
        identity.hasBirth = (st.stx_mask & STATX_BTIME) != 0;
        if (identity.hasBirth) {
            identity.bornSeconds = static_cast<time_t>(st.stx_btime.tv_sec);
            identity.bornNanoseconds = st.stx_btime.tv_nsec;
        }
        if (size > INT32_MAX) {
            report("Journal file " + name +
                   " holds more than 2147483647 bytes; it cannot be mirrored.");
            return false;
        }
        return true;
    }
};

// Sends the bytes [from, journal.size) on the connection; false when the
// connection failed or the journal ended early (it shrank).
bool sendBytes(Journal &j, int32 from, RemoteShell &rsh, const std::string &name,
               const std::string &host)
{
    std::vector<char> piece(PIECE);
    char *buf = piece.data();
    for (int64 at = from; at < j.size;) {
        const int32 want = static_cast<int32>(std::min<int64>(PIECE, j.size - at));
        const int32 got = j.file.read(buf, at, want);
        if (got <= 0) {
            report("Journal file " + name +
                   " ended before its size taken at the start; "
                   "nothing more is sent to host " +
                   host + ".");
            return false;
        }
        if (!rsh.send(buf, static_cast<std::size_t>(got))) {
            report("Sending journal file " + name + " to host " + host + " failed: " + rsh.error() +
                   ".");
            return false;
        }
        at += got;
    }
    return true;
}

// The size in an answer "OK <size>" (decimal, at most 2^31 - 1), or -1
// when the answer is anything else.
int64 okSize(const std::string &answer)
{
    if (answer.size() < 4 || answer.size() > 13 || answer.compare(0, 3, "OK ") != 0)
        return -1;
    int64 v = 0;
    for (std::size_t i = 3; i < answer.size(); ++i) {
        if (answer[i] < '0' || answer[i] > '9')
            return -1;
        v = v * 10 + (answer[i] - '0');
    }
    return v <= INT32_MAX ? v : -1;
}

// The journal's bytes [end - TAIL, end), but none of its header, which is
// written in place as the journal is closed and marked; empty when they
// cannot be read.
constexpr int32 TAIL = 4096;

std::string tailBefore(Journal &j, int32 end)
{
    const int32 from = std::max<int32>(JournalHeader::SIZE, end - TAIL);
    if (end <= from)
        return std::string();
    std::string bytes(static_cast<std::size_t>(end - from), '\0');
    if (j.file.read(bytes.data(), from, end - from) != end - from)
        return std::string();
    return bytes;
}

}  // namespace

String mirrorTemplateError(const String &command)
{
    const std::string t = str(command);
    int names = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%')
            continue;
        if (i + 1 < t.size() && t[i + 1] == '%') {
            ++i;
        } else if (i + 1 < t.size() && t[i + 1] == 's') {
            ++names;
            ++i;
        } else {
            return String(("The mirror command \"" + t +
                           "\" holds a \"%\" that is neither \"%s\" "
                           "nor \"%%\".")
                              .c_str());
        }
    }
    if (names != 1)
        return String(("The mirror command \"" + t +
                       "\" must hold \"%s\" (the journal's name) "
                       "exactly once.")
                          .c_str());
    return String();
}

String mirrorCommand(const String &command, const String &name)
{
    if (!mirrorTemplateError(command).isNull())
        return String();
    const std::string file = str(name);
    const std::optional<std::string> out = fillTemplate(str(command), [&](std::string_view rest) {
        TemplateItem item;
        if (rest.size() > 1 && (rest[1] == 's' || rest[1] == '%')) {
            item.length = 2;
            item.isName = rest[1] == 's';
            item.text = item.isName ? file : "%";
        }
        return item;
    });
    if (!out || out->size() > static_cast<std::size_t>(COMMAND_MAX))
        return String();
    return String(out->c_str());
}

String receiverCommand(const String &server, const String &baseName, int32 offset, int32 length,
                       int32 closed, const String &next)
{
    std::string line = "jrnreceive !e/etc/vel.env -b -s " + str(shellQuote(server)) + " -f " +
                       str(shellQuote(baseName)) + " -o " + std::to_string(offset) + " -l " +
                       std::to_string(length) + " -c " + std::to_string(closed);
    if (!next.isNull() && next.length() > 0)
        line += " -n " + str(shellQuote(next));
    return String(line.c_str());
}

int32 copy(const String &host, const String &server, const String &file, int32 offset,
           SentJournal *sent)
{
    // The account is the same on both sides: the remote-shell service of
    // the mirror host trusts this host for that name.
    static const Password user;
    const std::string name = str(file), hostName = str(host);
    if (user.userName().isNull()) {
        report("The real user id " + std::to_string(::getuid()) +
               " has no account here, so no remote user can be named.");
        return -1;
    }

    Journal j;
    if (!j.open(name)) {
        if (sent != nullptr)
            *sent = SentJournal();
        return -1;
    }
    if (sent != nullptr) {
        // Another file of the name, or one whose last bytes sent read
        // otherwise now, is not what was sent: it goes whole (as one shorter
        // than what was sent of it does below).
        if (sent->file.known &&
            (!(j.identity == sent->file) ||
             (offset > 0 && offset <= j.size && tailBefore(j, offset) != sent->lastBytes))) {
            offset = 0;
            sent->lastBytes.clear();
        }
        sent->file = j.identity;
    }
    const int32 size = static_cast<int32>(j.size);
    const int32 closed = j.header.closedFlag();
    // Not grown: the bytes before its end are those just compared.
    if (size == offset && closed == 0)
        return size;
    const int32 from = offset >= 0 && offset <= size ? offset : 0;

    const String line = receiverCommand(server, String(baseName(name).c_str()), from, size - from,
                                        closed, j.header.nextName());
    if (line.length() > RECEIVER_LINE_MAX) {
        report("The receiver's command line for journal file " + name + " would be longer than " +
               std::to_string(RECEIVER_LINE_MAX) + " characters.");
        return -1;
    }

    RemoteShell rsh;
    if (!rsh.open(host, remoteShellPort(), user.userName(), line, MIRROR_CONNECT_SECONDS,
                  MIRROR_SEND_SECONDS)) {
        report("Remote shell to host " + hostName + ": " + rsh.error() + ".");
        return -1;
    }
    // Taken before the bytes go out: a journal written anew while they go,
    // or while the answer is awaited, then reads otherwise at the next pass
    // and goes whole, where bytes read after the answer would pass its new
    // bytes for those the mirror holds.
    const std::string tail = sent != nullptr ? tailBefore(j, size) : std::string();
    if (!sendBytes(j, from, rsh, name, hostName))
        return -1;
    std::string answer;
    if (!rsh.finishSending() || !rsh.readAll(answer, ANSWER_MAX, MIRROR_ANSWER_SECONDS)) {
        report("Host " + hostName + " did not confirm journal file " + name + ": " + rsh.error() +
               ".");
        return -1;
    }
    if (answer == "OK " + std::to_string(size) + "\n") {
        if (sent != nullptr)
            sent->lastBytes = tail;
        return size;
    }
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    const int64 copySize = okSize(answer);
    if (copySize >= 0)
        report("The copy of journal file " + name + " on host " + hostName + " holds " +
               std::to_string(copySize) + " bytes, not the " + std::to_string(size) +
               " bytes of the journal.");
    else
        report("Host " + hostName + " did not confirm journal file " + name + ": " +
               (answer.empty() ? std::string("no answer") : "\"" + answer + "\"") + ".");
    return -1;
}

bool mirror(StringList &closed, const String &current, const String &command, const String &host,
            const String &server, String &lastFile, int32 &lastOffset, SentJournal &lastSent)
{
    const bool remote = !host.isNull() && !host.isHigh();
    // One journal; false after the warning.
    const auto handle = [&](const String &name, bool isCurrent) {
        if (remote) {
            const bool last = !lastFile.isNull() && name == lastFile;
            SentJournal sentNow = last ? lastSent : SentJournal();
            const int32 sent = copy(host, server, name, last ? lastOffset : 0, &sentNow);
            if (sent < 0) {
                report("Could not copy file " + str(name) + " to host " + str(host));
                // What the mirror holds of the journal is unknown now.
                lastFile = String();
                lastOffset = 0;
                lastSent = SentJournal();
                return false;
            }
            if (isCurrent) {
                lastOffset = sent;
                lastSent = std::move(sentNow);
            }
            return true;
        }
        // Absolute, so that a journal directory beginning with "-" never
        // reaches the command as an option.
        const String cmd = mirrorCommand(command, absoluteName(name));
        if (cmd.isNull()) {
            const String why = mirrorTemplateError(command);
            report(why.isNull() ? "The mirror command for journal file " + str(name) +
                                      " cannot be built: it would be longer than " +
                                      std::to_string(COMMAND_MAX) +
                                      " characters, or the name stands where the shell does "
                                      "not take it as one plain word."
                                : str(why));
            return false;
        }
        if (!runCommand(cmd)) {
            report("Command: " + str(cmd) + " failed.");
            return false;
        }
        return true;
    };

    for (StringListCursor c(closed); c; c.next(1))
        if (!handle(*c, false))
            return false;
    if (current.isNull()) {
        lastFile = String();
        lastSent = SentJournal();
        return true;
    }
    if (!handle(current, true))
        return false;
    lastFile = current;
    return true;
}

}  // namespace kv
