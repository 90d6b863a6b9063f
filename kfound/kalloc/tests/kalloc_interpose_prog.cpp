// kalloc_interpose_prog.cpp
//    Runs the C library and the C++ run time on the checking allocator and
//    proves that their blocks come from it and go back to it.  Any foreign
//    pointer reaching our free() would abort with its message; any block of
//    ours freed elsewhere would not be ours any more.  Prints one line per
//    step; exits 1 at the first step that fails.

#include "kfound/kalloc/kalloc.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void step(bool ok, const char *what)
{
    if (!ok) {
        std::printf("%s FAILED\n", what);
        std::exit(1);
    }
    std::printf("%s ok\n", what);
    std::fflush(stdout);
}

}  // namespace

int main()
{
    char *dup = strdup("a text the C library copies");
    step(kv::kalloc_owns(dup) && std::strcmp(dup, "a text the C library copies") == 0, "strdup");
    std::free(dup);

    std::ostringstream os;
    for (int i = 0; i < 2000; ++i) {
        os << "line " << i << '\n';
    }
    std::string all = os.str();
    std::cerr << "";  // the standard streams are set up and used
    step(kv::kalloc_owns(all.data()) && all.size() > 10000, "iostreams");

    const passwd *pw = getpwuid(getuid());
    std::string name = pw != nullptr ? pw->pw_name : "";
    pw = getpwuid(0);  // a second look-up reuses and frees the first one's memory
    step(pw != nullptr && !name.empty(), "getpwuid");

    struct alignas(128) Wide {
        char bytes[300];
    };
    auto *wide = new Wide;
    const bool wideOk = reinterpret_cast<std::uintptr_t>(wide) % 128 == 0 && kv::kalloc_owns(wide);
    delete wide;
    auto *plain = new std::string(100, 'x');
    const bool plainOk = kv::kalloc_owns(plain) && kv::kalloc_owns(plain->data());
    delete plain;
    step(wideOk && plainOk, "aligned new");

    // A stdio stream's buffer and getline's growing line.
    char path[] = "/tmp/kalloc_interposeXXXXXX";
    const int fd = mkstemp(path);
    FILE *f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    bool stdioOk = f != nullptr && std::fputs(std::string(5000, 'y').c_str(), f) >= 0 &&
                   std::fputc('\n', f) != EOF && std::fseek(f, 0, SEEK_SET) == 0;
    char *line = nullptr;
    std::size_t cap = 0;
    stdioOk = stdioOk && getline(&line, &cap, f) == 5001 && kv::kalloc_owns(line);
    std::free(line);
    if (f != nullptr) {
        std::fclose(f);
    }
    unlink(path);
    step(stdioOk, "stdio");
    return 0;
}
