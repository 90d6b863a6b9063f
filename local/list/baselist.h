// baselist.h
//    BaseList, a doubly linked circular list whose node type a derived list
//    supplies through a delete and a clone function, and BaseListCursor, a
//    position in such a list that the list keeps right through every change.
//
// Invariants (hold between any two calls):
//   - count_ is the number of nodes; first_ and last_ are null exactly when
//     it is 0; the chain is circular (last_->next == first_, first_->prev ==
//     last_).
//   - Every attached cursor is in its list's chain (cursors_, linked through
//     nextCursor_) exactly once; an unattached cursor is in none.
//   - A cursor that stands on a node has that node's order (0 for the first
//     node); a cursor that stands on none has an order outside 0 .. count-1:
//     it is before the first node (negative) or after the last (count or
//     more), and lands on a node that is later created at its order.
//   - A cursor never outlives its list: the list's destructor detaches every
//     cursor still registered, which is then unattached with order 0.
//
// Orders are 32-bit; moves that would leave that range saturate at its ends.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// The links every node type begins with.
struct ListNode {
    ListNode *next = nullptr;
    ListNode *prev = nullptr;
};

// A node holding one untyped pointer (not owned).
struct PtrNode : ListNode {
    explicit PtrNode(void *p = nullptr) : ptr(p) {}
    void *ptr;
};

// Destroys a node with its data; makes a new node with a copy of the data.
using ListNodeDelete = void (*)(ListNode *);
using ListNodeClone = ListNode *(*)(const ListNode *);

class BaseListCursor;

class BaseList {
public:
    BaseList(ListNodeDelete del, ListNodeClone clone);
    // The other's functions, a clone of its null node and clones of its nodes.
    BaseList(const BaseList &other);
    // All nodes replaced by clones of the other's; functions and null node stay.
    BaseList &operator=(const BaseList &other);
    ~BaseList();

    // Puts the node in front; with shift every cursor at order 0 or more
    // moves up by one.
    void insNode(ListNode *node, bool shift = true);
    // Appends the node; with shift every cursor past the end moves up by one.
    void addNode(ListNode *node, bool shift = true);
    // Clones of the other's nodes (this list's clone function) appended /
    // put in front in their order.  The other list may be this one: the
    // nodes it held when the call began are cloned once.
    void addList(const BaseList &other);
    void insList(const BaseList &other);

    // Removes and deletes the node standing at the given order.
    void delNode(ListNode *node, int32 order);
    void delFirst();
    void delLast();
    void delAll();

    // Puts the node at order n, replacing the node there, or growing the
    // list with clones of the null node up to it (either side).
    void setNode(ListNode *node, int32 n);

    // The node itself, or the null node for a null one; without a null node
    // that is a fatal error.
    ListNode *valNode(ListNode *node) const;

    int32 size() const { return count_; }
    bool modif() const { return modified_; }
    void resetModif() { modified_ = false; }
    void setModif() { modified_ = true; }
    BaseListCursor *listCursorHead() const { return cursors_; }

    ListNode *firstNode() const { return first_; }
    ListNode *lastNode() const { return last_; }

protected:
    // Installs the list's null node (owned; deleted with the delete function).
    void setNullNode(ListNode *node);
    ListNode *nullNode() const { return nullNode_; }
    ListNode *cloneNode(const ListNode *node) const { return clone_(node); }

private:
    friend class BaseListCursor;

    void linkBefore(ListNode *node, ListNode *at);
    void linkAfter(ListNode *node, ListNode *at);
    // Links node in front of the first one (as the only node of an empty
    // list) and makes it the first; counts and cursors are the caller's.
    void linkFirst(ListNode *node);
    // Cursors without a node whose order now lies inside the list land on
    // the node there.
    void landCursors();

    int32 count_ = 0;
    bool modified_ = false;
    ListNodeDelete del_;
    ListNodeClone clone_;
    ListNode *nullNode_ = nullptr;
    // Cursors hold a pointer to their list, so they must be able to change
    // the chain of a list they were given as const.
    mutable BaseListCursor *cursors_ = nullptr;
    ListNode *first_ = nullptr;
    ListNode *last_ = nullptr;
};

class BaseListCursor {
public:
    // On the first node of the list (none when it is empty), order 0.
    explicit BaseListCursor(const BaseList &list);
    // Unattached, order 0.
    BaseListCursor() = default;
    BaseListCursor(const BaseListCursor &other);
    virtual ~BaseListCursor();

    BaseListCursor &operator=(const BaseListCursor &other);
    BaseListCursor &operator=(const BaseList &list);
    // Unattached, order 0.
    void clear();

    // Moves n nodes on (back for negative n); running off either end leaves
    // the cursor on no node with the order it would have had.
    virtual void next(int32 n);
    void prev(int32 n) { next(n == NULL_LONG ? HIGH_LONG : -n); }
    BaseListCursor &operator++()
    {
        next(1);
        return *this;
    }
    BaseListCursor &operator--()
    {
        next(-1);
        return *this;
    }
    BaseListCursor &operator+=(int32 n)
    {
        next(n);
        return *this;
    }
    BaseListCursor &operator-=(int32 n)
    {
        prev(n);
        return *this;
    }
    void goTo(int32 i);
    void goToFirst();
    void goToLast();

    // Editing at the cursor; an unattached cursor does nothing (and the
    // caller keeps the node it passed).
    void insNode(ListNode *node);
    void addNode(ListNode *node);
    void insList(const BaseList &other);
    void addList(const BaseList &other);
    void setNode(ListNode *node);
    void del();

    // The current node, or the list's null node when there is none.
    ListNode *currNode() const;
    int32 order() const { return order_; }
    bool isFirst() const { return node_ != nullptr && node_ == list_->first_; }
    bool isLast() const { return node_ != nullptr && node_ == list_->last_; }
    bool valid() const { return node_ != nullptr; }
    operator void *() const { return node_; }
    bool operator!() const { return node_ == nullptr; }
    bool attached() const { return list_ != nullptr; }

    // Order bookkeeping used by the list.
    virtual void inc(int32 n);
    virtual void dec(int32 n);
    virtual int32 cmp(const BaseListCursor &other) const;
    virtual void reset();

    // Registration in the list's chain.
    void insCursor();
    void delCursor();
    void incOrdCursor(int32 from);

protected:
    ListNode *node() const { return node_; }
    BaseList *list() const { return list_; }

private:
    friend class BaseList;

    void attach(BaseList *list, ListNode *node, int32 order);

    int32 order_ = 0;
    ListNode *node_ = nullptr;
    BaseList *list_ = nullptr;
    BaseListCursor *nextCursor_ = nullptr;
};

int32 operator-(const BaseListCursor &a, const BaseListCursor &b);
inline bool operator==(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b) == 0; }
inline bool operator!=(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b) != 0; }
inline bool operator>(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b) > 0; }
inline bool operator<(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b) < 0; }
inline bool operator>=(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b) >= 0; }
inline bool operator<=(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b) <= 0; }

// The ready-made list of untyped pointers (the pointers are not owned).
void delPtrNode(ListNode *node);
ListNode *clonePtrNode(const ListNode *node);

class BasePtrList : public BaseList {
public:
    // Its null node holds a null pointer.
    BasePtrList();
    BasePtrList(const BasePtrList &other) = default;
    BasePtrList &operator=(const BasePtrList &other) = default;

    void addNode(void *p) { BaseList::addNode(new PtrNode(p), true); }
    void insNode(void *p) { BaseList::insNode(new PtrNode(p), true); }
    void setNode(void *p, int32 n) { BaseList::setNode(new PtrNode(p), n); }
};

class BasePtrListCursor : public BaseListCursor {
public:
    using BaseListCursor::BaseListCursor;
    BasePtrListCursor(const BasePtrListCursor &other) = default;
    BasePtrListCursor &operator=(const BasePtrListCursor &other) = default;
    ~BasePtrListCursor() override = default;

    void setNode(void *p);
    // The pointer of the current node (null on no node).
    void *ptr() const { return static_cast<PtrNode *>(currNode())->ptr; }
};

}  // namespace kv
