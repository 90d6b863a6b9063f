// stringlist.h
//    StringList: the list of texts in which the backup programs carry journal
//    and file names from the scan to the backup command and the release, and
//    its cursor.  Both forward to the circular list with cursors; every new
//    node is a fresh StringN holding a copy of the text.
#pragma once

#include "kfound/itypes/kstring.h"
#include "local/list/baselist.h"

namespace kv {

// A list node holding one text.
struct StringN : ListNode {
    explicit StringN(const String &s) : str(s) {}
    String str;

    // The node delete and clone functions of every StringList.
    static void del(ListNode *node);
    static ListNode *clone(const ListNode *node);
};

class StringList : public BaseList {
public:
    // Empty, no null node: first() or last() of the empty list is fatal.
    StringList();
    // Empty; first(), last() and a cursor on no node give this text.
    explicit StringList(const String &nullText);
    StringList(const StringList &other) = default;
    StringList &operator=(const StringList &other) = default;

    // Appends / puts in front (cursors behind are shifted).
    StringList &add(const String &s);
    StringList &operator<<(const String &s) { return add(s); }
    StringList &ins(const String &s);
    // Clones of all texts of the other list (which may be this one).
    StringList &add(const StringList &other);
    StringList &operator+=(const StringList &other) { return add(other); }
    StringList &ins(const StringList &other);

    // Copies of the first and last text; the null node's on an empty list.
    String first() const;
    String last() const;
};

class StringListCursor : public BaseListCursor {
public:
    StringListCursor() = default;
    StringListCursor(const StringListCursor &other) = default;
    explicit StringListCursor(const StringList &list) : BaseListCursor(list) {}
    ~StringListCursor() override = default;

    StringListCursor &operator=(const StringListCursor &other) = default;
    StringListCursor &operator=(const StringList &list)
    {
        BaseListCursor::operator=(list);
        return *this;
    }

    // The text of the current node (of the null node on none); the cursor
    // must be attached.
    String &value() const { return static_cast<StringN *>(currNode())->str; }
    String &operator*() const { return value(); }
    String *operator->() const { return &value(); }

    // A new node after / before / in place of the current one; an
    // unattached cursor does nothing.
    void add(const String &s);
    void ins(const String &s);
    void set(const String &s);
    void add(const StringList &other) { addList(other); }
    void ins(const StringList &other) { insList(other); }
};

}  // namespace kv
