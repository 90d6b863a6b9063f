// velpack.cpp
//    Compresses standard input to standard output in the block-sorting
//    format of the front-end message connection, or with -d expands it, so
//    the format can be checked and fuzzed from outside the programs.
//
//    usage: velpack [-d] [-m BYTES]
//
//    -d          expand instead of compressing
//    -m BYTES    with -d: refuse to restore more than BYTES (default
//                268435456); a damaged stream can claim any size
//
// Exit status 0 on success, 1 on a damaged stream, a refused size, a read
// or write failure or a wrong command line, each with a message that names
// the program and the reason.  A damaged stream leaves no output: with -d
// into a regular file written at its end (or appended to) the blocks are
// written as they are restored and the file is cut back to where it was,
// also when the write fails half way, the file size limit is reached or the
// input file shrinks under it; into a pipe or terminal the output is held
// until the whole stream restored.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmoria/compress/blockcodec.h"

namespace {

constexpr const char *PROG = "velpack";
constexpr long long DEFAULT_MAX = 256LL << 20;

int usage()
{
    std::fprintf(stderr, "usage: %s [-d] [-m BYTES]  < input > output\n", PROG);
    return 1;
}

int fail(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", PROG, what.c_str());
    return 1;
}

// A malloc'd block that the codec may grow and move; freed at the end.
struct Block {
    char *data = nullptr;
    int32_t size = 0;  // bytes valid
    int32_t capacity = 0;
    ~Block() { std::free(data); }
};

// All of standard input, read straight into one block: sized from the
// file when standard input is one, grown by half otherwise.  False on a
// read error, more than 2 GiB or no memory.
bool readAll(Block &in, std::string &why)
{
    struct stat st {};
    int64_t want = 65536;
    if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        want = std::min<int64_t>(int64_t(st.st_size) + 1, INT32_MAX);
    for (;;) {
        if (in.size == in.capacity) {
            if (in.capacity == INT32_MAX) {
                char probe;
                ssize_t n;
                while ((n = ::read(0, &probe, 1)) < 0 && errno == EINTR) {}
                if (n == 0)
                    return true;
                why = n < 0 ? std::string("cannot read standard input: ") + std::strerror(errno)
                            : "standard input is larger than 2 GiB";
                return false;
            }
            const int64_t grown = in.capacity == 0
                                      ? want
                                      : std::min<int64_t>(int64_t(in.capacity) * 3 / 2, INT32_MAX);
            char *moved = static_cast<char *>(std::realloc(in.data, static_cast<size_t>(grown)));
            if (moved == nullptr) {
                why = "out of memory";
                return false;
            }
            in.data = moved;
            in.capacity = static_cast<int32_t>(grown);
        }
        const ssize_t n = ::read(0, in.data + in.size, static_cast<size_t>(in.capacity - in.size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        in.size += static_cast<int32_t>(n);
    }
}

// Where standard output's file is cut back to when the expansion fails
// while its blocks go straight into it; -1 when nothing is to be cut.
std::atomic<off_t> cutBackAt{-1};
static_assert(std::atomic<off_t>::is_always_lock_free, "read by a signal handler");

// A file that shrinks under the mapping cannot be read on; the process
// ends with a message instead of the signal, and like any other failure
// leaves none of the blocks it restored.  The cut comes first: with 2>&1 the
// message goes after what was kept.
void onBusError(int)
{
    const off_t at = cutBackAt.load();
    if (at >= 0 && ::ftruncate(1, at) == 0)
        ::lseek(1, at, SEEK_SET);
    static const char text[] = "velpack: standard input: the file shrank while it was read\n";
    const ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
    ::_exit(1);
}

// Standard input in memory: a regular file is mapped from its offset to
// its end (its pages are not copied, and the offset moves to the end as a
// read would move it); anything else is read into a block.
class Input {
public:
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input()
    {
        if (map_ != nullptr)
            ::munmap(map_, mapLength_);
    }

    bool load(std::string &why)
    {
        struct stat st {};
        const off_t at = ::lseek(0, 0, SEEK_CUR);
        if (at >= 0 && ::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > at) {
            if (st.st_size - at > INT32_MAX) {
                why = "standard input is larger than 2 GiB";
                return false;
            }
            void *map =
                ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, 0, 0);
            if (map != MAP_FAILED) {
                struct sigaction sa {};
                sa.sa_handler = onBusError;
                sigemptyset(&sa.sa_mask);
                ::sigaction(SIGBUS, &sa, nullptr);
                map_ = map;
                mapLength_ = static_cast<size_t>(st.st_size);
                data_ = static_cast<const char *>(map) + at;
                size_ = static_cast<int32_t>(st.st_size - at);
                ::lseek(0, st.st_size, SEEK_SET);
                return true;
            }
        }
        if (!readAll(block_, why))
            return false;
        data_ = block_.data;
        size_ = block_.size;
        return true;
    }
    const char *data() const { return data_; }
    int32_t size() const { return size_; }

private:
    Block block_;
    void *map_ = nullptr;
    size_t mapLength_ = 0;
    const char *data_ = nullptr;
    int32_t size_ = 0;
};

bool writeAll(const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(1, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Where the output begins when standard output is a regular file written at
// its end: its offset there, its size in append mode (whose offset is not
// where the writes go); else -1.
off_t outputStart()
{
    struct stat st {};
    if (::fstat(1, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int flags = ::fcntl(1, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) != 0)
        return st.st_size;
    const off_t at = ::lseek(1, 0, SEEK_CUR);
    return at == st.st_size ? at : -1;
}

bool isNullDevice()
{
    struct stat out {};
    struct stat null {};
    return ::fstat(1, &out) == 0 && S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
}

// Standard output as the drain of a streaming expansion.
struct Drain {
    int error = 0;  // errno of a failed write

    static bool write(void *context, const char *data, int32_t n)
    {
        auto *self = static_cast<Drain *>(context);
        errno = 0;
        if (writeAll(data, static_cast<size_t>(n)))
            return true;
        self->error = errno != 0 ? errno : EIO;
        return false;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // Beyond the file-size limit a write fails like one to a full disk, and
    // the output is cut back, instead of the signal ending the process with
    // half of it left.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    bool expanding = false;
    long long maxOut = DEFAULT_MAX;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-d") {
            expanding = true;
        } else if (a == "-m" && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            maxOut = std::strtoll(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || maxOut < 0 || maxOut > INT32_MAX)
                return fail(std::string("invalid size \"") + argv[i] +
                            "\" (0 to 2147483647 bytes)");
        } else {
            return usage();
        }
    }

    Input in;
    std::string why;
    if (!in.load(why))
        return fail(why);

    Block out;
    out.capacity = 65536;
    out.data = static_cast<char *>(std::malloc(static_cast<size_t>(out.capacity)));
    if (out.data == nullptr)
        return fail("out of memory");
    int32_t len = out.capacity;
    int status = 0;
    if (expanding) {
        // A damaged stream writes nothing.  Into a regular file, written at
        // its end, each block goes out as soon as it is restored and a
        // damaged stream cuts the file back to where it was; into the null
        // device nothing can be seen anyway.  Anywhere else the whole
        // output is held until the stream proved sound.
        const off_t at = outputStart();
        const bool intoFile = at >= 0;
        const bool streaming = intoFile || isNullDevice();
        Drain drain;
        kv::X_Stream stream(out.capacity, out.data, 0);
        if (intoFile)
            cutBackAt.store(at);
        const int32_t res =
            kv::expandTo(in.data(), in.size(), stream, 2, static_cast<int32_t>(maxOut),
                         streaming ? &Drain::write : nullptr, &drain);
        cutBackAt.store(-1);
        out.data = stream.block();
        len = streaming ? 0 : stream.length();
        // A write that failed half way (a full disk) leaves no part either.
        // The offset goes back with the end: what is written next through
        // the same open file (this message with 2>&1, the next command's
        // output) must not land behind a hole of zero bytes.
        if (res != kv::XP_OK && intoFile &&
            (::ftruncate(1, at) != 0 || ::lseek(1, at, SEEK_SET) != at))
            std::fprintf(stderr, "%s: cannot cut standard output back: %s\n", PROG,
                         std::strerror(errno));
        if (drain.error != 0) {
            errno = drain.error;
            status = fail(std::string("cannot write standard output: ") + std::strerror(errno));
        } else if (res != kv::XP_OK) {
            std::string text = kv::expand_err(res);
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            text =
                "standard input: damaged stream: " + text + " (code " + std::to_string(res) + ")";
            if (res == kv::XP_TOOLONG)
                text += ", or it restores more than " + std::to_string(maxOut) + " bytes (see -m)";
            status = fail(text);
        }
    } else if (kv::reduce(in.data(), in.size(), &out.data, &len, 2) < 0) {
        status = fail("out of memory");
    }
    if (status == 0 && !writeAll(out.data, static_cast<size_t>(len)))
        status = fail(std::string("cannot write standard output: ") + std::strerror(errno));
    return status;
}
