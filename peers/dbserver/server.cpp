// server.cpp
//    The stand-in database server's loop and its answers to every operation
//    the suite sends.
#include "peers/dbserver/server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace kv::velserver {

namespace {

// Only the handlers set these flags; the loop reads them. gTickDue starts at 1, so the first pass
// of the loop reads semaphore 1 at once.
volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gReload = 0;
volatile std::sig_atomic_t gTickDue = 1;

extern "C" void onStopSignal(int sig) { gStopSignal = sig; }
extern "C" void onHangup(int) { gReload = 1; }
extern "C" void onAlarm(int) { gTickDue = 1; }

// Handlers interrupt the blocking queue calls: no SA_RESTART.
void installHandler(int sig, void (*fn)(int))
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, nullptr);
}

// Both deadlines use the monotonic clock. MAX_REQUEST_BYTES is 4 MiB of joined parts, and
// MAX_BATCH caps the messages in one buffer.
constexpr double PEER_DEADLINE = 30.0;  // seconds a blocked send may wait
constexpr double CONTINUATION_DEADLINE = 10.0;
constexpr std::size_t MAX_REQUEST_BYTES = 4u << 20;
constexpr int MAX_BATCH = 10;

double monotonicNow()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds with a fraction, unaffected by the wall clock being set.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool processAlive(pid_t pid)
{
    // A pid of 0 or below would make kill address a process group, so it counts as dead. EPERM
    // means the process exists under another user.
    if (pid <= 0)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string nodeName()
{
    struct utsname u {};
    // If uname fails, the fixed text goes out in place of the node name.
    if (::uname(&u) < 0)
        return "Node name ERROR";
    return u.nodename;
}

std::string userName(uid_t uid)
{
    struct passwd pw {};
    struct passwd *res = nullptr;
    char buf[1024];
    // An unknown user, or a buffer too small for the entry, gives the number as text, such as
    // '1001'.
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr)
        return pw.pw_name;
    return std::to_string(uid);
}

// Local hours and minutes, with seconds when asked: '09:05' or '09:05:30'.
std::string clockText(std::time_t t, bool withSeconds)
{
    struct tm local {};
    ::localtime_r(&t, &local);
    char buf[16];
    if (withSeconds)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    return buf;
}

void jsonText(std::string &out, const std::string &s)
{
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // The suite's one-byte character set is shown by code.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The high value takes precedence over null, and a null text becomes JSON null rather than an
// empty string.
void jsonValue(std::string &out, const WText &t)
{
    if (t.high)
        out += "\"(high value)\"";
    else if (t.isNull())
        out += "null";
    else
        jsonText(out, t.chars);
}

void jsonArg(std::string &out, const Arg &a)
{
    switch (a.kind) {
    case Arg::Long: out += std::to_string(a.num); break;
    case Arg::Text: jsonValue(out, a.text); break;
    case Arg::Stamp:
        out += "{\"time\":" + std::to_string(a.stamp.time) +
               ",\"seq\":" + std::to_string(a.stamp.seq) +
               ",\"uid\":" + std::to_string(a.stamp.uid) + "}";
        break;
    }
}

const char *faultName(FaultKind k)
{
    switch (k) {
    case FaultKind::Reply: return "reply";
    case FaultKind::Error: return "error";
    case FaultKind::Notify: return "notify";
    case FaultKind::Pad: return "pad";
    case FaultKind::Delay: return "delay";
    case FaultKind::Drop: return "drop";
    case FaultKind::Die: return "die";
    case FaultKind::DieUndo: return "die-undo";
    case FaultKind::ShortPart: return "short-part";
    case FaultKind::MissingLast: return "missing-last";
    case FaultKind::LoginRefuse: return "login-refuse";
    case FaultKind::Data: return "data";
    }
    return "?";
}

// Field kinds of the error codes 1 to 36: L long, S text, T time.
const char *errorFieldKinds(int code)
{
    // The table is indexed by the code's magnitude, so 2 and -2 share an entry. Codes above 36
    // give null, and faultError then writes all their fields by each field's own kind.
    static const char *const kinds[37] = {
        "",  "S", "L",  "LL", "S",  "",     "L",   "L",  "L", "L",  "",  "L", "L",
        "",  "",  "S",  "S",  "L",  "L",    "L",   "S",  "",  "LL", "L", "",  "LL",
        "S", "L", "SS", "SS", "SS", "STTT", "STT", "SS", "L", "S",  "S"};
    if (code < 0)
        code = -code;
    return code <= 36 ? kinds[code] : nullptr;
}

void putField(WordWriter &w, char kind, const FaultField *f)
{
    // A missing S field is a null text.
    if (kind == 'S') {
        if (f == nullptr || f->kind == FaultField::Null)
            w.putText(WText::null());
        else if (f->kind == FaultField::High)
            w.putText(WText::highValue());
        else
            w.putText(f->text);
        return;
    }
    // L and T: numbers; @null and @high are the null and high longs.
    int32 v = -1;
    // A missing field gives -1 for L and the null long for T. A text field given for a number
    // gives 0.
    if (kind == 'T')
        v = NULL_LONG;
    if (f != nullptr) {
        // Numbers are cut to 32 bits through uint32, so a value too large for int32 wraps in a
        // defined way.
        if (f->kind == FaultField::Number)
            v = static_cast<int32>(static_cast<uint32>(f->number));
        else if (f->kind == FaultField::Null)
            v = NULL_LONG;
        else if (f->kind == FaultField::High)
            v = HIGH_LONG;
        else
            v = 0;
    }
    w.putLong(v);
}

// An error rule: the code, then its fields in the code's own kinds.
void faultError(const FaultRule &r, Reply &rep)
{
    rep.code = r.code;
    // The fields writer is replaced, dropping any fields the normal answer put there; the reply's
    // value and data stay.
    rep.fields = WordWriter();
    const char *kinds = errorFieldKinds(r.code);
    std::size_t i = 0;
    if (kinds != nullptr)
        for (; kinds[i] != '\0'; ++i)
            putField(rep.fields, kinds[i], i < r.fields.size() ? &r.fields[i] : nullptr);
    // Fields beyond the code's own go out as written, so that a reply
    // longer than the client expects can be made.
    for (; i < r.fields.size(); ++i) {
        const FaultField &f = r.fields[i];
        putField(rep.fields, f.kind == FaultField::Number ? 'L' : 'S', &f);
    }
}

}  // namespace

bool isVoidOp(int op)
{
    // handle never sets answer for these ops, so none of them gets a reply. In a batch, only they
    // may come before the last message.
    switch (op) {
    case 3:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20: return true;
    default: return false;
    }
}

Server::Server(ServerConfig cfg, ServerOptions opt) : cfg_(std::move(cfg)), opt_(std::move(opt))
{
    // A copy, so a shutdown request can remove secondaries without changing the configuration.
    secondaries_ = cfg_.secondaries;
}

Server::~Server()
{
    if (log_ != nullptr)
        std::fclose(log_);
}

bool Server::setUp(std::string &error)
{
    // Order: the log and fault rules first, then database directories, journals and the state
    // file, and the System V objects last. A failure before the objects exist leaves nothing at
    // the keys, and run's remove() then does nothing.
    if (!opt_.logPath.empty()) {
        // The log holds every client's arguments: the server's account only.
        const int fd =
            ::open(opt_.logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // If fdopen fails, no FILE owns the descriptor, so it is closed here.
        log_ = fd < 0 ? nullptr : ::fdopen(fd, "a");
        if (log_ == nullptr) {
            if (fd >= 0)
                ::close(fd);
            error = "cannot open log " + opt_.logPath + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!opt_.faultsPath.empty()) {
        std::vector<std::string> problems;
        if (!faults_.load(opt_.faultsPath, problems)) {
            // A failed load with no problem text gets a generic message. A successful load with
            // problems keeps the good rules and reports each bad one.
            error = problems.empty() ? "cannot read " + opt_.faultsPath : problems.front();
            return false;
        }
        for (const std::string &p : problems)
            std::fprintf(stderr, "velserver: %s (rule ignored)\n", p.c_str());
    }
    for (const std::string &d : cfg_.dbaseDirs)
        if (!ensureSampleDatabase(d, error))
            return false;
    if (cfg_.hasJournal) {
        journal_ = std::make_unique<JournalSet>(cfg_.journalDir, cfg_.serverId);
        if (!journal_->open(error))
            return false;
    }
    StateRecord old;
    // Only the checkpoint count carries over from an earlier run's state file. A missing or short
    // file leaves the count at its initial value.
    if (readStateFile(cfg_.stateFile, old))
        checkpoints_ = old.lastCheckpoint;
    // One stamp per configured saved version; newStamp keeps them all distinct.
    for (int32 i = 0; i < cfg_.savedVersions; ++i)
        versions_.push_back(newStamp(static_cast<uint16>(::geteuid() & 0xffff)));
    // While the server runs its state file says "failure": a server that
    // is killed leaves exactly that behind.
    writeState(-1);

    if (!ipc_.create(cfg_.serverId, error))
        return false;
    return true;
}

void Server::writeState(int32 stopReason)
{
    // Failures are only printed, and the server goes on without an up-to-date state file.
    StateRecord s;
    s.lastCheckpoint = checkpoints_;
    s.stamp = newStamp(static_cast<uint16>(::geteuid() & 0xffff));
    s.stopReason = stopReason;
    if (journal_) {
        // The offset is the current journal's size at the moment of writing.
        s.journalOffset = journal_->currentSize();
        s.currentJournal = journal_->currentName();
        s.previousJournal = journal_->previousName();
    }
    s.hasVersions = cfg_.savedVersions > 0;
    s.versions = versions_;
    std::string error;
    if (!writeStateFile(cfg_.stateFile, s, error))
        std::fprintf(stderr, "velserver: %s\n", error.c_str());
}

WTimeStamp Server::newStamp(uint16 uid)
{
    WTimeStamp ts;
    const int32 now = serverClock();
    // For example, two calls in second T give (T, 0) and then (T, 1). After (T, 0xFFFF) the next
    // stamp is (T+1, 0), even while the clock still reads T. A clock that moves past the last
    // stamp starts again at seq 0.
    if (lastStampTime_ == NULL_LONG || now > lastStampTime_) {
        lastStampTime_ = now;
        lastStampSeq_ = 0;
    } else if (lastStampSeq_ < 0xFFFF) {
        // The clock stands still or was set back (a step of the system
        // clock, the end of daylight saving): the stamps go on from the
        // last one, never repeating one already handed out.
        ++lastStampSeq_;
    } else if (lastStampTime_ < HIGH_LONG - 1) {
        ++lastStampTime_;
        lastStampSeq_ = 0;
    }
    ts.time = lastStampTime_;
    ts.seq = lastStampSeq_;
    ts.uid = uid;
    return ts;
}

int Server::run()
{
    // The wall-clock start is shown as the login time of the secondaries in the clients list.
    started_ = std::time(nullptr);
    std::string error;
    if (!setUp(error)) {
        std::fprintf(stderr, "velserver: server %s: %s\n", cfg_.name.c_str(), error.c_str());
        ipc_.remove();
        return 1;
    }

    // The handlers are installed only after setUp. A signal before this point ends the process
    // with semaphore 0 still at 0, and the next create clears its objects as stale.
    installHandler(SIGTERM, onStopSignal);
    installHandler(SIGINT, onStopSignal);
    installHandler(SIGHUP, onHangup);
    installHandler(SIGALRM, onAlarm);
    ::signal(SIGPIPE, SIG_IGN);

    // Semaphore 0 is raised only after setup has succeeded, so anyone who sees it up finds the
    // queues in place. The ready line follows for whatever waits on standard output.
    if (!ipc_.raiseRunning(error)) {
        std::fprintf(stderr, "velserver: server %s: %s\n", cfg_.name.c_str(), error.c_str());
        ipc_.remove();
        return 1;
    }
    std::printf("velserver %s ready\n", cfg_.name.c_str());
    std::fflush(stdout);

    // A repeating 100 ms timer. Each SIGALRM interrupts the blocking receive, which is how tick
    // runs and semaphore 1 is read while no messages come.
    struct itimerval tv {};
    tv.it_interval.tv_usec = 100000;
    tv.it_value.tv_usec = 100000;
    ::setitimer(ITIMER_REAL, &tv, nullptr);

    int status = 0;
    int32 stopReason = 0;
    QueueFrame frame;
    // Semaphore 1 is read once per tick of the timer rather than before
    // every message: a system call per request would cost a busy server
    // more than the rest of its answer.  A stop asked for is still seen
    // within a tick, busy or idle.
    for (;;) {
        if (gStopSignal != 0) {
            stopReason = gStopSignal;
            break;
        }
        if (gTickDue != 0) {
            gTickDue = 0;
            if (ipc_.stopAsked())
                break;
        }
        // Type 0 takes the first message of any type on queue 's'.
        ssize_t n = ipc_.receive(QUEUE_S, 0, frame);
        if (n < 0) {
            if (errno == EINTR) {
                tick();
                continue;
            }
            // Any other receive error, such as the queue being removed from outside, ends the
            // server with status 1 and stop reason -1.
            std::fprintf(stderr, "velserver: server %s: receive on queue 's' failed: %s\n",
                         cfg_.name.c_str(), std::strerror(errno));
            status = 1;
            stopReason = -1;
            break;
        }
        onQueueMessage(frame.mtype, frame.text, static_cast<std::size_t>(n));
        // A live journal gets a record after each message as well as on each tick.
        if (journal_ && cfg_.liveJournal)
            journalActivity();
        if (stopRequested_) {
            stopReason = 0;
            break;
        }
    }
    // stopReason is the signal number, 0 after a stop asked through semaphore 1 or by a client, or
    // -1 after a failed receive.
    tearDown(stopReason);
    return status;
}

void Server::tearDown(int stopReason)
{
    // The timer stops first, so no alarm interrupts the cleanup. The objects then go, and the last
    // state file records the reason in place of the -1 written at start.
    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ipc_.remove();
    writeState(stopReason);
    if (log_ != nullptr)
        std::fflush(log_);
}

void Server::tick()
{
    if (gReload != 0) {
        gReload = 0;
        reloadFaults(false);
    }
    std::time_t now = std::time(nullptr);
    // Dead clients are looked for at most once per wall-clock second, however often ticks come.
    if (now != lastReap_) {
        lastReap_ = now;
        reapDeadClients();
    }
    if (journal_ && cfg_.liveJournal)
        journalActivity();
}

void Server::reloadFaults(bool)
{
    if (opt_.faultsPath.empty())
        return;
    std::vector<std::string> problems;
    if (!faults_.load(opt_.faultsPath, problems)) {
        std::fprintf(stderr, "velserver: %s; no fault rules now\n", problems.front().c_str());
        return;
    }
    for (const std::string &p : problems)
        std::fprintf(stderr, "velserver: %s (rule ignored)\n", p.c_str());
    std::fprintf(stderr, "velserver: %s: %zu fault rules\n", opt_.faultsPath.c_str(),
                 faults_.size());
}

void Server::journalActivity()
{
    char rec[64];
    // Records are numbered from 1 and carry the server clock. A failed append is ignored.
    std::snprintf(rec, sizeof rec, "record %08d at %011d\n", ++journalRecords_, serverClock());
    journal_->append(rec);
}

void Server::reapDeadClients()
{
    // Ids are gathered first because dropClient erases from clients_, which would invalidate the
    // loop's iterator.
    std::vector<int32> dead;
    for (const auto &[id, c] : clients_)
        if (!processAlive(c.pid))
            dead.push_back(id);
    for (int32 id : dead)
        dropClient(id);
}

void Server::dropClient(int32 id)
{
    // Client id n uses message type n + 1, so that is the type purged.
    clients_.erase(id);
    // Parts nobody will read again would fill the queues for good.
    ipc_.purge(QUEUE_R, static_cast<long>(id) + 1);
    ipc_.purge(QUEUE_C, static_cast<long>(id) + 1);
}

// ---------------------------------------------------------------------------
// Receiving

void Server::onQueueMessage(long type, const unsigned char *text, std::size_t n)
{
    pid_t loginPid = -1;
    pid_t peer = -1;
    // A message type is a client id plus 1. An id with LOGIN_ID_BIT set comes from a process
    // logging in, and its other bits are that process's pid. Any other id names a registered
    // client, whose pid is looked up. Types above 32 bits match neither case, and peer stays -1.
    if (type > 0 && type <= 0x7fffffffL && ((type - 1) & LOGIN_ID_BIT) != 0) {
        loginPid = static_cast<pid_t>((type - 1) & ~static_cast<long>(LOGIN_ID_BIT));
        peer = loginPid;
    } else if (auto it = clients_.find(static_cast<int32>(type - 1));
               type <= 0x7fffffffL && it != clients_.end()) {
        peer = it->second.pid;
    }

    // Both size checks come before the header is read, so loadHeader never reads past the bytes
    // received.
    if (n > MAX_TEXT_BYTES) {
        onMalformed(type, peer, -1, n, "message longer than 1020 bytes");
        return;
    }
    if (n < TEXT_HEADER_BYTES) {
        onMalformed(type, peer, -1, n, "message shorter than its header");
        return;
    }

    std::vector<Request> batch;
    MsgHeader first = loadHeader(text);
    if (first.reservedBitSet()) {
        onMalformed(type, peer, first.serverOp, n, "reserved bit of the length word set");
        return;
    }
    // A split request runs like this: a first part of 253 words on 's', an empty acknowledgement
    // on 'r', then parts on 'c' until one arrives without the more flag.
    if (first.more()) {
        // A split message travels alone: its first part is full, then the
        // parts after the acknowledgement come on queue 'c'.
        if (n != TEXT_HEADER_BYTES + 4u * static_cast<std::size_t>(first.length())) {
            onMalformed(type, peer, first.serverOp, n, "part length does not match its header");
            return;
        }
        // A client sends a part only when its buffer is full.
        if (first.length() != PART_WORDS) {
            onMalformed(type, peer, first.serverOp, n, "split part of fewer than 253 words");
            return;
        }
        Request req;
        req.header = first;
        req.data.assign(text + TEXT_HEADER_BYTES, text + n);
        // With no client to acknowledge, the continuation is never asked for. The first part is
        // logged and dropped.
        if (!answerable(type)) {
            writeLog(first.serverOp, nullptr, peer, nullptr, nullptr, nullptr, {},
                     "no logged-in client");
            return;
        }
        // The empty text on 'r' asks the client for the next part. If it cannot be sent, the
        // request is dropped without a log line.
        if (!sendText(QUEUE_R, type, peer, nullptr, 0))
            return;
        std::string why;
        if (!receiveContinuation(type, peer, req, why)) {
            onMalformed(type, peer, first.serverOp, req.data.size() + TEXT_HEADER_BYTES, why);
            return;
        }
        batch.push_back(std::move(req));
    } else {
        // In a batch, the first message has its header without the type word, then its data. Each
        // further message has a full header starting with the 4-byte type word, then its data. pos
        // never passes n, so the unsigned differences below do not wrap.
        std::size_t pos = TEXT_HEADER_BYTES;
        MsgHeader h = first;
        for (;;) {
            std::size_t bytes = 4u * static_cast<std::size_t>(h.length());
            // The data length is words times 4; a header length of 3, for example, needs 12 more
            // bytes.
            if (n - pos < bytes) {
                onMalformed(type, peer, h.serverOp, n, "message length beyond the bytes received");
                return;
            }
            Request req;
            req.header = h;
            req.data.assign(text + pos, text + pos + bytes);
            batch.push_back(std::move(req));
            pos += bytes;
            if (pos == n)
                break;
            // MAX_BATCH caps one buffer at ten messages.
            if (n - pos < FULL_HEADER_BYTES || batch.size() >= MAX_BATCH) {
                onMalformed(type, peer, h.serverOp, n, "bytes after the last message of a batch");
                return;
            }
            if (!isVoidOp(h.serverOp)) {
                // The client keeps a message with a reply open until it
                // reads the reply: only messages without one go before it.
                onMalformed(type, peer, h.serverOp, n,
                            "a message with a reply before the last of a batch");
                return;
            }
            // h is loaded before the checks, so a rejection is logged under the new message's op.
            h = loadHeader(text + pos + 4);
            int32 typeWord;
            // The raw 4-byte word is compared, in host byte order.
            std::memcpy(&typeWord, text + pos, 4);
            if (typeWord != static_cast<int32>(type)) {
                // Every header of a buffer carries the client's message type.
                onMalformed(type, peer, h.serverOp, n, "a message of a batch under another type");
                return;
            }
            if (h.reservedBitSet()) {
                onMalformed(type, peer, h.serverOp, n, "reserved bit of the length word set");
                return;
            }
            if (h.more()) {
                onMalformed(type, peer, h.serverOp, n, "a split message inside a batch");
                return;
            }
            pos += FULL_HEADER_BYTES;
        }
    }
    // Messages are handled in turn, and only the last may be answered. A stop request skips the
    // rest of the batch.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        handle(type, loginPid, batch[i], i + 1 == batch.size());
        if (stopRequested_)
            break;
    }
}

bool Server::receiveContinuation(long type, pid_t peer, Request &req, std::string &why)
{
    // The deadline is renewed after each part, so only a gap between parts ends the wait, not a
    // long request. The 100 ms timer interrupts the blocking receive, and that is when the stop
    // signal, the peer and the deadline are checked.
    double deadline = monotonicNow() + CONTINUATION_DEADLINE;
    QueueFrame frame;
    for (;;) {
        ssize_t n = ipc_.receive(QUEUE_C, type, frame);
        if (n < 0) {
            if (errno != EINTR) {
                why = std::string("receive on queue 'c' failed: ") + std::strerror(errno);
                return false;
            }
            if (gStopSignal != 0 || (peer > 0 && !processAlive(peer)) ||
                monotonicNow() > deadline) {
                why = "continuation part did not arrive";
                return false;
            }
            continue;
        }
        std::size_t len = static_cast<std::size_t>(n);
        // QueueFrame's spare byte makes an oversized part show up as one byte more than
        // MAX_TEXT_BYTES.
        if (len < TEXT_HEADER_BYTES || len > MAX_TEXT_BYTES) {
            why = "continuation part of a wrong size";
            return false;
        }
        MsgHeader h = loadHeader(frame.text);
        if (len != TEXT_HEADER_BYTES + 4u * static_cast<std::size_t>(h.length())) {
            why = "continuation length does not match its header";
            return false;
        }
        // Every part must repeat the first part's object id and op.
        if (h.objId != req.header.objId || h.serverOp != req.header.serverOp ||
            h.reservedBitSet()) {
            why = "continuation part of another message";
            return false;
        }
        if (h.more() && h.length() != PART_WORDS) {
            why = "split part of fewer than 253 words";
            return false;
        }
        // Once the joined data would pass 4 MiB, the next part is refused and the request dropped.
        if (req.data.size() + len > MAX_REQUEST_BYTES) {
            why = "request larger than the server accepts";
            return false;
        }
        req.data.insert(req.data.end(), frame.text + TEXT_HEADER_BYTES, frame.text + len);
        ++req.parts;
        if (!h.more())
            return true;
        deadline = monotonicNow() + CONTINUATION_DEADLINE;
    }
}

void Server::onMalformed(long type, pid_t peer, int op, std::size_t bytes, const std::string &why)
{
    const Client *c = nullptr;
    // The client is looked up only for the log line. Any answerable type gets value -1, with the
    // received size as the error's field.
    if (auto it = clients_.find(static_cast<int32>(type - 1));
        type <= 0x7fffffffL && it != clients_.end())
        c = &it->second;
    writeLog(op, c, peer, nullptr, nullptr, nullptr, {}, why);
    if (!answerable(type))
        return;
    Reply rep;
    rep.value = -1;
    errorReply(rep, -ERR_MSGOUTOFBOUNDS, {static_cast<int32>(bytes)});
    // A plain reply, with no short part and no missing last part.
    sendReply(type, peer, rep, -1, false);
}

bool Server::answerable(long type) const
{
    // Only types from 1 to 0x7fffffff qualify. Login types can always be answered; client types
    // only while their client is registered, so no reply is left waiting under an id nobody holds.
    if (type <= 0 || type > 0x7fffffffL)
        return false;
    if (((type - 1) & LOGIN_ID_BIT) != 0)
        return true;
    return clients_.count(static_cast<int32>(type - 1)) != 0;
}

void Server::errorReply(Reply &rep, int32 code, std::initializer_list<int32> longs)
{
    rep.code = code;
    rep.fields = WordWriter();
    for (int32 v : longs)
        rep.fields.putLong(v);
}

// ---------------------------------------------------------------------------
// Dispatch

bool Server::decodeArgs(int op, const std::vector<unsigned char> &data,
                        std::vector<Arg> &args) const
{
    WordReader r(data);
    // L reads one long and S one text. kinds stops at the first failed read, and the final r.ok()
    // then makes the result false.
    auto L = [&]() {
        Arg a;
        a.kind = Arg::Long;
        a.num = r.getLong();
        args.push_back(a);
    };
    auto S = [&]() {
        Arg a;
        a.kind = Arg::Text;
        a.text = r.getText();
        args.push_back(a);
    };
    auto kinds = [&](const char *k) {
        for (; *k != '\0' && r.ok(); ++k)
            (*k == 'L') ? L() : S();
    };
    switch (op) {
    case DBM_OP_2:
    case DBM_DISCONNECT:
    case DBM_STOP:
    case DBM_ABORTTRANS:
    case DBM_STATISTICS: break;
    case DBM_SERVERINFO:
    case DBM_CLIENTS:
    case DBM_CHECKPOINT:
    case DBM_BEGINTRANS:
    case DBM_ENDTRANS:
    case DBM_BACKUPINFO: L(); break;
    // The login's eight arguments: three longs, four texts and a long. admitClient reads them by
    // position.
    case DBM_CONNECT: kinds("LLLSSSSL"); break;
    case DBM_SHUTDOWN: S(); break;
    case DBM_SETPARAMS: kinds("LLLLLLLSLLSLLLLLLSLLLLS"); break;
    case DBM_DEBUG:
    case DBM_SHADOWDEBUG: {
        S();
        L();
        // The count is used only when its read succeeded, which the r.ok() test ensures. A count
        // of 5 with 3 words left, for example, is refused.
        int32 count = args.back().num;
        // Every text takes at least one word: a count beyond the words
        // left cannot be right.
        if (r.ok() && (count < 0 || static_cast<std::size_t>(count) > r.wordsLeft()))
            return false;
        for (int32 i = 0; i < count && r.ok(); ++i)
            S();
        break;
    }
    case DBM_PREPARE: {
        S();
        L();
        Arg a;
        a.kind = Arg::Stamp;
        a.stamp = r.getTimeStamp();
        args.push_back(a);
        break;
    }
    default:
        // Ops without a fixed layout take every remaining word as a long.
        while (!r.atEnd() && r.ok())
            L();
        break;
    }
    // Words beyond the arguments are as wrong as missing ones.
    return r.ok() && r.atEnd();
}

void Server::handle(long type, pid_t loginPid, const Request &req, bool last)
{
    // The steps run in order: decode, build the normal answer, let fault rules change it, register
    // a login only if the changed answer still admits it, log, then send. Logging before sending
    // keeps the log complete even when a die rule ends the process in deliver.
    int op = req.header.serverOp;
    std::vector<Arg> args;
    bool argsOk = decodeArgs(op, req.data, args);

    Reply rep;
    // Only the last message of a batch gets a reply, and only for ops that expect one; DISCONNECT
    // and STOP get none.
    rep.answer = last && !isVoidOp(op) && op != DBM_DISCONNECT && op != DBM_STOP;
    ++methods_;
    Sender from = answerSender(type, loginPid, req, args, argsOk, rep);

    // Fault rules change the answer before it is logged and sent.
    FaultEffects fx = applyFaults(op, args, rep);
    if (from.isLogin)
        from.client = admitClient(loginPid, args, rep);

    std::string refusal;
    if (from.noClient)
        refusal = "no logged-in client";
    else if (!argsOk)
        refusal = "malformed arguments";
    const Reply *sent = rep.answer && !from.noClient ? &rep : nullptr;
    writeLog(op, from.client, from.pid, &req, &args, sent, fx.applied, refusal);
    // A type that names no client gets no reply, even when a fault rule would make one.
    if (from.noClient)
        rep.answer = false;
    // The client is dropped after logging, so the log line still shows its id.
    if (from.client != nullptr && op == DBM_DISCONNECT)
        dropClient(from.client->id);

    deliver(type, from.pid, op, rep, fx);
}

Server::Sender Server::answerSender(long type, pid_t loginPid, const Request &req,
                                    const std::vector<Arg> &args, bool argsOk, Reply &rep)
{
    Sender from;
    from.pid = loginPid;
    // Under a login type, only a well-formed CONNECT reaches login. Any other op is refused and
    // never answered.
    if (loginPid >= 0) {
        if (req.header.serverOp != DBM_CONNECT) {
            // Only a login may come under a login type.
            rep.value = -1;
            errorReply(rep, -ERR_INVALIDCLIENTID, {static_cast<int32>(type - 1)});
            from.noClient = true;
        } else if (!argsOk) {
            rep.value = -1;
            errorReply(rep, -ERR_MSGOUTOFBOUNDS, {static_cast<int32>(req.data.size())});
        } else {
            from.isLogin = true;
            login(loginPid, args, rep);
        }
        return from;
    }
    // A type beyond 32 bits is no client's, whatever its low bits name.
    auto it = clients_.find(static_cast<int32>(type - 1));
    if (type <= 0 || type > 0x7fffffffL || it == clients_.end()) {
        // Not logged in (or logged out): the message type names no client.
        // The error is logged, never queued: a reply left under that type
        // would be read by the next client given the id as its own answer.
        rep.value = -1;
        errorReply(rep, -ERR_INVALIDCLIENTID, {static_cast<int32>(type - 1)});
        from.noClient = true;
        return from;
    }
    Client &c = it->second;
    from.client = &c;
    from.pid = c.pid;
    // Every message from a known client counts, malformed ones included.
    ++c.messages;
    if (!argsOk) {
        rep.value = -1;
        errorReply(rep, -ERR_MSGOUTOFBOUNDS, {static_cast<int32>(req.data.size())});
    } else if (req.header.objId != DBM_SERVER_OBJID) {
        rep.value = -1;
        errorReply(rep, ERR_INVALIDOBJECTID, {req.header.objId});
    } else {
        serve(c, req, args, rep);
    }
    return from;
}

Server::FaultEffects Server::applyFaults(int op, const std::vector<Arg> &args, Reply &rep)
{
    FaultEffects fx;
    bool dataReplaced = false;
    // Rules for the op apply in the order forOp gives. Reply, Error, LoginRefuse and ShortPart
    // overwrite earlier settings, while Notify, Delay and Pad add up.
    for (const FaultRule *r : faults_.forOp(op)) {
        fx.applied.push_back(faultName(r->kind));
        switch (r->kind) {
        case FaultKind::Reply: rep.value = r->value; break;
        case FaultKind::Error: faultError(*r, rep); break;
        case FaultKind::Data:
            // The first data rule replaces the reply's data; later ones
            // add to them.
            if (!dataReplaced) {
                rep.data = WordWriter();
                dataReplaced = true;
            }
            for (const FaultField &f : r->fields)
                putField(rep.data, f.kind == FaultField::Number ? 'L' : 'S', &f);
            break;
        case FaultKind::LoginRefuse:
            rep.value = -1;
            rep.code = ERR_INVALIDLOGIN;
            rep.fields = WordWriter();
            // The refusal names the fourth argument's text when the login sent one.
            rep.fields.putText(args.size() > 3 ? args[3].text : WText::null());
            rep.fields.putText("login refused");
            break;
        case FaultKind::Notify: fx.notify += r->value; break;
        case FaultKind::Pad:
            for (int32 i = 0; i < r->value; ++i)
                rep.data.putLong(i);
            break;
        case FaultKind::Delay: fx.delay += r->seconds; break;
        case FaultKind::Drop: fx.drop = true; break;
        case FaultKind::Die: fx.dieNow = true; break;
        case FaultKind::DieUndo: fx.dieUndo = true; break;
        case FaultKind::ShortPart: fx.shortPart = r->value; break;
        case FaultKind::MissingLast: fx.missingLast = true; break;
        }
    }
    return fx;
}

Client *Server::admitClient(pid_t loginPid, const std::vector<Arg> &args, const Reply &rep)
{
    // The client is registered only under an answer that admits it.
    int32 id = rep.value;
    // Nobody is admitted when an error code is set, the id is out of range, or the id is taken; a
    // Reply rule that set the value to an existing client's id, for example, admits no one. args
    // holds all eight entries, because a login gets here only with well-formed arguments.
    if (rep.code != 0 || id < 0 || id > MAX_CLIENT_ID || clients_.count(id) != 0)
        return nullptr;
    Client nc;
    nc.id = id;
    nc.pid = loginPid;
    nc.version = args[0].num;
    nc.uid = static_cast<uint16>(args[1].num);
    nc.gid = static_cast<uint16>(args[2].num);
    nc.program = args[3].text.chars;
    nc.args = args[4].text.chars;
    nc.node = args[5].text.chars;
    nc.tty = args[6].text;
    nc.secondary = args[7].num != 0;
    nc.loginTime = std::time(nullptr);
    nc.loginMonotonic = monotonicNow();
    nc.messages = 1;
    // nextClientId_ moves past the admitted id, so the next login is offered a larger one.
    nextClientId_ = std::max(nextClientId_, id + 1);
    return &(clients_[id] = nc);
}

void Server::deliver(long type, pid_t peer, int op, const Reply &rep, const FaultEffects &fx)
{
    // die-undo is checked first, so when both rules apply the objects are kept.
    if (fx.dieUndo)
        die(true);
    if (fx.dieNow)
        die(false);
    if (fx.delay > 0) {
        sleepFor(fx.delay);
        // A client that died meanwhile has been dropped with its parts; a
        // reply sent now would stay on the queue for good (under a login
        // type, for the next process given that pid to read).
        if (peer > 0 && !processAlive(peer))
            return;
    }
    // A stop signal, such as one during a delay, also suppresses the reply.
    if (!rep.answer || fx.drop || gStopSignal != 0)
        return;
    // Notifications go out before the reply, each as a full message. The first one that cannot be
    // sent ends delivery.
    for (int i = 0; i < fx.notify; ++i)
        if (!sendNotification(type, peer, op, i + 1, fx.notify))
            return;
    sendReply(type, peer, rep, fx.shortPart, fx.missingLast);
}

void Server::serve(Client &c, const Request &req, const std::vector<Arg> &args, Reply &rep)
{
    int op = req.header.serverOp;
    switch (op) {
    case DBM_OP_2: rep.value = 0; break;
    case DBM_SERVERINFO: serverInfo(c, args[0].num, rep); break;
    case DBM_CONNECT:
        // A second login on a logged-in type.
        rep.value = -1;
        errorReply(rep, ERR_INVALIDMSGONOBJECT, {req.header.objId, op});
        break;
    case DBM_DISCONNECT:
        // Dropped by the caller once the message is logged.
        break;
    case DBM_CLIENTS: clients(rep); break;
    case DBM_SHUTDOWN: shutdownSecondaries(args[0].text, rep); break;
    case DBM_STOP:
        stopRequested_ = true;  // no reply: the client expects none
        break;
    case DBM_CHECKPOINT: checkpoint(args[0].num, rep); break;
    case DBM_BEGINTRANS:
        // A repeated begin gets the transaction's existing stamp with ERR_INTRANS. A new
        // transaction gets a fresh stamp under the client's uid and clears prepared.
        if (c.inTrans) {
            // Already in a transaction: the client takes this as success.
            rep.code = ERR_INTRANS;
        } else {
            c.inTrans = true;
            c.prepared = false;
            c.transStamp = newStamp(c.uid);
        }
        rep.value = 0;
        rep.data.putTimeStamp(c.transStamp);
        break;
    case DBM_ENDTRANS:
        if (c.inTrans) {
            c.inTrans = c.prepared = false;
            ++transactionsEnded_;
            rep.value = 0;
        } else {
            rep.value = -1;
        }
        break;
    case DBM_ABORTTRANS:
        // The value says whether a transaction was open; either way, the client ends up outside
        // one.
        rep.value = c.inTrans ? 0 : -1;
        c.inTrans = c.prepared = false;
        break;
    case DBM_PREPARE:
        if (c.inTrans) {
            c.prepared = true;
            rep.value = 0;
        } else {
            rep.value = -1;
        }
        break;
    case DBM_SETPARAMS: setParams(args, rep); break;
    case DBM_DEBUG:
    case DBM_SHADOWDEBUG: rep.value = cfg_.debugSupport ? 0 : -1; break;
    case DBM_STATISTICS: statistics(rep); break;
    case DBM_BACKUPINFO: backupInfo(args[0].num, rep); break;
    default:
        // Unknown ops that expect a reply get an error; ops in the isVoidOp list are accepted
        // silently.
        if (!isVoidOp(op)) {
            rep.value = -1;
            errorReply(rep, ERR_INVALIDMSGONOBJECT, {req.header.objId, op});
        }
        break;
    }
}

bool Server::checkLoginPeer(pid_t pid, uint16 uid) const
{
    // The message type names a process; it must exist and belong to the
    // user the login claims, so a client cannot pose as someone else.
    struct stat st {};
    // The owner of the /proc entry is the process's user. Only its low 16 bits are compared, the
    // width of the uid a login carries. A process that has gone fails the stat.
    std::string proc = "/proc/" + std::to_string(pid);
    if (::stat(proc.c_str(), &st) < 0)
        return false;
    return static_cast<uint16>(st.st_uid & 0xffff) == uid;
}

void Server::login(pid_t pid, const std::vector<Arg> &args, Reply &rep)
{
    uint16 uid = static_cast<uint16>(args[1].num & 0xffff);
    if (!checkLoginPeer(pid, uid)) {
        rep.value = -1;
        rep.code = ERR_INVALIDLOGIN;
        rep.fields.putText(args[3].text);
        rep.fields.putText("process " + std::to_string(pid) + " is not user " +
                           std::to_string(uid));
        return;
    }
    // The id offered is the next free one. admitClient makes it the client's only if the reply
    // still holds it after the fault rules.
    rep.value = nextClientId_;
}

void Server::serverInfo(Client &c, int32 selector, Reply &rep)
{
    switch (selector) {
    case INFO_SCHEMAS: {
        const WText &list = cfg_.param(2).text;
        // The count is the number of commas plus one, so 'a,b,c' gives 3; a null list gives 0.
        int32 count =
            list.isNull()
                ? 0
                : static_cast<int32>(std::count(list.chars.begin(), list.chars.end(), ',') + 1);
        rep.value = count;
        rep.data.putText(list);
        break;
    }
    case INFO_PARAMS:
        rep.value = 0;
        // Parameters 1 to PARAM_COUNT go out in order, each as text or long by its own kind.
        for (int n = 1; n <= PARAM_COUNT; ++n) {
            const ParamValue &p = cfg_.param(n);
            if (p.isText)
                rep.data.putText(p.text);
            else
                rep.data.putLong(p.num);
        }
        break;
    case INFO_TRANSOK: rep.value = c.inTrans ? 1 : 0; break;
    default: rep.value = -1; break;
    }
}

void Server::clients(Reply &rep)
{
    // The connected time by the monotonic clock: the wall clock set back
    // since a login would make it negative.
    const double now = monotonicNow();
    std::string node = nodeName();
    int32 rows = 0;
    for (const auto &[id, c] : clients_) {
        // Minutes and seconds, with minutes held at 99: 185 s gives '03:05' and 7000 s gives
        // '99:40'.
        const long elapsed = static_cast<long>(now - c.loginMonotonic);
        char elapsedText[32];
        std::snprintf(elapsedText, sizeof elapsedText, "%02ld:%02ld", std::min(elapsed / 60, 99L),
                      elapsed % 60);
        std::string command = c.program;
        if (!c.args.empty())
            command += " " + c.args;
        // Each row has eight fields: pid, tty, elapsed time, command, node, user, login time and
        // message count. Client rows come in clients_ iteration order, followed by one row per
        // secondary.
        rep.data.putLong(static_cast<int32>(c.pid));
        rep.data.putText(c.tty);
        rep.data.putText(elapsedText);
        rep.data.putText(command);
        rep.data.putText(c.node);
        rep.data.putText(userName(c.uid));
        rep.data.putText(clockText(c.loginTime, false));
        rep.data.putLong(c.messages);
        ++rows;
    }
    // After the real clients, the server's own secondaries.
    for (const std::string &s : secondaries_) {
        // A secondary appears as the server's own process, with a null tty and zero elapsed time
        // and messages.
        rep.data.putLong(static_cast<int32>(::getpid()));
        rep.data.putText(WText::null());
        rep.data.putText("00:00");
        rep.data.putText("velserver " + cfg_.name + " secondary " + s);
        rep.data.putText(node);
        rep.data.putText(userName(::geteuid()));
        rep.data.putText(clockText(started_, false));
        rep.data.putLong(0);
        ++rows;
    }
    rep.value = rows;
}

void Server::statistics(Reply &rep)
{
    int32 open = 0;
    for (const auto &[id, c] : clients_)
        open += c.inTrans ? 1 : 0;
    // The figures are made up from the counters. With 20 methods, 2 clients of which 1 is in a
    // transaction, mlocks 100 and tcache 500: tlocks = min(4 + 5, 50) = 9, rlocks = min(3, 50) =
    // 3, accesses 200, hits 180, mcache = min(124, 500) = 124. Negative limits count as 0 in the
    // caps, and clamp holds each value at HIGH_LONG.
    auto clamp = [](int64_t v) { return static_cast<int32>(std::min<int64_t>(v, HIGH_LONG)); };
    int32 mlocks = cfg_.param(6).num;
    int32 tcache = cfg_.param(15).num;
    int64_t tlocks = std::min<int64_t>(static_cast<int64_t>(clients_.size()) * 2 + open * 5,
                                       std::max(mlocks, 0) / 2);
    int64_t rlocks = std::min<int64_t>(methods_ % 17, std::max(mlocks, 0) / 2);
    int64_t accesses = methods_ * 10;
    int64_t hits = methods_ * 9;
    int64_t mcache = std::min<int64_t>(64 + methods_ * 3, std::max(tcache, 0));

    rep.value = 0;
    rep.data.putTime(serverClock());
    rep.data.putLong(clamp(transactionsEnded_));  // trans
    rep.data.putLong(clamp(methods_));            // methods
    rep.data.putLong(open);                       // transact
    rep.data.putLong(clamp(tlocks));
    rep.data.putLong(clamp(rlocks));
    rep.data.putLong(mlocks);
    rep.data.putLong(clamp(mcache));
    rep.data.putLong(tcache);
    rep.data.putLong(clamp(accesses));
    rep.data.putLong(clamp(hits));
}

void Server::backupInfo(int32 selector, Reply &rep)
{
    // Other selectors get -1 and no data.
    if (selector != BKINFO_JOURNAL && selector != BKINFO_ALL) {
        rep.value = -1;
        return;
    }
    rep.value = 0;
    // Bit 1 is set when parameter 17 is non-zero, bit 2 when parameter 19 is.
    int32 required = (cfg_.param(17).num != 0 ? 1 : 0) | (cfg_.param(19).num != 0 ? 2 : 0);
    rep.data.putLong(cfg_.serverId);
    rep.data.putLong(required);
    if (selector == BKINFO_ALL) {
        // Each database directory is followed by its regular files and a null, and a further null
        // ends the directory list.
        for (const std::string &dir : cfg_.dbaseDirs) {
            rep.data.putText(dir);
            for (const std::string &f : listFiles(dir))
                rep.data.putText(f);
            rep.data.putText(WText::null());
        }
        rep.data.putText(WText::null());
        // The two further files: the state file by directory and name, the
        // description file by its complete name.
        std::size_t slash = cfg_.stateFile.rfind('/');
        rep.data.putText(slash == std::string::npos ? "." : cfg_.stateFile.substr(0, slash));
        rep.data.putText(slash == std::string::npos ? cfg_.stateFile
                                                    : cfg_.stateFile.substr(slash + 1));
        rep.data.putText(WText::null());
        rep.data.putText(WText::highValue());
        rep.data.putText(cfg_.filePath);
        rep.data.putText(WText::null());
    }
    // Without a journal, the high value goes where the directory would be.
    if (journal_) {
        rep.data.putText(journal_->dir());
        rep.data.putText(JOURNAL_PATTERN);
        rep.data.putText(WText::null());
    } else {
        rep.data.putText(WText::highValue());
        if (selector == BKINFO_ALL) {
            // The full form reads a pattern and an end mark after any
            // directory that is not null.
            rep.data.putText(JOURNAL_PATTERN);
            rep.data.putText(WText::null());
        }
    }
}

void Server::checkpoint(int32 flags, Reply &rep)
{
    lastCheckpointFlags_ = flags;
    // The count is a 32-bit field of the state file: at its end it stays
    // there, as the statistics counters do, rather than overflow.
    if (checkpoints_ < INT32_MAX)
        ++checkpoints_;
    // Every checkpoint saves a version; the oldest one goes.
    if (!versions_.empty()) {
        versions_.erase(versions_.begin());
        versions_.push_back(newStamp(static_cast<uint16>(::geteuid() & 0xffff)));
    }
    // A failed rotation is only printed; the checkpoint still counts and succeeds.
    if (journal_ && cfg_.rotateOnCheckpoint) {
        std::string error;
        if (!journal_->rotate(error))
            std::fprintf(stderr, "velserver: %s\n", error.c_str());
    }
    // The stop reason is still -1 because the server is still running; the file now holds the new
    // count, versions and journal position.
    writeState(-1);
    rep.value = cfg_.checkpointBits;
}

void Server::setParams(const std::vector<Arg> &args, Reply &rep)
{
    // Counts and times cannot be negative, and the checkpoint bounds must
    // stay in order; the server keeps its values when they do not.
    for (std::size_t i = 0; i < SETTABLE_PARAMS.size(); ++i) {
        // Every argument is checked before any is stored, so a refused call changes nothing.
        // args[1] must not exceed args[2]; 10 and 5, for example, is refused.
        if (args[i].kind == Arg::Long && args[i].num < 0) {
            rep.value = -1;
            return;
        }
    }
    if (args[1].num > args[2].num) {
        rep.value = -1;
        return;
    }
    for (std::size_t i = 0; i < SETTABLE_PARAMS.size(); ++i) {
        // Parameters 17 to 20 are stored as 0 or 1, so 5 becomes 1.
        ParamValue &p = cfg_.param(SETTABLE_PARAMS[i]);
        if (p.isText)
            p.text = args[i].text;
        else if (SETTABLE_PARAMS[i] >= 17 && SETTABLE_PARAMS[i] <= 20)
            p.num = args[i].num != 0 ? 1 : 0;
        else
            p.num = args[i].num;
    }
    rep.value = 0;
}

void Server::shutdownSecondaries(const WText &name, Reply &rep)
{
    // A null name removes every secondary and returns how many there were. A name removes the
    // first match, or gives -1 when there is none.
    if (name.isNull()) {
        rep.value = static_cast<int32>(secondaries_.size());
        secondaries_.clear();
        return;
    }
    auto it = std::find(secondaries_.begin(), secondaries_.end(), name.chars);
    if (it == secondaries_.end()) {
        rep.value = -1;
        return;
    }
    secondaries_.erase(it);
    rep.value = 0;
}

// ---------------------------------------------------------------------------
// Sending

bool Server::sendText(int queue, long type, pid_t peer, const unsigned char *text, std::size_t n)
{
    // The deadline is per call, so each part of a reply gets its own 30 seconds. A blocked msgsnd
    // is interrupted by the 100 ms timer, and that is when the stop signal, the reader's liveness
    // and the deadline are checked.
    double deadline = monotonicNow() + PEER_DEADLINE;
    for (;;) {
        int err = ipc_.send(queue, type, text, n);
        if (err == 0)
            return true;
        if (err != EINTR && err != EAGAIN) {
            std::fprintf(stderr, "velserver: send to client type %ld failed: %s\n", type,
                         std::strerror(err));
            return false;
        }
        // The queue is full: wait while the reader can still read.
        if (gStopSignal != 0 || (peer > 0 && !processAlive(peer)) || monotonicNow() > deadline) {
            std::fprintf(stderr, "velserver: reply to client type %ld abandoned\n", type);
            // Purging the type on 'r' removes the parts of this reply that are still queued.
            ipc_.purge(QUEUE_R, type);
            return false;
        }
    }
}

bool Server::sendReply(long type, pid_t peer, const Reply &rep, int shortPart, bool missingLast)
{
    // The fields come before the data in a single word stream, which is then cut into parts.
    std::vector<unsigned char> payload = rep.fields.bytes();
    payload.insert(payload.end(), rep.data.bytes().begin(), rep.data.bytes().end());
    std::size_t words = payload.size() / 4;

    // Part sizes in words: full parts of 253, the rest last.
    std::vector<std::size_t> sizes;
    std::size_t left = words;
    // For example, 600 words give parts of 253, 253 and 94, and 0 words give one empty part.
    // shortPart 10 with 600 words gives 10, 253, 253 and 84; shortPart 10 with 5 words gives 5,
    // then an empty last part.
    if (shortPart >= 0) {
        std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(shortPart), left);
        sizes.push_back(k);
        left -= k;
        if (left == 0)
            sizes.push_back(0);  // the announced part that ends the reply
    }
    while (left > 0 || sizes.empty()) {
        std::size_t k = std::min<std::size_t>(left, PART_WORDS);
        sizes.push_back(k);
        left -= k;
    }
    std::size_t sent = sizes.size();
    // missingLast holds back the final part, while every part sent keeps the more flag, even in a
    // one-part reply. The client then waits for a part that never comes.
    if (missingLast && sent > 1)
        --sent;

    unsigned char text[MAX_TEXT_BYTES];
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sent; ++i) {
        bool more = i + 1 < sizes.size() || missingLast;
        MsgHeader h;
        // The reply header reuses the request layout: the object id word holds the reply value,
        // and the op word holds the error code cut to 16 bits.
        h.objId = rep.value;
        h.serverOp = static_cast<int16>(rep.code);
        h.lengthFlags = static_cast<uint16>(sizes[i] | (more ? MSG_CONT : 0));
        storeHeader(h, text);
        if (sizes[i] > 0)
            std::memcpy(text + TEXT_HEADER_BYTES, payload.data() + offset, sizes[i] * 4);
        offset += sizes[i] * 4;
        if (!sendText(QUEUE_R, type, peer, text, TEXT_HEADER_BYTES + sizes[i] * 4))
            return false;
    }
    return true;
}

bool Server::sendNotification(long type, pid_t peer, int op, int index, int count)
{
    Reply n;
    n.value = 0;
    n.code = ERR_PENDLOCKNOTIF;
    n.fields.putText("velserver");
    // One notification reads 'op N'; several read 'op N (i/count)', such as 'op 7 (2/3)'.
    n.fields.putText(count == 1 ? "op " + std::to_string(op)
                                : "op " + std::to_string(op) + " (" + std::to_string(index) + "/" +
                                      std::to_string(count) + ")");
    return sendReply(type, peer, n, -1, false);
}

void Server::sleepFor(double seconds)
{
    // The timer's signal ends each nanosleep early, so tick keeps running during a delay and a
    // stop signal cuts the delay short.
    double until = monotonicNow() + seconds;
    for (;;) {
        double left = until - monotonicNow();
        if (left <= 0 || gStopSignal != 0)
            return;
        struct timespec ts {};
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        ::nanosleep(&ts, nullptr);
        tick();
    }
}

void Server::die(bool keepObjects)
{
    // _exit skips destructors and stdio flushing, so the log and stdout are flushed by hand first.
    // Exit status 4 keeps the objects; status 3 removes them first.
    if (log_ != nullptr)
        std::fflush(log_);
    std::fflush(stdout);
    if (keepObjects) {
        // Semaphore 0 falls through SEM_UNDO when the process ends; the
        // queues stay for the next server to clear away.
        ::_exit(4);
    }
    ipc_.remove();
    ::_exit(3);
}

// ---------------------------------------------------------------------------
// Log

void Server::writeLog(int op, const Client *c, pid_t pid, const Request *req,
                      const std::vector<Arg> *args, const Reply *rep,
                      const std::vector<std::string> &faults, const std::string &malformed)
{
    if (log_ == nullptr)
        return;
    // Each call writes one JSON object per line. op, client and pid are null when unknown, parts
    // appears only for split requests, and reply only for an answer meant to go out. Each line is
    // flushed, so a die or a kill loses none.
    std::string line = "{\"op\":";
    line += op >= 0 ? std::to_string(op) : "null";
    line += ",\"client\":";
    line += c != nullptr ? std::to_string(c->id) : "null";
    line += ",\"pid\":";
    line += pid > 0 ? std::to_string(pid) : "null";
    if (req != nullptr) {
        line += ",\"obj\":" + std::to_string(req->header.objId);
        if (req->parts > 1)
            line += ",\"parts\":" + std::to_string(req->parts);
    }
    line += ",\"args\":[";
    if (args != nullptr) {
        for (std::size_t i = 0; i < args->size(); ++i) {
            if (i > 0)
                line += ',';
            jsonArg(line, (*args)[i]);
        }
    }
    line += ']';
    if (rep != nullptr) {
        line += ",\"reply\":" + std::to_string(rep->value);
        if (rep->code != 0)
            line += ",\"error\":" + std::to_string(rep->code);
    }
    if (!faults.empty()) {
        line += ",\"faults\":[";
        for (std::size_t i = 0; i < faults.size(); ++i) {
            if (i > 0)
                line += ',';
            jsonText(line, faults[i]);
        }
        line += ']';
    }
    if (!malformed.empty()) {
        line += ",\"malformed\":";
        jsonText(line, malformed);
    }
    line += "}\n";
    std::fputs(line.c_str(), log_);
    std::fflush(log_);
}

}  // namespace kv::velserver
