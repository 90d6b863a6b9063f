// environ.cpp
//    Environment reader with built-in defaults and the missing-variable hook.
#include "kfound/misc/environ.h"

#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <memory>

#include "kfound/basic/report.h"
#include "kfound/msgtable/msgfile.h"
#include "kvprefix.h"

namespace kv {

// PATH has no empty entry: an empty entry would mean the current directory,
// and a program must never run something from wherever it was started unless
// the user's own PATH asks for that.  KALVIRE is where the suite was
// configured to be installed (/usr/kalvire unless the build chose otherwise).
const DefaultEnvEntry DefaultEnv[] = {
    {"PATH", "/bin:" KV_INSTALL_PREFIX "/bin"},
    {"KALVIRE", KV_INSTALL_PREFIX},
    {"TOLL_MARSH", "/usr/local/toll-marsh"},
    {"LANGUAGE", "english"},
    {"MAXFILES", "16"},
    {nullptr, nullptr},
};

namespace {
ReadEnvHandler renv_handler = renv_default;
}

const char *readEnvVar(const char *name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    if (const char *value = std::getenv(name))
        return value;
    for (const DefaultEnvEntry *e = DefaultEnv; e->name != nullptr; ++e)
        if (std::strcmp(e->name, name) == 0)
            return e->value;
    return nullptr;
}

void putEnvVar(const char *text)
{
    if (text == nullptr || *text == '\0')
        return;
    // putenv keeps the pointer itself, so the copy must outlive every later
    // lookup: the copies stay in a list that is never destroyed (not even at
    // exit, when destructors of other statics may still read the environment).
    static auto *kept = new std::forward_list<std::unique_ptr<char[]>>;
    size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    putenv(copy.get());
    kept->push_front(std::move(copy));
}

const char *def_ReadEnv(const char *name, const char *file, int line)
{
    const char *value = readEnvVar(name);
    if (value == nullptr && renv_handler != nullptr)
        renv_handler(name, file, line);
    return value;
}

ReadEnvHandler SetReadEnvHandler(ReadEnvHandler handler)
{
    ReadEnvHandler old = renv_handler;
    renv_handler = handler;
    return old;
}

void renv_default(const char *name, const char *file, int line)
{
    Error(GnErrmsg("NOENV"), file ? file : "", line, name ? name : "");
}

}  // namespace kv
