// instring.h
//    InputString: input from text in memory, a single text or a vector of
//    lines.
//
// The stream never writes into the text it reads (unget keeps its byte
// aside).  The byte count of a stream is 16 bits: a text or line longer than
// 32767 characters is refused with the error bit, never read wrapped.
#pragma once

#include <cstddef>

#include "local/osfile/stream.h"

namespace kv {

class InputString : public InputStream {
public:
    // The caller's text, which must outlive the stream.
    explicit InputString(const char *text);
    // A copy of s (the high value reads as empty).
    explicit InputString(const String &s);
    // The texts of a null-terminated vector, each followed by "\n".
    explicit InputString(char **lines);
    ~InputString() override;

protected:
    int fill() override;

private:
    // Points the buffer at text; false (error bit) when it is too long.
    bool use(const char *text);
    bool use(const char *text, size_t len);

    String text_;
    char **lines_ = nullptr;
    int32 index_ = 0;  // the next line of the vector; 0: no further line
};

}  // namespace kv
