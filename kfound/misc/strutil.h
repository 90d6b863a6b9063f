// strutil.h
//    StrCursor, the walker over the fields of a separated list, and the
//    String operations that interpret a text's contents.
//
// Those operations (path parts, trimming, escapes, replacing, the
// environment) are String members, so they are declared in
// kfound/itypes/kstring.h; this header brings them in with the cursor.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

// Walks the fields of a text split at every occurrence of a separator (a tab
// by default).  A copy of the cursor shares both texts.
//
// State: pos_ is the start of the current field, -1 once the cursor stands
// past the last field; len_ is the current field's length, -1 until it is
// measured.  A text that ends with the separator has a last, empty field.
class StrCursor {
public:
    StrCursor(const String &text, const String &sep);
    explicit StrCursor(const String &text);

    void reStart() noexcept;

    bool ok() const noexcept { return pos_ >= 0; }
    operator void *() const noexcept { return ok() ? const_cast<StrCursor *>(this) : nullptr; }

    // The current field; an empty field and a cursor past the end give the
    // null text; a null or high text is given as it is.
    String value() const;
    operator String() const { return value(); }

    StrCursor &operator++();
    StrCursor &operator--();

private:
    int32 fieldLength() const noexcept;

    String text_;
    String sep_;
    mutable int32 len_;
    int32 pos_;
};

}  // namespace kv
