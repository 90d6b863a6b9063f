// baselist_test.cpp
//    The circular list with cursors: random edit sequences checked against a
//    model built on std::vector, the documented cursor moves, self-append,
//    destruction with cursors still registered, and the null-node errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "local/list/baselist.h"

namespace {

using kv::BaseList;
using kv::BaseListCursor;
using kv::int32;
using kv::ListNode;

// Node type for every list in these tests; the delete and clone functions below cast back to it,
// so each node a test hands over must really be an IntNode.
struct IntNode : ListNode {
    explicit IntNode(int v) : value(v) {}
    int value;
};

// Delete function passed to BaseList; it deletes each node through its IntNode type.
void delInt(ListNode *n) { delete static_cast<IntNode *>(n); }
// Clone function passed to BaseList; it makes a fresh IntNode with the same value. The tests
// expect gaps opened past either end to be filled with nodes holding the null node's value, and
// list copies to hold new nodes with equal values.
ListNode *cloneInt(const ListNode *n)
{
    return new IntNode(static_cast<const IntNode *>(n)->value);
}

// Value of the null node. Test values come from a serial that starts at 1, so -1 in a list can
// only be filler or the null node.
constexpr int kNullValue = -1;

// With withNullNode false the list has no null node; the tests below show that appending at count
// then still works, but growing with a gap or reading off the list exits.
class IntList : public BaseList {
public:
    explicit IntList(bool withNullNode = true) : BaseList(delInt, cloneInt)
    {
        if (withNullNode)
            setNullNode(new IntNode(kNullValue));
    }
    void add(int v) { addNode(new IntNode(v), true); }
    void ins(int v) { insNode(new IntNode(v), true); }
    // n is an order and may be negative or beyond the last node; the model's setAt spells out the
    // three cases.
    void set(int v, int32 n) { setNode(new IntNode(v), n); }
};

// For a cursor on no node this reads the null node, so a list without one exits here.
int valueOf(const BaseListCursor &c) { return static_cast<IntNode *>(c.currNode())->value; }

// The values in order, walked forwards; the backward walk and the circular
// links must agree with it.
std::vector<int> values(const BaseList &l)
{
    std::vector<int> fwd;
    const ListNode *n = l.firstNode();
    // The loop takes exactly size() steps along next, so on a non-empty circular list n ends back
    // on the first node; the check at the end relies on this.
    for (int32 i = 0; i < l.size(); ++i, n = n->next)
        fwd.push_back(static_cast<const IntNode *>(n)->value);
    if (l.size() == 0) {
        EXPECT_EQ(l.firstNode(), nullptr);
        EXPECT_EQ(l.lastNode(), nullptr);
        return fwd;
    }
    EXPECT_EQ(n, l.firstNode()) << "last node's next is not the first";
    EXPECT_EQ(l.firstNode()->prev, l.lastNode());
    // The backward walk inserts at the front, so back ends in forward order and can be compared
    // with fwd directly.
    std::vector<int> back;
    n = l.lastNode();
    for (int32 i = 0; i < l.size(); ++i, n = n->prev)
        back.insert(back.begin(), static_cast<const IntNode *>(n)->value);
    EXPECT_EQ(fwd, back) << "prev links disagree with next links";
    return fwd;
}

// ---- the model ----------------------------------------------------------------
//
// Positions only: a cursor either stands on the node at index idx (its order)
// or on none with an order outside the list.

struct ModelCursor {
    // True only while the cursor stands on a node; order is then that node's index.
    bool on = false;
    // When on is false this may be negative, equal to the size or beyond it, and it is kept
    // because later growth can bring the cursor back onto a node.
    int32 order = 0;
};

struct Model {
    std::vector<int> v;
    std::vector<ModelCursor> cur;

    int32 size() const { return static_cast<int32>(v.size()); }

    // A cursor waiting off the list at an order the list now covers comes onto that node, e.g. a
    // cursor at 0 on an empty list once a node is appended.
    void land()
    {
        for (ModelCursor &c : cur)
            if (!c.on && c.order >= 0 && c.order < size())
                c.on = true;
    }
    // k nodes inserted at position p; every cursor at p or behind moves up.
    void shiftFrom(int32 p, int32 k)
    {
        for (ModelCursor &c : cur)
            if (c.order >= p)
                c.order += k;
    }

    // Cursors on nodes never move on an append. In a non-empty list, waiting cursors at order 0 or
    // above move out by one, keeping their distance past the end: with 3 nodes a cursor at 3 goes
    // to 4 and stays off. Negative orders are left alone.
    void listAdd(int x)
    {
        if (v.empty()) {
            v.push_back(x);
            land();
            return;
        }
        v.push_back(x);
        for (ModelCursor &c : cur)
            if (!c.on && c.order >= 0)
                ++c.order;
    }
    // Every cursor at order 0 or above moves up one, waiting ones included; negative orders stay
    // where they are.
    void listIns(int x)
    {
        v.insert(v.begin(), x);
        shiftFrom(0, 1);
    }
    // Every cursor becomes an off cursor at order 0.
    void delAll()
    {
        v.clear();
        for (ModelCursor &c : cur)
            c = ModelCursor{};
    }
    // A cursor on the deleted node keeps order p, which now names the next node, unless p was the
    // last node; then it goes to p-1, the new last. Cursors further out, off ones included, move
    // down one. Deleting the only node behaves like delAll, and an empty list (e.g. delLast gives
    // p = -1) is left alone.
    void delAt(int32 p)
    {
        if (v.empty())
            return;
        if (v.size() == 1) {
            delAll();
            return;
        }
        const bool wasLast = p == size() - 1;
        v.erase(v.begin() + p);
        for (ModelCursor &c : cur) {
            if (c.on && c.order == p)
                c.order = wasLast ? p - 1 : p;
            else if (c.order > p)
                --c.order;
        }
    }
    // In range the value is replaced. Beyond the end, fillers pad up to n: with 3 nodes and n = 4
    // one filler goes in, giving [1,2,3,-1,x]. Otherwise n is negative or 0 on an empty list: -n-1
    // fillers and x go in front and every cursor moves by -n. For n = -2 that is one filler and a
    // shift of 2; for 0 on an empty list it is no filler and no shift, and land() picks up waiting
    // cursors.
    void setAt(int x, int32 n)
    {
        if (n >= 0 && n < size()) {
            v[n] = x;
        } else if (n >= size() && n > 0) {
            while (size() < n)
                v.push_back(kNullValue);
            v.push_back(x);
            land();
        } else {
            for (int32 i = 0; i < -n - 1; ++i)
                v.insert(v.begin(), kNullValue);
            v.insert(v.begin(), x);
            for (ModelCursor &c : cur)
                c.order += -n;
            land();
        }
    }
    // The order is always taken as given; the cursor is on only inside 0..size-1.
    void goTo(ModelCursor &c, int32 i)
    {
        c.order = i;
        c.on = i >= 0 && i < size();
    }
    void next(ModelCursor &c, int32 k) { goTo(c, c.order + k); }
    void curSet(std::size_t i, int x) { setAt(x, cur[i].order); }
    // An off cursor behaves like setting at its order. An on cursor gets the new value in front of
    // it; the cursor and everything behind it shift up, so it stays on its own node.
    void curIns(std::size_t i, int x)
    {
        ModelCursor &c = cur[i];
        if (!c.on)
            setAt(x, c.order);
        else if (c.order == 0)
            listIns(x);
        else {
            v.insert(v.begin() + c.order, x);
            shiftFrom(c.order, 1);
        }
    }
    // An off cursor again sets at its order. On the last node this is a plain append, which leaves
    // on cursors in place. Elsewhere the value goes right behind the cursor, and only cursors
    // behind it shift.
    void curAdd(std::size_t i, int x)
    {
        ModelCursor &c = cur[i];
        if (!c.on)
            setAt(x, c.order);
        else if (c.order == size() - 1)
            listAdd(x);
        else {
            v.insert(v.begin() + c.order + 1, x);
            shiftFrom(c.order + 1, 1);
        }
    }
    // A cursor on no node deletes nothing.
    void curDel(std::size_t i)
    {
        if (cur[i].on)
            delAt(cur[i].order);
    }
    // Clones of another list before / after the cursor, in that list's order.
    void curInsList(std::size_t i, const std::vector<int> &o)
    {
        if (o.empty())
            return;
        if (!cur[i].on) {
            curSet(i, o.front());
            for (std::size_t k = o.size() - 1; k >= 1; --k)
                curAdd(i, o[k]);
            return;
        }
        for (int x : o)
            curIns(i, x);
    }
    // For an off cursor the last value is set first and the earlier ones go in front of it, so the
    // cursor ends on the last value. Cursor at 2 with {7,8,9}: set 9, insert 7, insert 8, and the
    // cursor ends on 9 at order 4.
    void curAddList(std::size_t i, const std::vector<int> &o)
    {
        if (o.empty())
            return;
        if (!cur[i].on) {
            curSet(i, o.back());
            for (std::size_t k = 0; k + 1 < o.size(); ++k)
                curIns(i, o[k]);
            return;
        }
        for (auto it = o.rbegin(); it != o.rend(); ++it)
            curAdd(i, *it);
    }
};

// ASSERT in this helper only returns from the helper; the caller checks HasFatalFailure to stop.
void expectSame(const IntList &l, const std::vector<std::unique_ptr<BaseListCursor>> &cs,
                const Model &m, const std::string &step)
{
    ASSERT_EQ(values(l), m.v) << step;
    ASSERT_EQ(l.size(), m.size()) << step;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const BaseListCursor &c = *cs[i];
        ASSERT_EQ(c.valid(), m.cur[i].on) << step << ": cursor " << i;
        ASSERT_EQ(c.order(), m.cur[i].order) << step << ": cursor " << i;
        if (c.valid()) {
            ASSERT_EQ(valueOf(c), m.v[m.cur[i].order]) << step << ": cursor " << i;
            ASSERT_EQ(c.isFirst(), m.cur[i].order == 0) << step;
            ASSERT_EQ(c.isLast(), m.cur[i].order == m.size() - 1) << step;
        } else if (m.cur[i].order < 0 || m.cur[i].order >= m.size()) {
            ASSERT_EQ(valueOf(c), kNullValue)
                << step << ": a cursor on no node reads the null node";
        }
    }
}

// 40 seeds of 400 random steps each. An op whose condition fails falls through to the cursor
// switch, where its number hits the default and nothing changes. Lists are checked against the
// model after every step.
TEST(BaseListModel, RandomEditsKeepEveryCursorOnItsNode)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        IntList l;
        std::vector<std::unique_ptr<BaseListCursor>> cs;
        Model m;
        // Every inserted value is distinct, so checking a cursor's value identifies its node.
        int serial = 0;
        for (int step = 0; step < 400; ++step) {
            const int32 n = l.size();
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(step);
            std::string what;
            const int op = pick(0, 20);
            const std::size_t ci =
                cs.empty() ? 0 : static_cast<std::size_t>(pick(0, static_cast<int>(cs.size()) - 1));
            const int x = ++serial;
            // Above 40 nodes, ops 0 to 3 become deletions through a temporary cursor. The model
            // gets a matching cursor for it and removes it after the delete, so the other cursors
            // see the same shift in both.
            if (n > 40 && op <= 3) {
                // Keep the list short: many deletions.
                const int32 p = pick(0, n - 1);
                BaseListCursor at(l);
                at.goTo(p);
                m.cur.push_back({true, p});
                at.del();
                m.curDel(m.cur.size() - 1);
                m.cur.pop_back();
                what = "del " + std::to_string(p);
            } else if (op == 0) {
                l.add(x), m.listAdd(x), what = "add";
            } else if (op == 1) {
                l.ins(x), m.listIns(x), what = "ins";
            } else if (op == 2) {
                l.delFirst(), m.delAt(0), what = "delFirst";
            } else if (op == 3) {
                // On an empty list this passes -1, which the model ignores.
                l.delLast(), m.delAt(n - 1), what = "delLast";
            } else if (op == 4) {
                // The range covers negative orders, replacing, appending at count and gaps past
                // the end.
                const int32 at = pick(-3, n + 3);
                l.set(x, at), m.setAt(x, at), what = "setNode " + std::to_string(at);
            } else if (op == 5 && cs.size() < 8) {
                if (!cs.empty() && pick(0, 1) == 0) {
                    cs.push_back(std::make_unique<BaseListCursor>(*cs[ci]));
                    m.cur.push_back(m.cur[ci]);
                    what = "copy cursor";
                } else {
                    cs.push_back(std::make_unique<BaseListCursor>(l));
                    // A new cursor starts at order 0, on a node only if the list has one.
                    m.cur.push_back({n > 0, 0});
                    what = "new cursor";
                }
            } else if (op == 6 && !cs.empty()) {
                cs.erase(cs.begin() + static_cast<std::ptrdiff_t>(ci));
                m.cur.erase(m.cur.begin() + static_cast<std::ptrdiff_t>(ci));
                what = "drop cursor";
            } else if (op == 20 && pick(0, 3) == 0) {
                l.delAll(), m.delAll(), what = "delAll";
            } else if (op == 19 && n < 12) {
                if (pick(0, 1)) {
                    l.addList(l);
                    // The model appends a snapshot, so a list appended to itself doubles once
                    // instead of chasing its own growth.
                    const std::vector<int> before = m.v;
                    for (int v : before)
                        m.listAdd(v);
                    what = "addList self";
                } else {
                    l.insList(l);
                    const std::vector<int> before = m.v;
                    // The snapshot is prepended back to front so the front copy keeps the original
                    // order.
                    for (auto it = before.rbegin(); it != before.rend(); ++it)
                        m.listIns(*it);
                    what = "insList self";
                }
            } else if (!cs.empty()) {
                BaseListCursor &c = *cs[ci];
                switch (op) {
                case 7:
                case 8: {
                    const int32 k = pick(-4, 4);
                    c.next(k), m.next(m.cur[ci], k), what = "next " + std::to_string(k);
                    break;
                }
                case 9: {
                    const int32 i = pick(-3, n + 3);
                    c.goTo(i), m.goTo(m.cur[ci], i), what = "goTo " + std::to_string(i);
                    break;
                }
                case 10:
                    c.goToFirst(), m.goTo(m.cur[ci], 0), what = "goToFirst";
                    if (n == 0)
                        m.cur[ci].on = false;
                    break;
                // On an empty list this sends the model cursor to order -1, off the list.
                case 11: c.goToLast(), m.goTo(m.cur[ci], n - 1), what = "goToLast"; break;
                case 12: c.insNode(new IntNode(x)), m.curIns(ci, x), what = "cursor ins"; break;
                case 13: c.addNode(new IntNode(x)), m.curAdd(ci, x), what = "cursor add"; break;
                case 14: c.setNode(new IntNode(x)), m.curSet(ci, x), what = "cursor set"; break;
                case 15:
                case 16: c.del(), m.curDel(ci), what = "cursor del"; break;
                case 17:
                case 18: {
                    IntList other;
                    std::vector<int> ov;
                    // Zero to three nodes, so inserting an empty list, which the model skips, is
                    // also covered.
                    for (int k = pick(0, 3); k > 0; --k) {
                        other.add(++serial);
                        ov.push_back(serial);
                    }
                    if (op == 17)
                        c.insList(other), m.curInsList(ci, ov), what = "cursor insList";
                    else
                        c.addList(other), m.curAddList(ci, ov), what = "cursor addList";
                    break;
                }
                default: break;
                }
            }
            expectSame(l, cs, m, where + " after " + what);
            // Stops the whole test at the first mismatch, so one bad step does not cascade.
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// ---- documented cursor behaviour ------------------------------------------------

TEST(BaseListCursor, DeletingTheCursorsNodeMovesItToTheNextOrTheNewLast)
{
    IntList l;
    for (int v : {10, 20, 30})
        l.add(v);
    BaseListCursor mid(l), last(l), past(l);
    mid.goTo(1);
    last.goTo(2);
    past.goTo(3);
    // mid keeps order 1, now on 30. last was at 2 and moves down to 1, so it too stands on 30.
    mid.del();
    EXPECT_EQ(values(l), (std::vector<int>{10, 30}));
    EXPECT_EQ(mid.order(), 1);
    EXPECT_EQ(valueOf(mid), 30);
    // 30 is now the last node, so both last and mid go to order 0. past went from 3 to 2 and now
    // to 1.
    last.del();
    EXPECT_EQ(values(l), (std::vector<int>{10}));
    EXPECT_EQ(last.order(), 0);
    EXPECT_EQ(valueOf(last), 10);
    EXPECT_TRUE(mid.valid()) << "a cursor on the deleted last node goes to the new last";
    EXPECT_EQ(past.order(), 1) << "a cursor just past the end stays just past the end";
    EXPECT_FALSE(past.valid());
}

TEST(BaseListCursor, LeavingTheEndAndSettingThereGrowsTheListWithNullClones)
{
    IntList l;
    for (int v : {1, 2, 3})
        l.add(v);
    BaseListCursor c(l);
    c.goToLast();
    // From order 2, two steps lead to 4, leaving order 3 as a gap for the set to fill.
    c.next(2);
    EXPECT_FALSE(c.valid());
    EXPECT_EQ(c.order(), 4);
    c.setNode(new IntNode(9));
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, kNullValue, 9}));
    EXPECT_TRUE(c.valid());
    EXPECT_EQ(valueOf(c), 9);
}

TEST(BaseListCursor, SettingLeftOfTheFirstRenumbersEveryCursor)
{
    IntList l;
    l.add(1);
    l.add(2);
    BaseListCursor onA(l), before(l), past(l);
    before.goTo(-1);
    past.goTo(2);
    // One filler goes in front of 7, and every cursor moves up by 2: before goes from -1 to 1 and
    // lands on the filler, past goes from 2 to 4.
    l.set(7, -2);
    EXPECT_EQ(values(l), (std::vector<int>{7, kNullValue, 1, 2}));
    EXPECT_EQ(onA.order(), 2);
    EXPECT_EQ(valueOf(onA), 1);
    EXPECT_TRUE(before.valid());
    EXPECT_EQ(before.order(), 1);
    EXPECT_EQ(valueOf(before), kNullValue);
    EXPECT_FALSE(past.valid()) << "a cursor past the end stays past the end";
    EXPECT_EQ(past.order(), 4);
}

TEST(BaseListCursor, InsertingAtTheFrontKeepsACursorOnItsNode)
{
    IntList l;
    l.add(1);
    BaseListCursor c(l);
    l.ins(0);
    EXPECT_EQ(c.order(), 1);
    EXPECT_EQ(valueOf(c), 1);
}

TEST(BaseListCursor, EmptiedListLeavesCursorsOnNoNodeAtZero)
{
    IntList l;
    for (int v : {1, 2, 3})
        l.add(v);
    BaseListCursor a(l), b(l), c(l);
    b.goTo(2);
    // Order 7 is far off a three-node list, yet after delAll it too is reset to 0.
    c.goTo(7);
    l.delAll();
    for (const BaseListCursor *x : {&a, &b, &c}) {
        EXPECT_FALSE(x->valid());
        EXPECT_EQ(x->order(), 0);
    }
    // The last node deleted through a cursor empties the list the same way.
    l.add(5);
    EXPECT_TRUE(a.valid()) << "a cursor waiting at 0 lands on the first node appended";
    a.del();
    EXPECT_EQ(l.size(), 0);
    EXPECT_FALSE(a.valid());
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(a.order(), 0);
}

TEST(BaseListCursor, UnattachedCursorDoesNothing)
{
    BaseListCursor c;
    c.next(3);
    EXPECT_EQ(c.order(), 3);
    c.goToFirst();
    c.goToLast();
    EXPECT_EQ(c.order(), 3);
    // This node is stack-owned, so none of these edits must take it into a list.
    IntNode n(4);
    c.insNode(&n);
    c.addNode(&n);
    c.setNode(&n);
    c.del();
    EXPECT_FALSE(c.valid());
    EXPECT_FALSE(c.attached());
}

TEST(BaseListCursor, ComparisonsUseTheOrder)
{
    IntList l;
    for (int v : {1, 2, 3})
        l.add(v);
    BaseListCursor a(l), b(l);
    // a at 0, b at 2. After --b and ++a both stand at 1, and prev(5) then takes b to -4.
    b += 2;
    EXPECT_EQ(b - a, 2);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b >= a);
    EXPECT_FALSE(a == b);
    --b;
    ++a;
    EXPECT_TRUE(a == b);
    b.prev(5);
    EXPECT_EQ(b.order(), -4);
    EXPECT_FALSE(b.valid());
}

// ---- lists as values -------------------------------------------------------------

TEST(BaseList, AppendingAListToItselfDoublesItOnce)
{
    IntList l;
    for (int v : {1, 2, 3})
        l.add(v);
    // 3 nodes become 6, insList makes 12, and the cursor append makes 24 while the cursor stays on
    // its node with value 2.
    l.addList(l);
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    l.insList(l);
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    BaseListCursor c(l);
    c.goTo(1);
    c.addList(l);
    EXPECT_EQ(l.size(), 24);
    EXPECT_EQ(valueOf(c), 2);
}

TEST(BaseList, CopyAndAssignmentCloneNodes)
{
    IntList a;
    for (int v : {1, 2})
        a.add(v);
    a.resetModif();
    // A fresh copy starts unmodified and holds its own nodes.
    IntList b(a);
    EXPECT_EQ(values(b), (std::vector<int>{1, 2}));
    EXPECT_FALSE(b.modif());
    EXPECT_NE(b.firstNode(), a.firstNode());
    IntList c;
    c.add(9);
    BaseListCursor onNine(c);
    // Assignment marks the list modified, and cursors on the old contents are cleared and then
    // land.
    c = a;
    EXPECT_EQ(values(c), (std::vector<int>{1, 2}));
    EXPECT_TRUE(c.modif());
    EXPECT_TRUE(onNine.valid()) << "cleared to order 0, then lands on the first node copied in";
    c = c;
    EXPECT_EQ(values(c), (std::vector<int>{1, 2}));
    BaseListCursor overCopy(b);
    overCopy.goToLast();
    EXPECT_EQ(valueOf(overCopy), 2);
}

TEST(BaseList, DestroyingAListDetachesItsCursors)
{
    BaseListCursor c;
    auto l = std::make_unique<IntList>();
    l->add(1);
    // Attaches c to the list; d, copied from it, is attached too.
    c = *l;
    BaseListCursor d(c);
    l.reset();
    EXPECT_FALSE(c.attached());
    EXPECT_FALSE(d.attached());
    EXPECT_FALSE(c.valid());
    c.next(1);  // unattached: only the order moves; no freed list is touched
    EXPECT_EQ(c.order(), 1);
}

TEST(BaseList, PointerListWrapsPointers)
{
    int x = 1, y = 2;
    kv::BasePtrList l;
    l.addNode(&x);
    l.insNode(&y);
    kv::BasePtrListCursor c(l);
    EXPECT_EQ(c.ptr(), &y);
    // From order 0, next(5) reaches 5 on a two-node list. The set then fills orders 2 to 4 with
    // null clones, giving 6 nodes.
    c.next(5);
    EXPECT_EQ(c.ptr(), nullptr) << "the null node holds a null pointer";
    c.setNode(&x);
    EXPECT_EQ(l.size(), 6);
    EXPECT_EQ(c.ptr(), &x);
    kv::BasePtrList copy(l);
    EXPECT_EQ(copy.size(), 6);
}

// A list without a null node (the backup core's string list is one) grows
// at its end without filler: setting at order count, or editing through a
// cursor that stands just past the last node, appends.  The cursor lands on
// the first node it put there, and a second cursor waiting further out stays
// outside the list.
TEST(BaseListCursor, AppendingWithoutNullNode)
{
    // Source list for the list cases. It has no null node either, so only its three real nodes are
    // cloned.
    IntList three(false);
    for (int v : {7, 8, 9})
        three.add(v);
    struct Case {
        const char *what;
        std::vector<int> start;
        std::function<void(IntList &, BaseListCursor &)> edit;
        std::vector<int> after;
        int32 cursorOrder;  // where the cursor stands afterwards
        int cursorValue;    // and the node it stands on
    } cases[] = {
        {"list setNode at count",
         {1, 2},
         [](IntList &l, BaseListCursor &) { l.set(5, 2); },
         {1, 2, 5},
         2,
         5},
        {"list setNode at 0 of an empty list",
         {},
         [](IntList &l, BaseListCursor &) { l.set(5, 0); },
         {5},
         0,
         5},
        {"cursor setNode",
         {1, 2},
         [](IntList &, BaseListCursor &c) { c.setNode(new IntNode(5)); },
         {1, 2, 5},
         2,
         5},
        {"cursor insNode",
         {1, 2},
         [](IntList &, BaseListCursor &c) { c.insNode(new IntNode(5)); },
         {1, 2, 5},
         2,
         5},
        {"cursor addNode",
         {1, 2},
         [](IntList &, BaseListCursor &c) { c.addNode(new IntNode(5)); },
         {1, 2, 5},
         2,
         5},
        {"cursor insList",
         {1, 2},
         [&](IntList &, BaseListCursor &c) { c.insList(three); },
         {1, 2, 7, 8, 9},
         2,
         7},
        {"cursor addList",
         {1, 2},
         [&](IntList &, BaseListCursor &c) { c.addList(three); },
         {1, 2, 7, 8, 9},
         4,
         9},
        {"cursor insNode on an empty list",
         {},
         [](IntList &, BaseListCursor &c) { c.insNode(new IntNode(5)); },
         {5},
         0,
         5},
        {"cursor insList on an empty list",
         {},
         [&](IntList &, BaseListCursor &c) { c.insList(three); },
         {7, 8, 9},
         0,
         7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        IntList l(false);
        for (int v : k.start)
            l.add(v);
        // Each case starts c just past the end and far ten beyond it.
        BaseListCursor c(l), far(l);
        c.goTo(l.size());  // just past the end
        far.goTo(l.size() + 10);
        k.edit(l, c);
        EXPECT_EQ(values(l), k.after);
        ASSERT_TRUE(c.valid());
        EXPECT_EQ(c.order(), k.cursorOrder);
        EXPECT_EQ(valueOf(c), k.cursorValue);
        EXPECT_FALSE(far.valid()) << "a cursor further out stays outside";
        EXPECT_GE(far.order(), l.size());
        EXPECT_TRUE(l.modif());
    }
}

TEST(BaseListDeathTest, MissingNullNodeIsFatal)
{
    const char *text = "BaseList: NULLNODE required and not established!";
    // Reading the current node of a cursor on an empty list with no null node exits with code 1
    // and this text.
    EXPECT_EXIT(
        {
            IntList l(false);
            BaseListCursor c(l);
            c.currNode();
        },
        testing::ExitedWithCode(1), text);
    // Growing past the end or in front of the first node needs filler.
    const struct {
        const char *what;
        std::function<void()> edit;
    } growing[] = {
        {"set two past an empty list",
         [] {
             // Two past an empty list needs two fillers; each case below needs at least one, which
             // this list cannot clone.
             IntList l(false);
             l.set(1, 2);
         }},
        {"set one past the end",
         [] {
             IntList l(false);
             l.add(1);
             l.set(2, 2);
         }},
        {"set two before the first",
         [] {
             IntList l(false);
             l.add(1);
             l.set(2, -2);
         }},
        {"cursor insNode one past the end",
         [] {
             IntList l(false);
             l.add(1);
             BaseListCursor c(l);
             c.goTo(2);
             c.insNode(new IntNode(2));
         }},
    };
    for (const auto &g : growing) {
        SCOPED_TRACE(g.what);
        EXPECT_EXIT(g.edit(), testing::ExitedWithCode(1), text);
    }
}

}  // namespace
