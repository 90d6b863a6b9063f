// baselist.cpp
//    The circular list with cursors: linking, the cursor bookkeeping of every
//    change, and the ready-made pointer list.
#include "local/list/baselist.h"

#include <cstdint>
#include <vector>

#include "kfound/basic/report.h"

namespace kv {

namespace {

// Orders saturate at the ends of the 32-bit range instead of wrapping.
int32 addOrder(int32 a, int64_t b)
{
    // The sum is formed in 64 bits so it cannot wrap before clamping: HIGH_LONG plus 1 stays
    // HIGH_LONG instead of turning negative.
    const int64_t r = int64_t{a} + b;
    if (r > HIGH_LONG)
        return HIGH_LONG;
    if (r < NULL_LONG)
        return NULL_LONG;
    return static_cast<int32>(r);
}

// Clones of the nodes a list holds now, so that adding a list to itself
// sees only the nodes it had when the call began.
std::vector<ListNode *> cloneAll(const BaseList &from, ListNodeClone clone)
{
    std::vector<ListNode *> out;
    out.reserve(static_cast<std::size_t>(from.size()));
    ListNode *n = from.firstNode();
    // The chain is circular with no null end, so the walk counts size() nodes; on an empty list it
    // never reads the null first node.
    for (int32 i = 0; i < from.size(); ++i, n = n->next)
        out.push_back(clone(n));
    return out;
}

}  // namespace

// ---- BaseList ---------------------------------------------------------------

BaseList::BaseList(ListNodeDelete del, ListNodeClone clone) : del_(del), clone_(clone) {}

BaseList::BaseList(const BaseList &other) : del_(other.del_), clone_(other.clone_)
{
    if (other.nullNode_ != nullptr)
        nullNode_ = clone_(other.nullNode_);
    addList(other);
    // addList set modified_, so it is cleared to make a fresh copy read as unmodified.
    modified_ = false;
}

BaseList &BaseList::operator=(const BaseList &other)
{
    if (this != &other) {
        // delAll leaves every cursor on no node at order 0, so the first node addList appends
        // lands them all on it.
        delAll();
        addList(other);
    }
    return *this;
}

BaseList::~BaseList()
{
    // delAll resets the cursors before they are detached; the null node is deleted last because
    // delAll leaves it in place.
    delAll();
    // A cursor left registered would point at freed memory: detach it.
    while (cursors_ != nullptr) {
        BaseListCursor *c = cursors_;
        cursors_ = c->nextCursor_;
        c->list_ = nullptr;
        c->node_ = nullptr;
        c->nextCursor_ = nullptr;
        c->order_ = 0;
    }
    if (nullNode_ != nullptr)
        del_(nullNode_);
}

void BaseList::setNullNode(ListNode *node)
{
    if (nullNode_ != nullptr && nullNode_ != node)
        del_(nullNode_);
    nullNode_ = node;
}

void BaseList::linkBefore(ListNode *node, ListNode *at)
{
    // The new node's links are set first, while at->prev still names the old neighbour.
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
}

void BaseList::linkAfter(ListNode *node, ListNode *at)
{
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
}

void BaseList::linkFirst(ListNode *node)
{
    if (first_ == nullptr) {
        node->next = node->prev = node;
        last_ = node;
    } else {
        linkBefore(node, first_);
    }
    first_ = node;
}

void BaseList::insNode(ListNode *node, bool shift)
{
    linkFirst(node);
    ++count_;
    modified_ = true;
    if (shift) {
        // Every cursor at order 0 or more moves up one: those on nodes keep their node, and those
        // past the end stay past it.
        for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_)
            if (c->order_ >= 0)
                c->inc(1);
    }
    // Without shifting, a cursor waiting at the new node's order lands on it.
    landCursors();
}

void BaseList::addNode(ListNode *node, bool shift)
{
    if (first_ == nullptr) {
        node->next = node->prev = node;
        first_ = last_ = node;
        ++count_;
        modified_ = true;
        // Nothing stood behind the end of an empty list: a cursor waiting at
        // order 0 lands on the new node.
        landCursors();
        return;
    }
    linkAfter(node, last_);
    last_ = node;
    ++count_;
    modified_ = true;
    if (shift) {
        // Appending moves no node, so only cursors past the end move: in a two-node list a cursor
        // waiting at 2 goes to 3 and stays waiting, where without shift it would land.
        for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_)
            if (c->node_ == nullptr && c->order_ >= 0)
                c->inc(1);
    }
    landCursors();
}

void BaseList::addList(const BaseList &other)
{
    // The clones are a snapshot taken before any append, so other may be this list.
    for (ListNode *n : cloneAll(other, clone_))
        addNode(n, true);
}

void BaseList::insList(const BaseList &other)
{
    const std::vector<ListNode *> clones = cloneAll(other, clone_);
    // Each clone goes to the front, so feeding them last to first leaves them in their original
    // order.
    for (auto it = clones.rbegin(); it != clones.rend(); ++it)
        insNode(*it, true);
}

void BaseList::delNode(ListNode *node, int32 order)
{
    if (count_ == 0 || node == nullptr)
        return;
    // Removing the only node is a full clear, which also resets every cursor to order 0 on no
    // node.
    if (count_ == 1) {
        delAll();
        return;
    }
    // A cursor on the removed node moves to the next one, which inherits its order; for the last
    // node it moves back: with A B C and a cursor on C at 2, removing C leaves it on B at 1.
    ListNode *replacement = node->next;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    if (node == last_) {
        last_ = node->prev;
        replacement = last_;
    }
    if (node == first_)
        first_ = node->next;
    --count_;
    modified_ = true;
    for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_) {
        if (c->node_ == node) {
            c->node_ = replacement;
            if (replacement == last_)
                c->order_ = count_ - 1;
        } else if (c->order_ > order) {
            // Cursors past the removed order, on nodes or waiting beyond the end, move down one;
            // those before it keep their order.
            c->dec(1);
        }
    }
    del_(node);
}

void BaseList::delFirst() { delNode(first_, 0); }

void BaseList::delLast() { delNode(last_, count_ - 1); }

void BaseList::delAll()
{
    if (first_ != nullptr) {
        ListNode *n = first_;
        for (int32 i = 0; i < count_; ++i) {
            ListNode *next = n->next;
            del_(n);
            n = next;
        }
    }
    first_ = last_ = nullptr;
    count_ = 0;
    modified_ = true;
    for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_) {
        c->node_ = nullptr;
        c->reset();
    }
}

void BaseList::setNode(ListNode *node, int32 n)
{
    modified_ = true;
    // In range, the new node takes the old one's links and every cursor on it; no order changes.
    if (n >= 0 && n < count_) {
        ListNode *old = first_;
        for (int32 i = 0; i < n; ++i)
            old = old->next;
        // The only node must link to itself; copying the old links would leave them pointing at
        // the node about to be deleted.
        if (count_ == 1) {
            node->next = node->prev = node;
        } else {
            node->next = old->next;
            node->prev = old->prev;
            old->prev->next = node;
            old->next->prev = node;
        }
        if (old == first_)
            first_ = node;
        if (old == last_)
            last_ = node;
        for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_)
            if (c->node_ == old)
                c->node_ = node;
        del_(old);
        return;
    }
    if (n >= count_ && n > 0) {
        // Appending right behind the last node needs no filler, so a list
        // without a null node can grow at its end.
        while (count_ < n)
            addNode(clone_(valNode(nullptr)), false);
        // With count 2 and n 4, null-node clones fill orders 2 and 3 and the node goes at 4; each
        // add lands cursors waiting at its order.
        addNode(node, false);
        landCursors();
        return;
    }
    // n < 0, or n == 0 on an empty list: the list grows to the left so that
    // the old position n becomes the first node; every order moves up by -n.
    ListNode *filler = -int64_t{n} - 1 > 0 ? valNode(nullptr) : nullptr;
    const int64_t shift = -int64_t{n};
    for (int64_t i = 0; i < shift - 1; ++i) {
        linkFirst(clone_(filler));
        ++count_;
    }
    linkFirst(node);
    ++count_;
    for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_) {
        // Cursors on nodes shift through the virtual inc; waiting ones get the shift added
        // directly, and those reaching 0 or more land below.
        if (c->node_ != nullptr)
            c->inc(static_cast<int32>(shift));
        else
            c->order_ = addOrder(c->order_, shift);
    }
    landCursors();
}

ListNode *BaseList::valNode(ListNode *node) const
{
    if (node != nullptr)
        return node;
    if (nullNode_ == nullptr)
        fatalError(String("BaseList: NULLNODE required and not established!"));
    return nullNode_;
}

void BaseList::landCursors()
{
    for (BaseListCursor *c = cursors_; c != nullptr; c = c->nextCursor_)
        if (c->node_ == nullptr && c->order_ >= 0 && c->order_ < count_)
            c->goTo(c->order_);
}

// ---- BaseListCursor ---------------------------------------------------------

BaseListCursor::BaseListCursor(const BaseList &list)
{
    // The cursor keeps a non-const list pointer so it can edit through it, hence the cast.
    attach(const_cast<BaseList *>(&list), list.first_, 0);
}

BaseListCursor::BaseListCursor(const BaseListCursor &other)
{
    attach(other.list_, other.node_, other.order_);
}

BaseListCursor::~BaseListCursor() { delCursor(); }

void BaseListCursor::attach(BaseList *list, ListNode *node, int32 order)
{
    list_ = list;
    node_ = node;
    order_ = order;
    if (list_ != nullptr)
        insCursor();
}

BaseListCursor &BaseListCursor::operator=(const BaseListCursor &other)
{
    if (this != &other) {
        // Leaving the old list's chain first keeps each cursor registered in one list only.
        delCursor();
        attach(other.list_, other.node_, other.order_);
    }
    return *this;
}

BaseListCursor &BaseListCursor::operator=(const BaseList &list)
{
    delCursor();
    attach(const_cast<BaseList *>(&list), list.first_, 0);
    return *this;
}

void BaseListCursor::clear()
{
    delCursor();
    list_ = nullptr;
    node_ = nullptr;
    order_ = 0;
}

void BaseListCursor::insCursor()
{
    nextCursor_ = list_->cursors_;
    list_->cursors_ = this;
}

void BaseListCursor::delCursor()
{
    if (list_ == nullptr)
        return;
    for (BaseListCursor **p = &list_->cursors_; *p != nullptr; p = &(*p)->nextCursor_) {
        if (*p == this) {
            *p = nextCursor_;
            break;
        }
    }
    nextCursor_ = nullptr;
}

void BaseListCursor::incOrdCursor(int32 from)
{
    if (list_ == nullptr)
        return;
    // Every cursor of the list at order from or beyond moves up one, this one included.
    for (BaseListCursor *c = list_->cursors_; c != nullptr; c = c->nextCursor_)
        if (c->order_ >= from)
            c->inc(1);
}

void BaseListCursor::next(int32 n)
{
    // On no node the cursor moves by order only and lands if the new order is in range: at -2 in a
    // three-node list, next(3) lands on order 1.
    if (list_ == nullptr || node_ == nullptr) {
        goTo(addOrder(order_, n));
        return;
    }
    bool left = false;
    if (n > 0) {
        for (int32 i = 0; i < n; ++i) {
            // The walk stops at the ends instead of following the circular links round to the
            // other end.
            if (node_ == list_->last_) {
                left = true;
                break;
            }
            node_ = node_->next;
        }
    } else {
        for (int32 i = 0; i > n; --i) {
            if (node_ == list_->first_) {
                left = true;
                break;
            }
            node_ = node_->prev;
        }
    }
    // The order changes by the full n even when the walk stopped: from the last of three nodes,
    // next(2) gives order 4 on no node.
    order_ = addOrder(order_, n);
    if (left)
        node_ = nullptr;
}

void BaseListCursor::goTo(int32 i)
{
    order_ = i;
    node_ = nullptr;
    if (list_ != nullptr && i >= 0 && i < list_->count_) {
        ListNode *n = list_->first_;
        for (int32 k = 0; k < i; ++k)
            n = n->next;
        node_ = n;
    }
}

void BaseListCursor::goToFirst()
{
    if (list_ == nullptr)
        return;
    node_ = list_->first_;
    order_ = 0;
}

void BaseListCursor::goToLast()
{
    if (list_ == nullptr)
        return;
    node_ = list_->last_;
    // On an empty list this gives order -1 on no node.
    order_ = list_->count_ - 1;
}

void BaseListCursor::insNode(ListNode *n)
{
    if (list_ == nullptr)
        return;
    if (node_ == nullptr) {
        // On no node the new node goes at the waiting order, with null-node clones filling any
        // gap, and the cursor lands on it.
        setNode(n);
    } else if (node_ == list_->first_) {
        // The list's shifting insert moves every cursor at order 0 or more, this one included, so
        // it stays on its node.
        list_->insNode(n, true);
    } else {
        list_->linkBefore(n, node_);
        ++list_->count_;
        list_->modified_ = true;
        // The new node takes the cursor's order; cursors from there up, this one included, move up
        // one and keep their nodes.
        incOrdCursor(order_);
    }
}

void BaseListCursor::addNode(ListNode *n)
{
    if (list_ == nullptr)
        return;
    if (node_ == nullptr) {
        setNode(n);
    } else if (node_ == list_->last_) {
        list_->addNode(n, true);
    } else {
        list_->linkAfter(n, node_);
        ++list_->count_;
        list_->modified_ = true;
        // The new node stands at order plus one; cursors from there up move one further.
        incOrdCursor(addOrder(order_, 1));
    }
}

void BaseListCursor::insList(const BaseList &other)
{
    if (list_ == nullptr)
        return;
    const std::vector<ListNode *> clones = cloneAll(other, list_->clone_);
    if (clones.empty())
        return;
    if (node_ == nullptr) {
        // The first clone goes where the cursor waits and the cursor lands on
        // it; the others follow it in their order.
        setNode(clones.front());
        // Each add goes right after the first clone, so adding from the back keeps the order: X,
        // then Z, then Y gives X Y Z.
        for (std::size_t i = clones.size() - 1; i >= 1; --i)
            addNode(clones[i]);
        return;
    }
    // Each insert goes before the cursor's node, which moves up with the cursor, so the clones
    // keep their order in front of it.
    for (ListNode *n : clones)
        insNode(n);
}

void BaseListCursor::addList(const BaseList &other)
{
    if (list_ == nullptr)
        return;
    const std::vector<ListNode *> clones = cloneAll(other, list_->clone_);
    if (clones.empty())
        return;
    if (node_ == nullptr) {
        // The last clone goes where the cursor waits and the cursor lands on
        // it; the others go in front of it in their order.
        setNode(clones.back());
        for (std::size_t i = 0; i + 1 < clones.size(); ++i)
            insNode(clones[i]);
        return;
    }
    // Each add goes right after the cursor's node, so adding from the back keeps the clones'
    // order.
    for (auto it = clones.rbegin(); it != clones.rend(); ++it)
        addNode(*it);
}

void BaseListCursor::setNode(ListNode *n)
{
    if (list_ != nullptr)
        list_->setNode(n, order_);
}

void BaseListCursor::del()
{
    if (list_ != nullptr && node_ != nullptr)
        list_->delNode(node_, order_);
}

ListNode *BaseListCursor::currNode() const
{
    KV_PRECOND(list_ != nullptr);
    return list_->valNode(node_);
}

void BaseListCursor::inc(int32 n) { order_ = addOrder(order_, n); }

void BaseListCursor::dec(int32 n) { order_ = addOrder(order_, -int64_t{n}); }

int32 BaseListCursor::cmp(const BaseListCursor &other) const
{
    // The saturated difference of the orders; its sign drives the comparison operators.
    return addOrder(order_, -int64_t{other.order_});
}

void BaseListCursor::reset() { order_ = 0; }

int32 operator-(const BaseListCursor &a, const BaseListCursor &b) { return a.cmp(b); }

// ---- pointer list -----------------------------------------------------------

void delPtrNode(ListNode *node) { delete static_cast<PtrNode *>(node); }

ListNode *clonePtrNode(const ListNode *node)
{
    // Only the pointer is copied; the pointee is shared.
    return new PtrNode(static_cast<const PtrNode *>(node)->ptr);
}

BasePtrList::BasePtrList() : BaseList(delPtrNode, clonePtrNode)
{
    // The null node holds a null pointer, so ptr() on a cursor on no node gives null.
    setNullNode(new PtrNode(nullptr));
}

void BasePtrListCursor::setNode(void *p)
{
    if (attached())
        BaseListCursor::setNode(new PtrNode(p));
}

}  // namespace kv
