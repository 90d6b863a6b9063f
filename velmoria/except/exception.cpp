// exception.cpp
//    The server errors' fields, texts, prototype table and current error.
#include "velmoria/except/exception.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/conn/connection.h"

namespace kv {

std::array<Exception *, Exception::N_CODES> Exception::table_{};
Exception *Exception::last_ = nullptr;

void Exception::raise() const
{
    // The text may hold a server's words: it is reported as it stands.
    fatalError(message());
    // fatalError stops the process; should a handler return, stop anyway.
    std::abort();
}

void Exception::init(bool prototypes)
{
    if (last_ != nullptr)
        return;
    last_ = new Exception(0);
    table_[0] = new Exception(0);
    if (!prototypes)
        return;
#define KV_MAKE_PROTOTYPE(CODE, CLASS, BASE, KEY, KINDS, FORM) table_[CODE] = new CLASS();
    KV_SERVER_ERRORS(KV_MAKE_PROTOTYPE)
#undef KV_MAKE_PROTOTYPE
}

Exception *Exception::getException(unsigned short code)
{
    if (code >= N_CODES)
        return nullptr;
    return table_[code];
}

Exception *Exception::last()
{
    KV_ASSERT(last_ != (0));
    return last_;
}

Exception *Exception::last(const Exception &e)
{
    KV_ASSERT(last_ != (0));
    Exception *c = e.clone();
    delete last_;
    last_ = c;
    return last_;
}

void Exception::clear()
{
    if (last_ == nullptr)
        return;
    delete last_;
    last_ = nullptr;
    for (auto &p : table_) {
        if (p == nullptr)
            break;
        delete p;
        p = nullptr;
    }
    for (auto &p : table_)
        p = nullptr;
}

// ---- fields and texts -------------------------------------------------------

int FieldException::nFields() const noexcept { return static_cast<int>(std::strlen(kinds_)); }

void FieldException::fill(Connection *c)
{
    for (int i = 0; kinds_[i] != '\0'; ++i) {
        Field &f = f_[static_cast<std::size_t>(i)];
        switch (kinds_[i]) {
        case 'L': *c >> f.l; break;
        case 'S': *c >> f.s; break;
        case 'T': *c >> f.t; break;
        default: break;  // kept locally, never on the wire
        }
    }
}

void FieldException::send(Connection *c) const
{
    for (int i = 0; kinds_[i] != '\0'; ++i) {
        const Field &f = f_[static_cast<std::size_t>(i)];
        switch (kinds_[i]) {
        case 'L': *c << f.l; break;
        case 'S': *c << f.s; break;
        case 'T': *c << f.t; break;
        default: break;
        }
    }
}

namespace {

// The one way a field becomes text, whatever its kind: the high value is
// named, the null is empty.  A server may send either in any field, and the
// C-text form of the high value is not a pointer to read.
std::string shown(const String &s)
{
    if (s.isHigh())
        return "(high value)";
    if (s.isNull())
        return std::string();
    return std::string(toCharPtr(s), static_cast<std::size_t>(s.length()));
}

std::string shown(char kind, const FieldException::Field &f)
{
    switch (kind) {
    case 'L': {
        char buf[32];
        return LToStr(f.l, buf, sizeof buf);
    }
    case 'T':
        if (f.t.isHigh())
            return "(high value)";
        if (f.t.isNull())
            return std::string();
        return shown(toString(f.t, 6));
    default: return shown(f.s);
    }
}

}  // namespace

String FieldException::message() const
{
    const std::string k = shown(libMsg(key_));
    const auto fieldText = [&](int i) { return shown(kinds_[i], f_[static_cast<std::size_t>(i)]); };
    std::string out;
    switch (form_) {
    case Form::A: out = k + " " + fieldText(0); break;
    case Form::A2: out = k + " " + fieldText(0) + " " + fieldText(1); break;
    case Form::B: out = k + ": " + fieldText(0); break;
    case Form::P: out = k + "(" + fieldText(0) + ")"; break;
    case Form::P2: out = k + "(" + fieldText(0) + ", " + fieldText(1) + ")"; break;
    case Form::K: out = k; break;
    case Form::X: {
        const std::string t = shown(f_[0].s);
        out = t.empty() ? k : t;
        break;
    }
    case Form::O:
    case Form::F: {
        // The key text is the format; every field, server text included, is
        // only ever an argument, and every one, numbers too, is given as its
        // shown text (%s) so that a null or high number reads as such.
        std::array<std::string, MAX_FIELDS> texts;
        std::array<FmtArg, MAX_FIELDS> args;
        const int n = nFields();
        for (int i = 0; i < n; ++i) {
            texts[static_cast<std::size_t>(i)] = fieldText(i);
            if (form_ == Form::O && texts[0].empty())
                texts[0] = shown(libMsg("UNKNOWNM"));
            args[static_cast<std::size_t>(i)] = FmtArg(texts[static_cast<std::size_t>(i)].c_str());
        }
        vformat(out, k.c_str(), std::span<const FmtArg>(args.data(), static_cast<std::size_t>(n)));
        break;
    }
    }
    return String(out.c_str(), static_cast<int32>(std::min<std::size_t>(out.size(), 65535)));
}

ModLocked::ModLocked(const Locked &l) : ModLocked() { setFields(l.owner()); }

}  // namespace kv
