// message.cpp
//    Filling the argument places of a Message, and showing it.
#include "kfound/msgtable/message.h"

#include <climits>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"

namespace kv {

String msgArgText(const String &s) { return s; }
String msgArgText(const char *s) { return String(s); }
String msgArgText(const std::string &s) { return String(s.c_str()); }

String msgArgText(std::int64_t v, bool narrow) {
    if (narrow && v == NULL_LONG) return String();
    if (narrow && v == HIGH_LONG) return String("(high value)");
    return String(stdFormat("%d", v).c_str());
}

String msgArgText(double v) {
    if (v <= -1e50) return String();
    if (v >= 1e50) return String("(high value)");
    return String(stdFormat("%g", v).c_str());
}

Message Message::fill(const String (&places)[10]) const { return Message(String::replaceArgs(places)); }

int Message::display() const { return kv::display(String(), *this); }
int Message::display(const Message &title) const { return kv::display(title, *this); }
void Message::displayError() const { kv::displayError(*this); }
int Message::fatalError() const { return kv::fatalError(*this); }

Message operator+(const Message &a, const Message &b) {
    return Message(static_cast<const String &>(a) + static_cast<const String &>(b));
}

}  // namespace kv
