// environ.h
//    The one reader of environment variables in the foundation library, with
//    the built-in defaults every program relies on when a variable is unset.
//
// Every environment read of the suite goes through readEnvVar so that the
// defaults below apply the same way everywhere; code that cannot go on
// without a variable uses def_ReadEnv (or requireEnvVar), which hands the
// failure to one replaceable handler.
#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace kv {

// A variable that a caller needs but that has no value (and no default):
// (variable name, source file, line).  The default handler is a fatal report.
using ReadEnvHandler = void (*)(const char *name, const char *file, int line);

// Built-in defaults, used only when a variable is absent from the
// environment (a variable set to the empty text stays empty).  The table ends
// with a null name.
struct DefaultEnvEntry {
    const char *name;
    const char *value;
};
extern const DefaultEnvEntry DefaultEnv[];

// The variable's value, its built-in default when unset, or null.  The
// result is the environment's own text (or a static default), not a copy: it
// stays valid until the variable is changed.
const char *readEnvVar(const char *name);

// Adds NAME=VALUE to the process environment.  The text is copied and the
// copy is kept for the life of the process (the environment points into it).
// An empty or null text does nothing.
void putEnvVar(const char *text);

// readEnvVar, and when that gives null, the installed handler with the
// caller's file and line.  Returns null when the handler returns.
const char *def_ReadEnv(const char *name, const char *file, int line);

// def_ReadEnv with the caller's own source position.
#if defined(__cpp_lib_source_location)
inline const char *requireEnvVar(const char *name,
                                 std::source_location at = std::source_location::current())
{
    return def_ReadEnv(name, at.file_name(), static_cast<int>(at.line()));
}
#else
// Standard libraries without source_location (libstdc++ 12 under clang 14):
// the compiler built-ins give the same caller position as default arguments.
inline const char *requireEnvVar(const char *name, const char *file = __builtin_FILE(),
                                 int line = __builtin_LINE())
{
    return def_ReadEnv(name, file, line);
}
#endif

// Installs the missing-variable handler (null: none) and returns the old one.
ReadEnvHandler SetReadEnvHandler(ReadEnvHandler handler);

// The initial handler: a fatal report naming the file, line and variable.
void renv_default(const char *name, const char *file, int line);

}  // namespace kv
