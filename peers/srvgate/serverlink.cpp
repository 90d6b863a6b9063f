// serverlink.cpp
//    Description file, request parts and reply parts of the same-host side.
#include "peers/srvgate/serverlink.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/msg.h>
#include <sys/time.h>

#include "kfound/misc/smallfile.h"

namespace kv::srvgate {

namespace {

// Strips spaces, tabs and carriage returns from both ends; a string made only of these gives the
// empty string, which the description parser treats as a blank line.
std::string trim(const std::string &s)
{
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

volatile std::sig_atomic_t ticks = 0;
// The handler only counts; what matters is that its arrival makes the blocked msgrcv in receive
// return EINTR, so receive can check the server and run the caller's tick.
void onTick(int) { ticks = ticks + 1; }

// An interval timer whose SIGALRM only interrupts the blocked receive.
class TickTimer {
public:
    // The first expiry and the interval are both ms; for example 1500 gives 1 s and 500000 µs. A
    // value of 0 would arm nothing, so no tick would ever come.
    explicit TickTimer(int ms)
    {
        struct sigaction sa {};
        sa.sa_handler = onTick;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: msgrcv must return EINTR
        sigaction(SIGALRM, &sa, &old_);
        itimerval it{};
        it.it_interval.tv_sec = ms / 1000;
        it.it_interval.tv_usec = (ms % 1000) * 1000;
        it.it_value = it.it_interval;
        setitimer(ITIMER_REAL, &it, nullptr);
    }
    // Disarms the timer before restoring the old handler, so a late SIGALRM cannot reach a
    // restored default disposition, which would end the process.
    ~TickTimer()
    {
        itimerval it{};
        setitimer(ITIMER_REAL, &it, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    // Not copyable, so exactly one object restores old_.
    TickTimer(const TickTimer &) = delete;
    TickTimer &operator=(const TickTimer &) = delete;

private:
    // The SIGALRM disposition that was in place before construction.
    struct sigaction old_ {};
};

// Writes the 8-byte part header in this host's order: objId, op cut to 16 bits, then lengthFlags.
// receive reads back the same layout; msgType is left out because it travels as the queue
// message's type word.
void putHeader8(unsigned char *p, const Header &h)
{
    uint16 op = static_cast<uint16>(h.op);
    std::memcpy(p, &h.objId, 4);
    std::memcpy(p + 4, &op, 2);
    std::memcpy(p + 6, &h.lengthFlags, 2);
}

}  // namespace

// The first line whose tab-separated key is serverid, in any case, decides the result: a bad value
// there fails even if a later line has a good one. Lines without a tab, and lines beginning with
// '#' in the first column, are skipped.
bool readServerId(const std::string &velmoria, const std::string &name, int32 &id, std::string &why)
{
    std::string path = velmoria + "/servers/" + name + ".sv";
    std::string text;
    switch (readSmallFile(path.c_str(), text)) {
    case SmallFile::ok: break;
    case SmallFile::cannotOpen: why = "server " + name + " has no description here"; return false;
    case SmallFile::notRegular:
        why = "server " + name + ": its description is not a regular file";
        return false;
    case SmallFile::tooLarge:
        why = "server " + name + ": its description is larger than " +
              std::to_string(SMALL_FILE_MAX) + " bytes";
        return false;
    case SmallFile::readError:
        why = "server " + name + ": its description cannot be read";
        return false;
    }
    std::istringstream f(text);
    std::string line;
    while (std::getline(f, line)) {
        if (line.size() > 2047)
            line.resize(2047);
        if (line.empty() || line[0] == '#' || trim(line).empty())
            continue;
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, tab));
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key != "serverid")
            continue;
        // The value is the text after the last tab, so "ServerId\t\t42" gives "42".
        std::string value = trim(line.substr(line.rfind('\t') + 1));
        char *end = nullptr;
        errno = 0;
        // Base 0 accepts hexadecimal with 0x and octal with a leading 0, so "010" reads as 8.
        long long v = std::strtoll(value.c_str(), &end, 0);
        // The empty check is needed because strtoll on "" returns 0 with end at the terminator.
        // The range allows both signed and unsigned 32-bit forms.
        if (value.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) {
            why = "server " + name + ": ServerId " + value + " is not a number";
            return false;
        }
        // Going through uint32 maps 0x80000000 to 0xffffffff onto negative ids; for example
        // 4294967295 becomes -1.
        id = static_cast<int32>(static_cast<uint32>(v));
        return true;
    }
    why = "server " + name + ": no ServerId in its description";
    return false;
}

bool ServerLink::open(int32 serverId, const std::string &name, std::string &why)
{
    // Cleared first, so a failed reopen leaves the link closed.
    open_ = false;
    name_ = name;
    switch (link_.open(serverId)) {
    case IpcLink::Setup::ok: break;
    case IpcLink::Setup::noObject:
    case IpcLink::Setup::notRunning: why = "server " + name + " does not run"; return false;
    case IpcLink::Setup::noKeys: why = "server " + name + " has no usable ServerId"; return false;
    case IpcLink::Setup::failed:
        why = std::string("server ") + name + ": " + link_.failedCall() +
              " failed: " + std::strerror(link_.failedErrno());
        return false;
    }
    // Failures while relaying are srvgate's to report (to its client), never
    // fatal inside the library.
    link_.setPolicy(false, String(name.c_str()));
    open_ = true;
    return true;
}

// Small messages share one queue message. The first message in a part uses the 8-byte header after
// buf[0]; each later one adds a 12-byte header, counted as 3 words of the room. Example: 100 words
// first (words=100), then 50 words (100+53=153 ≤ 253, so it joins), then 101 words (153+104 > 253,
// so the part is flushed and the message starts a new one).
bool ServerLink::send(const std::vector<Message> &batch, int32 type)
{
    if (!open_)
        return false;
    // One queue message: the type word, then at most 1020 bytes of text.
    int32 buf[IPC_BUFBYTES / 4];
    unsigned char *text = reinterpret_cast<unsigned char *>(buf) + 4;
    std::size_t used = 0;  // text bytes in buf
    int32 words = 0;       // of the 253-word room
    bool firstMore = false;
    // An empty buffer counts as sent. used and words are reset even when sendPart fails.
    auto flush = [&]() {
        bool ok = used == 0 || link_.sendPart(buf, static_cast<int32>(used), firstMore);
        used = 0;
        words = 0;
        return ok;
    };
    buf[0] = type;
    for (const Message &m : batch) {
        const std::size_t n = m.data.size() / 4;
        Header h = m.h;
        h.msgType = type;
        // used > 0: a message never starts an empty part here; the first one in a part goes
        // through the loop below with the shorter header.
        if (used > 0 && words + 3 + n <= static_cast<std::size_t>(PART_WORDS)) {
            std::memcpy(text + used, &type, 4);
            h.lengthFlags = static_cast<uint16>(n);
            putHeader8(text + used + 4, h);
            if (n > 0)
                std::memcpy(text + used + 12, m.data.data(), 4 * n);
            used += 12 + 4 * n;
            words += static_cast<int32>(3 + n);
            continue;
        }
        if (!flush())
            return false;
        // A message that fills more than one part goes alone, in full parts.
        std::size_t done = 0;
        // do-while, so a message with no data still goes out as one part holding only its header.
        do {
            // Example n=600: parts of 253 and 253 words with MSG_CONT, each flushed at once, then
            // 94 words left in buf. For n ≤ 253 the single part stays in buf, so later messages
            // may join it.
            std::size_t k = std::min<std::size_t>(PART_WORDS, n - done);
            bool more = done + k < n;
            h.lengthFlags = static_cast<uint16>(k | (more ? MSG_CONT : 0));
            putHeader8(text, h);
            if (k > 0)
                std::memcpy(text + 8, m.data.data() + 4 * done, 4 * k);
            used = 8 + 4 * k;
            words = static_cast<int32>(k);
            firstMore = more;
            done += k;
            if (more && !flush())
                return false;
        } while (done < n);
        firstMore = false;
        // Nothing may follow the last part of a split message in its part.
        if (n > static_cast<std::size_t>(PART_WORDS) && !flush())
            return false;
    }
    // Sends whatever is left; an empty batch sends nothing and returns true.
    return flush();
}

// Reads parts of exactly this type from queue 'r', so replies to other types stay queued. It stops
// at the first part without MSG_CONT. The timer lives for the whole wait and is undone on every
// return.
ServerLink::Got ServerLink::receive(int32 type, Header &h, std::vector<unsigned char> &data,
                                    int tickMs, const std::function<bool()> &tick, std::string &why)
{
    data.clear();
    if (!open_) {
        why = "server " + name_ + " is not open";
        return Got::lost;
    }
    // This is the layout msgrcv expects: a long type, then the text. Its size argument counts the
    // text only.
    struct {
        long mtype;
        unsigned char text[IPC_TEXTBYTES];
    } f;
    TickTimer timer(tickMs);
    bool first = true;
    for (;;) {
        ssize_t n = ::msgrcv(link_.queueId('r'), &f, sizeof f.text, type, 0);
        if (n < 0) {
            int e = errno;
            if (e == EINTR) {
                if (!runs()) {
                    why = "server " + name_ + " stopped";
                    return Got::lost;
                }
                if (!tick())
                    return Got::gaveUp;
                continue;
            }
            // Without MSG_NOERROR, msgrcv fails with E2BIG instead of cutting a message that is
            // longer than the buffer.
            if (e == E2BIG) {
                why = "server " + name_ + " sent a part longer than 1020 bytes";
                return Got::malformed;
            }
            why = "server " + name_ + " went away (" + std::strerror(e) + ")";
            return Got::lost;
        }
        if (n < 8) {
            why = "server " + name_ + " sent a part shorter than its header";
            return Got::malformed;
        }
        Header ph;
        uint16 op;
        std::memcpy(&ph.objId, f.text, 4);
        std::memcpy(&op, f.text + 4, 2);
        std::memcpy(&ph.lengthFlags, f.text + 6, 2);
        ph.op = static_cast<int16>(op);
        std::size_t words = static_cast<std::size_t>(ph.words());
        if (8 + 4 * words > static_cast<std::size_t>(n)) {
            why = "server " + name_ + " sent a part shorter than its length";
            return Got::malformed;
        }
        // The total is checked before appending, so data never grows beyond MAX_REPLY_WORDS (1<<20
        // words).
        if (data.size() / 4 + words > MAX_REPLY_WORDS) {
            why = "server " + name_ + " sent a reply larger than srvgate relays";
            return Got::malformed;
        }
        // The header comes from the first part; the op and objId of later parts are not compared
        // with it.
        if (first) {
            h = ph;
            first = false;
        }
        data.insert(data.end(), f.text + 8, f.text + 8 + 4 * words);
        if (!ph.more())
            break;
    }
    // Zeroed so that the caller takes the reply's length from data.size().
    h.msgType = 0;
    h.lengthFlags = 0;
    return Got::reply;
}

}  // namespace kv::srvgate
