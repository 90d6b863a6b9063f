// message.cpp
//    Filling the argument places of a Message, and showing it.
#include "kfound/msgtable/message.h"

#include <climits>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"

namespace kv {

Message Message::fill(const String (&places)[10]) const
{
    return Message(String::replaceArgs(places));
}

// The empty String stands for no title.
int Message::display() const { return kv::display(String(), *this); }
int Message::display(const Message &title) const { return kv::display(title, *this); }
void Message::displayError() const { kv::displayError(*this); }
int Message::fatalError() const { return kv::fatalError(*this); }

Message operator+(const Message &a, const Message &b)
{
    // The sum's argument places stay unfilled, so filling it later fills both halves: ("#0 of " +
    // "#1")(x, y) shows "x of y".
    return Message(static_cast<const String &>(a) + static_cast<const String &>(b));
}

}  // namespace kv
