// instring.cpp
//    InputString.
#include "local/osfile/instring.h"

#include <cstring>

namespace kv {

InputString::InputString(const char *text) : InputStream(0)
{
    if (text != nullptr && !isHighCharPtr(text))
        use(text);
}

InputString::InputString(const String &s) : InputStream(0), text_(s.isHigh() ? String() : s)
{
    if (!text_.isNull())
        use(toCharPtr(text_), static_cast<size_t>(text_.length()));
}

InputString::InputString(char **lines) : InputStream(0), lines_(lines)
{
    if (lines_ == nullptr)
        return;
    // A null first entry is an empty text: the stream is at its end.
    if (lines_[0] == nullptr)
        return;
    if (use(lines_[0]))
        index_ = 1;
}

InputString::~InputString() = default;

bool InputString::use(const char *text) { return use(text, std::strlen(text)); }

bool InputString::use(const char *text, size_t len)
{
    if (len > INT16_MAX) {
        state_ |= STREAM_ERROR;
        cnt_ = 0;
        return false;
    }
    buf_ = cur_ = const_cast<char *>(text);  // read only: ownBuf_ stays false
    cnt_ = static_cast<int16>(len);
    return true;
}

int InputString::fill()
{
    if ((state_ & STREAM_ERROR) != 0)
        return 0;
    if (lines_ != nullptr && index_ != 0) {
        char *line = lines_[index_];
        if (line == nullptr) {
            index_ = 0;
        } else {
            ++index_;
            if (!use(line))
                return 0;
        }
        return '\n';  // the end of the previous line
    }
    state_ |= STREAM_EOF;
    return 0;
}

}  // namespace kv
