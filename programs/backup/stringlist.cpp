// stringlist.cpp
//    The list of texts of the backup programs.
#include "programs/backup/stringlist.h"

namespace kv {

// Handed to BaseList as the node delete function. The cast back to StringN makes delete destroy
// the node together with its String.
void StringN::del(ListNode *node) { delete static_cast<StringN *>(node); }

ListNode *StringN::clone(const ListNode *node)
{
    // A fresh node with its own copy of the text, so the clone and the original never share a
    // node.
    return new StringN(static_cast<const StringN *>(node)->str);
}

StringList::StringList() : BaseList(StringN::del, StringN::clone) {}

StringList::StringList(const String &nullText) : BaseList(StringN::del, StringN::clone)
{
    // The null node is made only by this constructor; the default constructor leaves the list
    // without one.
    setNullNode(new StringN(nullText));
}

StringList &StringList::add(const String &s)
{
    addNode(new StringN(s), true);
    return *this;
}

StringList &StringList::ins(const String &s)
{
    insNode(new StringN(s), true);
    return *this;
}

StringList &StringList::add(const StringList &other)
{
    addList(other);
    return *this;
}

StringList &StringList::ins(const StringList &other)
{
    insList(other);
    return *this;
}

String StringList::first() const { return static_cast<StringN *>(valNode(firstNode()))->str; }

String StringList::last() const { return static_cast<StringN *>(valNode(lastNode()))->str; }

void StringListCursor::add(const String &s)
{
    // An unattached cursor has no list to put the node into, and the new node would otherwise be
    // lost.
    if (attached())
        addNode(new StringN(s));
}

void StringListCursor::ins(const String &s)
{
    if (attached())
        insNode(new StringN(s));
}

void StringListCursor::set(const String &s)
{
    if (attached())
        setNode(new StringN(s));
}

}  // namespace kv
