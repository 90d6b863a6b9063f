// message.h
//    Message: a text with argument places #0 to #9, filled before it is shown.
//
// Filling replaces each "#" followed by a digit d by the text of argument d
// (nothing when there is no such argument), "##" by one "#", and drops a "#"
// before any other character.  The replacement texts are not scanned again,
// so an argument holding "#1" shows as it stands.
#pragma once

#include <concepts>
#include <string>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/anyvalue.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Message : public String {
public:
    Message() = default;
    Message(const char *s) : String(s) {}    // NOLINT: texts convert freely
    Message(const String &s) : String(s) {}  // NOLINT

    // A new Message with places #0 .. #(n-1) filled from the arguments (at
    // most ten), each boxed as an AnyValue and shown by its toString; the
    // places beyond, and void arguments, stay empty.  This Message is
    // unchanged.
    template <class... A>
    Message operator()(const A &...args) const
    {
        static_assert(sizeof...(A) <= 10, "a message has ten places, #0 to #9");
        const String texts[10] = {toString(AnyValue(args))...};
        return fill(texts);
    }

    // Shows the text through the display handler (null title, or the given
    // message as the title).
    int display() const;
    int display(const Message &title) const;
    // Through the display-error handler.
    void displayError() const;
    // Through the fatal handler; the process stops.
    int fatalError() const;

private:
    Message fill(const String (&places)[10]) const;
};

Message operator+(const Message &a, const Message &b);

}  // namespace kv
