// control.cpp
//    Requests of the control socket.
#include "peers/wm/control.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "peers/wm/charset.h"

namespace kv::velwm {

namespace {

// After pending lines are taken out, leftover input longer than this is thrown away, partial line
// and all, so a client that never sends a newline cannot grow its buffer without bound.
constexpr size_t LINE_MAX_BYTES = 8192;
// Connections beyond this many open clients are accepted and closed at once, so the peer sees end
// of file.
constexpr size_t CLIENTS_MAX = 16;

}  // namespace

// Seconds on the monotonic clock, so wait deadlines are not moved by changes of the wall clock.
double monotonicSeconds()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The socket file is removed only when a listening descriptor was opened.
Control::~Control()
{
    for (Client &c : clients_)
        ::close(c.fd);
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(path_.c_str());
    }
}

bool Control::listen(const std::string &path, std::string &error)
{
    struct sockaddr_un sa {};
    // The path and its terminating NUL must fit in sun_path, so a path exactly as long as sun_path
    // is refused.
    if (path.size() >= sizeof sa.sun_path) {
        error = "control socket path too long: " + path;
        return false;
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so accept4 and read in handle never stall the main loop; close-on-exec keeps
    // the descriptor out of child processes.
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 ||
        ::listen(listen_, 8) < 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

// Adds the listening socket (when open) and every client, all for readability; the caller polls
// them and passes the same vector to handle.
void Control::addFds(std::vector<pollfd> &fds) const
{
    if (listen_ >= 0)
        fds.push_back({listen_, POLLIN, 0});
    for (const Client &c : clients_)
        fds.push_back({c.fd, POLLIN, 0});
}

// Writes until the whole text is out. EINTR retries at once; EAGAIN waits up to one second for
// room and retries, so a client that stops reading holds up the caller. Any other error, or a
// zero-byte write, drops the rest of the reply without a word.
void Control::send(Client &c, const std::string &text)
{
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(c.fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {c.fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void Control::handle(const std::vector<pollfd> &fds)
{
    for (const pollfd &p : fds) {
        if (p.revents == 0)
            continue;
        if (p.fd == listen_) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0 && clients_.size() < CLIENTS_MAX)
                clients_.push_back({fd, {}, 0, 0, {}});
            else if (fd >= 0)
                ::close(fd);
            continue;
        }
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client &c = clients_[i];
            if (c.fd != p.fd)
                continue;
            char buf[1024];
            ssize_t n = ::read(c.fd, buf, sizeof buf);
            // End of file or a real error closes the client, while EINTR and EAGAIN keep it. The
            // break is needed because erasing shifts the vector, so i no longer names this client.
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
                ::close(c.fd);
                clients_.erase(clients_.begin() + static_cast<long>(i));
                break;
            }
            if (n > 0)
                c.in.append(buf, static_cast<size_t>(n));
            size_t nl;
            // Lines are taken only while nothing waits, so requests sent after idle or wait stay
            // buffered and are answered in order once the waiting one is done.
            while (c.waiting == 0 && (nl = c.in.find('\n')) != std::string::npos) {
                std::string line = c.in.substr(0, nl);
                c.in.erase(0, nl + 1);
                request(c, line);
            }
            if (c.in.size() > LINE_MAX_BYTES)
                c.in.clear();
            break;
        }
    }
    // Runs after every pass, so a wait whose condition already holds, or was just made true by
    // typed keys, is answered without waiting for the next poll wakeup.
    check();
}

void Control::check()
{
    const double now = monotonicSeconds();
    for (Client &c : clients_) {
        // The requests after an answered one are taken here in turn, not by
        // recursion: a client may send any number that are answered at once.
        while (c.waiting != 0) {
            // Stops at a client whose condition is still false and whose deadline has not passed.
            if (!answerWaiting(c, now))
                break;
            size_t nl;
            // Taking lines may start a new wait, which the outer loop then tries at once.
            while (c.waiting == 0 && (nl = c.in.find('\n')) != std::string::npos) {
                std::string line = c.in.substr(0, nl);
                c.in.erase(0, nl + 1);
                request(c, line);
            }
        }
    }
}

bool Control::answerWaiting(Client &c, double now)
{
    std::string answer;
    // A met condition wins over the deadline: a wait checked after its time, whose text is now
    // visible, still answers ok.
    if (c.waiting == 'i' && server_.idle()) {
        answer = "ok\n.\n";
    } else if (c.waiting == 'w') {
        const std::vector<Cell> cells = screen_.compose();
        // The first row from the top that contains the text is reported; later rows are not
        // searched.
        for (int r = 0; r < screen_.rows() && answer.empty(); ++r) {
            const std::string row = Screen::rowText(cells, screen_.cols(), r);
            const size_t at = row.find(c.text);
            if (at != std::string::npos) {
                // The column counts characters, not UTF-8 bytes.
                int col = 0;
                // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. For
                // example, the row "é ab" with text "ab" finds it at byte 3 but column 2.
                for (size_t k = 0; k < at; ++k)
                    if ((static_cast<unsigned char>(row[k]) & 0xC0) != 0x80)
                        ++col;
                answer = "ok " + std::to_string(r) + " " + std::to_string(col) + "\n.\n";
            }
        }
    }
    if (answer.empty() && now >= c.deadline)
        answer = "timeout\n.\n";
    if (answer.empty())
        return false;
    c.waiting = 0;
    send(c, answer);
    return true;
}

// Answers one request line, whose first word picks the request. The screen is composed once up
// front, whatever the request. Every reply ends with a "." line except idle and wait, which send
// nothing here.
void Control::request(Client &c, const std::string &line)
{
    std::istringstream words(line);
    std::string op;
    words >> op;
    std::string out;
    const std::vector<Cell> cells = screen_.compose();
    const int rows = screen_.rows(), cols = screen_.cols();
    auto rowOk = [&](long r) { return r >= 0 && r < rows; };
    if (op == "screen") {
        for (int r = 0; r < rows; ++r)
            out += Screen::rowText(cells, cols, r) + "\n";
    } else if (op == "row") {
        // r starts at -1, so a request with no number is refused by rowOk.
        long r = -1;
        words >> r;
        out = rowOk(r) ? Screen::rowText(cells, cols, static_cast<int>(r)) + "\n"
                       : "error: no such row\n";
    } else if (op == "attrs") {
        long r = -1;
        words >> r;
        if (rowOk(r)) {
            // One decimal attribute per column, separated by spaces; the cell at (r, col) is found
            // at r * cols + col.
            for (int col = 0; col < cols; ++col)
                out += (col ? " " : "") +
                       std::to_string(cells[static_cast<size_t>(r * cols + col)].attr);
            out += "\n";
        } else {
            out = "error: no such row\n";
        }
    } else if (op == "cell") {
        long r = -1, col = -1;
        words >> r >> col;
        if (rowOk(r) && col >= 0 && col < cols) {
            const Cell &cell = cells[static_cast<size_t>(r * cols + col)];
            out = std::to_string(cell.ch) + " " + std::to_string(cell.attr) + "\n";
        } else {
            out = "error: no such cell\n";
        }
    } else if (op == "cursor") {
        int r = 0, col = 0;
        bool vis = false;
        server_.cursor(r, col, vis);
        out = std::to_string(r) + " " + std::to_string(col) + " " + (vis ? "1" : "0") + "\n";
    } else if (op == "key") {
        std::string w;
        bool bad = false;
        std::vector<uint8_t> keys;
        while (words >> w) {
            char *end = nullptr;
            // Base 0 accepts decimal, 0x hex and leading-0 octal, so 132, 0x84 and 0204 are the
            // same key. One bad word refuses the whole request, and nothing is typed.
            long v = std::strtol(w.c_str(), &end, 0);
            if (end == nullptr || *end != '\0' || v < 0 || v > 255)
                bad = true;
            else
                keys.push_back(static_cast<uint8_t>(v));
        }
        if (bad) {
            out = "error: a key is a number 0-255\n";
        } else {
            for (uint8_t k : keys)
                server_.keyTyped(k);
            out = "ok\n";
        }
    } else if (op == "text") {
        // Everything after the first space is typed byte by byte, further spaces included. Bytes
        // are not translated, so a UTF-8 character arrives as several keys.
        const size_t sp = line.find(' ');
        if (sp != std::string::npos)
            for (size_t k = sp + 1; k < line.size(); ++k)
                server_.keyTyped(static_cast<uint8_t>(line[k]));
        out = "ok\n";
    } else if (op == "idle" || op == "wait") {
        long ms = 5000;
        if (op == "idle") {
            words >> ms;
        } else {
            words >> ms;
            std::getline(words, c.text);
            if (!c.text.empty() && c.text[0] == ' ')
                c.text.erase(0, 1);
        }
        // Timeouts that are not positive or exceed ten minutes fall back to 5000 ms. For "wait
        // 2000 Main menu", c.text is "Main menu" and the deadline is two seconds away.
        if (ms <= 0 || ms > 600000)
            ms = 5000;
        c.waiting = op == "idle" ? 'i' : 'w';
        c.deadline = monotonicSeconds() + static_cast<double>(ms) / 1000.0;
        // Answered by check(), which the caller runs next.
        return;
    } else if (op == "procs") {
        for (const std::string &l : server_.processLines())
            out += l + "\n";
    } else if (op == "windows") {
        // One line per window, in stack order: id, owner, parent, row, col, height, width, border,
        // attr, label.
        for (int id : screen_.stack()) {
            const WmWindow *w = screen_.find(id);
            int r = 0, col = 0;
            screen_.origin(*w, r, col);
            out += std::to_string(w->id) + " " + std::to_string(w->owner) + " " +
                   std::to_string(w->parent) + " " + std::to_string(r) + " " + std::to_string(col) +
                   " " + std::to_string(w->height) + " " + std::to_string(w->width) + " " +
                   std::to_string(w->border) + " " + std::to_string(w->attr) + " " + w->label +
                   "\n";
        }
    } else if (op == "log") {
        for (const std::string &l : server_.takeLog())
            out += l + "\n";
    } else if (op == "pid") {
        out = std::to_string(::getpid()) + "\n";
    } else if (op == "quit") {
        // Only records the request; the main loop reads it through quitAsked.
        quit_ = true;
        out = "ok\n";
    } else {
        out = "error: unknown request " + op + "\n";
    }
    send(c, out + ".\n");
}

}  // namespace kv::velwm
