// option.cpp
//    Text, number and flag options.
#include "kfound/oparser/option.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "kfound/oparser/oreport.h"

namespace kv {

// ---- Option -------------------------------------------------------------

Option::Option(int16 letter, const String &name, const String &desc)
    : letter_(letter), name_(name), desc_(desc)
{}

// The letter is the first character of the name, read as unsigned so that a byte above 127 gives a
// positive letter rather than a negative one.
Option::Option(const String &name, const String &desc)
    : Option(static_cast<int16>(static_cast<unsigned char>(name[0])), name, desc)
{}

Option::~Option() = default;

void Option::setValue(bool, const char *) {}

String Option::description() const
{
    // A description not starting with '[' is shown as written; a bracketed one names a key of the
    // program's message file.
    if (desc_[0] != '[')
        return desc_;
    // "[KEY]" or "[KEY<tab>default]": the text between the first and the
    // last character, split at its first tab.
    String inner(desc_(1, desc_.length() - 2));
    // For "[USE\tread this]" the inner text is "USE\tread this", the tab sits at 3, and the
    // look-up is key "USE" with default "read this"; without a tab, only the key is passed.
    int32 tab = inner.index('\t');
    if (tab < 0)
        return oparser::appText(inner);
    return oparser::appText(String(inner(0, tab)), String(inner(tab + 1)));
}

// ---- StrOption ----------------------------------------------------------

int32 StrOption::dummyVal = 0;

StrOption::StrOption(String *var, const String &name, const String &desc, const String &def,
                     const String &allowed)
    : Option(name, desc), var_(var), index_(&dummyVal), allowed_(allowed)
{
    init(def);
}

StrOption::StrOption(String *var, const String &name, int16 letter, const String &desc,
                     const String &def, const String &allowed)
    : Option(letter, name, desc), var_(var), index_(&dummyVal), allowed_(allowed)
{
    init(def);
}

StrOption::StrOption(String *var, int32 *index, const String &name, const String &desc,
                     const String &def, const String &allowed)
    : Option(name, desc), var_(var), index_(index ? index : &dummyVal), allowed_(allowed)
{
    init(def);
}

StrOption::StrOption(String *var, int32 *index, const String &name, int16 letter,
                     const String &desc, const String &def, const String &allowed)
    : Option(letter, name, desc), var_(var), index_(index ? index : &dummyVal), allowed_(allowed)
{
    init(def);
}

// The default goes into the variable, and its place in the allowed list goes into the index.
// index_ points at dummyVal when the caller gave none, so this write always has a target.
void StrOption::init(const String &def)
{
    *var_ = def;
    *index_ = findVal(def);
}

// A null value or a null allowed list matches nothing and gives -1.
int32 StrOption::findVal(const String &value) const
{
    if (!value || !allowed_)
        return -1;
    // Two passes over the tab-separated list: a value typed in full must win
    // over an earlier allowed value that merely begins with it.
    for (int pass = 0; pass < 2; ++pass) {
        int32 pos = 0;
        for (int32 n = 0;; ++n) {
            int32 end = allowed_.index(VAL_SEPARATOR, pos);
            // A negative end means this is the last candidate, which runs to the end of the list.
            String candidate(allowed_(pos, end < 0 ? SubString::TO_END : end - pos));
            if (pass == 0 ? candidate == value : candidate.startsWith(value))
                return n;
            if (end < 0)
                break;
            pos = end + 1;
        }
    }
    return -1;
}

void StrOption::setValue(bool, const char *value)
{
    String v(value);
    // Without an allowed list any text is accepted, and the index stays -1.
    if (allowed_.isNull()) {
        *var_ = v;
        *index_ = -1;
        return;
    }
    // The index is written before the check, so a refused value leaves it at -1 while the variable
    // keeps its old text.
    int32 n = findVal(v);
    *index_ = n;
    if (n < 0) {
        invalidOptionValue(value, sequence());
        return;
    }
    *var_ = String(allowed_.field(n, "\t"));
}

// ---- NumOption ----------------------------------------------------------

NumOption::NumOption(int32 *var, const String &name, const String &desc, int32 def, int32 min,
                     int32 max)
    : Option(name, desc), var_(var), min_(min), max_(max)
{
    *var_ = def;
}

NumOption::NumOption(int32 *var, const String &name, int16 letter, const String &desc, int32 def,
                     int32 min, int32 max)
    : Option(letter, name, desc), var_(var), min_(min), max_(max)
{
    *var_ = def;
}

namespace {

// The whole word as a signed decimal number in 32 bits.  White space, a
// plus sign, trailing characters and overflow are all refused: a mistyped
// number must not quietly become 0 or wrap into range.
bool parseDecimal(const char *text, int32 &out)
{
    if (text == nullptr)
        return false;
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        ++p;
    // At least one digit must follow the optional minus, so "", "-" and "+5" are refused here.
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        // The bound is one above INT32_MAX so that "-2147483648" can pass. Checking on every digit
        // also keeps v far from overflowing long long; "2147483648" is refused below.
        if (v > static_cast<long long>(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32>(v);
    return true;
}

}  // namespace

void NumOption::setValue(bool, const char *value)
{
    int32 n = 0;
    if (!parseDecimal(value, n)) {
        invalidOptionValue(value, sequence());
        return;
    }
    // A well-formed number outside [min, max] is only a warning: the variable keeps its current
    // value, which the warning reports as the default.
    if (n < min_ || n > max_) {
        String text = "Option '";
        text += sequence();
        text += "' not between allowed range (";
        text += std::to_string(min_).c_str();
        text += " - ";
        text += std::to_string(max_).c_str();
        text += "),\nassuming default (";
        text += std::to_string(*var_).c_str();
        text += ")";
        oparser::warn(text);
        return;
    }
    *var_ = n;
}

// ---- BoolOption ---------------------------------------------------------

BoolOption::BoolOption(bool *var, const String &name, const String &desc, bool def)
    : Option(name, desc), var_(var)
{
    *var_ = def;
}

BoolOption::BoolOption(bool *var, const String &name, int16 letter, const String &desc, bool def)
    : Option(letter, name, desc), var_(var)
{
    *var_ = def;
}

// Any flag sets the variable true, and "--no-NAME" sets it false.
void BoolOption::setValue(bool negate, const char *) { *var_ = !negate; }

void invalidOptionValue(const char *value, const String &name)
{
    String text(value);
    text += " argument not valid for ";
    text += name;
    text += " option.";
    oparser::fatal(text);
}

}  // namespace kv
