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
// the program and the reason.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// All of standard input; false on a read error or more than 2 GiB.
bool readAll(std::string &data, std::string &why)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (data.size() + static_cast<size_t>(n) > INT32_MAX) {
            why = "standard input is larger than 2 GiB";
            return false;
        }
        data.append(buf, static_cast<size_t>(n));
    }
}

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

}  // namespace

int main(int argc, char **argv)
{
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
                return fail(std::string("invalid size \"") + argv[i] + "\" (0 to 2147483647 bytes)");
        } else {
            return usage();
        }
    }

    std::string in;
    std::string why;
    if (!readAll(in, why))
        return fail(why);

    int32_t len = 65536;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
    if (out == nullptr)
        return fail("out of memory");
    int status = 0;
    if (expanding) {
        const int32_t res = kv::expand(in.data(), static_cast<int32_t>(in.size()), &out, &len, 2,
                                       static_cast<int32_t>(maxOut));
        if (res != kv::XP_OK) {
            std::string text = kv::expand_err(res);
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            text = "standard input: damaged stream: " + text + " (code " + std::to_string(res) + ")";
            if (res == kv::XP_TOOLONG)
                text += ", or it restores more than " + std::to_string(maxOut) + " bytes (see -m)";
            status = fail(text);
        }
    } else if (kv::reduce(in.data(), static_cast<int32_t>(in.size()), &out, &len, 2) < 0) {
        status = fail("out of memory");
    }
    if (status == 0 && !writeAll(out, static_cast<size_t>(len)))
        status = fail(std::string("cannot write standard output: ") + std::strerror(errno));
    std::free(out);
    return status;
}
