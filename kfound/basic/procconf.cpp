// procconf.cpp
//    startUp, the process record, start-up flags, environment file and
//    argument file.
#include "kfound/basic/procconf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kfound/basic/daemon.h"
#include "kfound/basic/kvctype.h"
#include "kfound/basic/report.h"
#include "kfound/basic/sighand.h"
#include "kfound/expr/format.h"
#include "kfound/misc/banner.h"
#include "kfound/misc/internat.h"
#include "kfound/misc/smallfile.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

ProcessConfig *record = nullptr;  // created by startUp, never freed

// An environment file ignored while the start-up flags were read, before
// the message tables and the report handlers existed: the message key, the
// file and its line (0: the whole file).  Reported as warnings once start-up
// can report.
struct EnvProblem {
    std::string key;
    std::string file;
    int line = 0;
};
std::vector<EnvProblem> envProblems;

// Longest environment-file line, after "$NAME" expansion, and longest name.
constexpr size_t ENV_LINE_MAX = 2047;
constexpr size_t ENV_NAME_MAX = 31;

// An argument file is a handful of words; anything larger is refused rather
// than read into memory whole.
constexpr off_t ARG_FILE_MAX = SMALL_FILE_MAX;

// system:program-version -> record fields.
void splitStartUpName(ProcessConfig &pc, const std::string &full)
{
    std::string program = full;
    size_t colon = full.find(':');
    if (colon != std::string::npos) {
        size_t end = full.find(':', colon + 1);
        std::string second =
            full.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
        if (!second.empty()) {
            program = second;
            pc.sysName = String(full.substr(0, colon).c_str());
        }
    }
    size_t slash = program.rfind('/');
    if (slash != std::string::npos)
        program.erase(0, slash + 1);
    size_t dash = program.rfind('-');
    if (dash != std::string::npos && isDigit(program.c_str()[dash + 1])) {
        pc.version = String(program.c_str() + dash + 1);
        program.erase(dash);
    }
    pc.name = String(program.c_str());
}

// Removes n words after the program name, moving the rest and the
// terminating null down.
void dropWords(int &argc, char **argv, int n)
{
    for (int i = 1; i + n <= argc; ++i)
        argv[i] = argv[i + n];
    argc -= n;
}

// Leading "!" words: permission letters, monitor mode, environment file and
// terminal type.  Only words at the front are flags.
void applyStartUpFlags(ProcessConfig &pc, int &argc, char **argv)
{
    while (argc > 1 && argv[1] != nullptr && argv[1][0] == '!') {
        int consumed = 1;
        for (const char *p = argv[1] + 1; *p != '\0'; ++p) {
            const char letter = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
            if (letter == 'E' || letter == 'T') {
                // The value is the rest of the word, else the next word.  A
                // trailing E or T with no word after it does nothing.
                const char *value = nullptr;
                if (p[1] != '\0') {
                    value = p + 1;
                } else if (argc > 2 && argv[2] != nullptr) {
                    value = argv[2];
                    consumed = 2;
                }
                if (value != nullptr) {
                    if (letter == 'E')
                        setEnvironment(value);
                    else
                        pc.termType = String(value);
                }
                break;
            }
            switch (letter) {
            case 'A':
            case 'I': pc.addPerm = false; break;
            case 'D': pc.delPerm = false; break;
            case 'U': pc.updatePerm = false; break;
            case 'M': pc.monitor = true; break;
            default: break;
            }
        }
        dropWords(argc, argv, consumed);
    }
}

// The texts one environment file handed to putenv, by variable name.
using EnvCopies = std::unordered_map<std::string, char *>;

void addEnvLine(const std::string &line, EnvCopies &mine)
{
    // putenv of a text without "=" would remove a variable instead of
    // setting one; such a line is not an assignment and is skipped.
    if (line.empty() || line[0] == '#')
        return;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
        return;
    char *copy = strdup(line.c_str());  // the environment keeps the copy
    if (copy == nullptr)
        return;
    if (putenv(copy) != 0) {
        std::free(copy);
        return;
    }
    // A second assignment in the same file replaced the first copy in the
    // environment; nothing outside this file's reading has seen that copy
    // (a "$NAME" reference copies the value), so it can go.
    char *&slot = mine[line.substr(0, eq)];
    std::free(slot);
    slot = copy;
}

// A descriptor 0, 1 or 2 that the caller closed ("<&-", ">&-") would be
// taken by the next file the program opens - a message file, a lock file,
// a journal - which would then be read as the input or written with the
// reports.  Each closed one is held by /dev/null opened the other way round,
// so that it still fails as a closed one does: reading descriptor 0, or
// writing 1 or 2, gives EBADF.  Children inherit it in the same state.
void holdClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Every lower descriptor is open by now, so this one is the lowest
        // free and open() gives it.
        (void)::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    }
}

}  // namespace

ProcessConfig *_processConfigIfAny() { return record; }

ProcessConfig &_processConfig()
{
    if (record == nullptr) {
        static const char msg[] = "startUp function must be called.\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(1);
    }
    return *record;
}

int setEnvironment(const char *file)
{
    if (file == nullptr || *file == '\0')
        file = "/etc/vel.env";
    std::string text;
    switch (readSmallFile(file, text)) {
    case SmallFile::ok: break;
    case SmallFile::cannotOpen: return -1;  // no environment file is no error
    case SmallFile::notRegular: envProblems.push_back({"ENVNOTREGULAR", file, 0}); return -1;
    case SmallFile::tooLarge: envProblems.push_back({"ENVTOOLARGE", file, 0}); return -1;
    case SmallFile::readError: envProblems.push_back({"ENVREADERR", file, 0}); return -1;
    }
    // A NUL byte would end the text putenv sees: "A\0=1" would be the name
    // "A" without "=", which removes the variable.  Such a file is refused
    // before any of it is applied.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        const int line =
            1 + static_cast<int>(std::count(text.begin(),
                                            text.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
        envProblems.push_back({"ENVNULBYTE", file, line});
        return -1;
    }

    EnvCopies mine;
    int result = 0;
    std::string line;
    size_t at = 0;
    const auto next = [&]() -> int {
        return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
    };
    bool atEnd = false;
    while (!atEnd) {
        int c = next();
        if (c == EOF)
            break;
        if (c == '\n') {
            addEnvLine(line, mine);
            line.clear();
            continue;
        }
        if (c != '$') {
            line += static_cast<char>(c);
        } else {
            // The name runs to ":", "/", newline or end of file, and stops
            // after ENV_NAME_MAX characters (the rest is ordinary text).
            std::string name;
            int end = 0;
            while (name.size() < ENV_NAME_MAX) {
                end = next();
                if (end == EOF || end == ':' || end == '/' || end == '\n')
                    break;
                name += static_cast<char>(end);
                end = 0;
            }
            const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
            if (value != nullptr)
                line.append(value, strnlen(value, ENV_LINE_MAX + 1));
            if (end == ':' || end == '/')
                line += static_cast<char>(end);
            if (end == EOF)
                atEnd = true;
            if (end == '\n' && line.size() <= ENV_LINE_MAX) {
                addEnvLine(line, mine);
                line.clear();
            }
        }
        if (line.size() > ENV_LINE_MAX) {
            result = -1;
            line.clear();
            break;
        }
    }
    addEnvLine(line, mine);
    // The copies stay for the life of the process, reachable, like those of
    // putEnvVar: a later file may replace them while a caller still holds
    // what readEnvVar gave it.
    static auto *kept = new std::vector<char *>;
    for (const auto &entry : mine)
        kept->push_back(entry.second);
    return result;
}

std::vector<char *> &argv()
{
    static auto *vector = new std::vector<char *>();
    return *vector;
}

char *findNext(char *text, char *&word)
{
    char *p = text;
    while (*p != '\0' && isSpace(*p))
        ++p;
    if (*p == '\0') {
        word = nullptr;
        return p;
    }
    if (*p == '"') {
        word = p + 1;
        char *close = std::strchr(word, '"');
        if (close == nullptr)
            return word + std::strlen(word);
        *close = '\0';
        return close + 1;
    }
    word = p;
    while (*p != '\0' && !isSpace(*p))
        ++p;
    if (*p == '\0')
        return p;
    *p = '\0';
    return p + 1;
}

// The argument file's text, held for the life of the process: the vector
// points into it, and it stays reachable even when the file has no words.
char *argFileText = nullptr;

void readArgs(const String &file, const char *program, int &argc, char **&argv)
{
    const char *path = toCharPtr(file);
    std::string content;
    switch (readSmallFile(path, content, static_cast<size_t>(ARG_FILE_MAX))) {
    case SmallFile::ok: break;
    case SmallFile::notRegular: error(libMsg("ARGFNOTREGULAR"), path); return;
    case SmallFile::tooLarge:
        error(libMsg("ARGFTOOLARGE"), path, static_cast<int32>(ARG_FILE_MAX));
        return;
    default: error(libMsg("CANTOPENARGF"), path); return;
    }
    // A NUL byte would silently end a word and drop the rest of the file.
    if (const size_t nul = content.find('\0'); nul != std::string::npos) {
        const int32 line =
            1 + static_cast<int32>(std::count(
                    content.begin(), content.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
        error(libMsg("ARGFNULBYTE"), path, line);
        return;
    }
    // The text stays allocated: the vector points into it for the life of
    // the process.
    const size_t size = content.size();
    char *text = new char[size + 1];
    std::memcpy(text, content.data(), size);
    text[size] = '\0';
    argFileText = text;

    std::vector<char *> &words = kv::argv();
    words.clear();
    words.push_back(const_cast<char *>(program));
    char *word = nullptr;
    for (char *p = findNext(text, word); word != nullptr; p = findNext(p, word))
        words.push_back(word);
    argc = static_cast<int>(words.size());
    words.push_back(nullptr);
    argv = words.data();
}

void startUp(const String &name, int &argc, char **&argv)
{
    if (record != nullptr)
        return;
    holdClosedStandardDescriptors();
    recordInheritedDescriptors();
    LibVar1.foo();
    record = new ProcessConfig();
    ProcessConfig &pc = *record;
    _initInternalConfig();
    splitStartUpName(pc, toCharPtr(name));
    setupOutOfMemory();
    pc.addPerm = pc.delPerm = pc.updatePerm = true;

    pc.programWord = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    applyStartUpFlags(pc, argc, argv);

    // After the flags, so that an environment file given with E can set the
    // variables the message-file search reads.
    _initMsgTables(pc.name, pc.version);

    pc.argc = argc;
    pc.argv = argv;
    pc.initTime = time(nullptr);
    if (isatty(0)) {
        const char *tty = ttyname(0);
        if (tty != nullptr)
            pc.ttyName = String(tty);
    }
    pc.pid = getpid();
    pc.uid = geteuid();
    pc.gid = getegid();

    _initHandlers();
    // An environment file that could not be used is ignored, as a missing
    // one is; unlike a missing one it was meant to be read, so the user is
    // told.  Only now is there a handler to tell it.
    for (const EnvProblem &p : std::exchange(envProblems, {})) {
        const int32 where =
            p.line > 0 ? static_cast<int32>(p.line) : static_cast<int32>(SMALL_FILE_MAX);
        warning(libMsg(p.key.c_str()), String(p.file.c_str()), where);
    }
    setupSignals();

    if (pc.argc > 1 && pc.argv[1] != nullptr && pc.argv[1][0] == '@')
        readArgs(String(pc.argv[1] + 1), pc.argv[0], pc.argc, pc.argv);

    argc = pc.argc;
    argv = pc.argv;
    _loadConfig();
}

String argVal(int32 n)
{
    ProcessConfig &pc = _processConfig();
    if (n < 0 || n >= pc.argc)
        return String();
    return String(pc.argv[n]);
}

void setArgs(int argc, char **argv)
{
    ProcessConfig &pc = _processConfig();
    pc.argc = argc;
    pc.argv = argv;
}

void *appConnection()
{
    void *conn = _processConfig().appConn;
    KV_ASSERT(conn != nullptr);
    return conn;
}

}  // namespace kv

extern "C" int BrantleClient() { return kv::brantleClient() ? 1 : 0; }
