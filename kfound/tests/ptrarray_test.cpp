// ptrarray_test.cpp
//    Pointer arrays, their scanners and typed cursors, and locate().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kfound/basic/kvctype.h"
#include "kfound/hash/ptrarray.h"
#include "kfound/msgtable/msgfile.h"

namespace {

using kv::BasePtrArray;
using kv::BasePtrArrayScanner;
using kv::int32;

// Three-way comparison of two ints in the shape locate() expects. It returns -1, 0 or 1 by
// comparing, not by subtracting, so extreme values cannot overflow.
int cmpInt(const void *a, const void *b)
{
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

// The comparison routine of find/sort gets addresses of pointers to ints.
int cmpIntPtr(const void *a, const void *b)
{
    const int *pa = *static_cast<const int *const *>(a);
    const int *pb = *static_cast<const int *const *>(b);
    // A null slot turns into a test failure here. Returning 0 afterwards only keeps the comparison
    // from reading through a null pointer.
    EXPECT_NE(pa, nullptr) << "comparison handed an empty slot";
    EXPECT_NE(pb, nullptr) << "comparison handed an empty slot";
    if (!pa || !pb)
        return 0;
    return cmpInt(pa, pb);
}

// Capacity is a whole number of steps covering the dimension, and every slot
// from the dimension up to the capacity is null.
void expectInvariant(const BasePtrArray &a)
{
    const int32 cap = a.capacity();
    // Worked example: dim 9 and step 8 give (9 + 7) / 8 * 8 = 16; dim 0 gives 0 for any step.
    EXPECT_EQ(cap, (a.dim() + a.step() - 1) / a.step() * a.step());
    // The slot storage exists exactly when the capacity is nonzero.
    EXPECT_EQ(a.slots() == nullptr, cap == 0);
    for (int32 i = a.dim(); i < cap; ++i)
        EXPECT_EQ(a.slots()[i], nullptr) << "slot " << i << " beyond dimension " << a.dim();
}

// Sizes 0 to 9 hold 10, 20, ..., 10n. Keys advance by 5 from 5 to 10n + 5, so they hit every
// element and every gap, including both ends.
TEST(LocateTest, AgreesWithLowerBoundForEveryKey)
{
    for (int n = 0; n <= 9; ++n) {
        std::vector<int> v;
        for (int k = 0; k < n; ++k)
            v.push_back(10 * (k + 1));
        // Every key present, and every gap before, between and after.
        for (int key = 5; key <= 10 * n + 5; key += 5) {
            const int32 got = kv::locate(&key, v.data(), n, sizeof(int), cmpInt);
            const auto lb = std::lower_bound(v.begin(), v.end(), key) - v.begin();
            const bool present = lb < n && v[lb] == key;
            // A found key gives its index; a missing one gives -(insertion point) - 1. For
            // example, n = 3 and key 25 give lower bound 2, so -3.
            EXPECT_EQ(got, present ? lb : -lb - 1) << "n=" << n << " key=" << key;
        }
    }
}

// Worked values: an empty range gives -1 (insert at 0). Key 20 sits at index 1. Key 25 would go at
// 2, so -3. Key 5 would go at 0, so -1.
TEST(LocateTest, DocumentedCases)
{
    const int v[] = {10, 20, 30};
    int key = 20;
    EXPECT_EQ(kv::locate(&key, v, 0, sizeof(int), cmpInt), -1);
    EXPECT_EQ(kv::locate(&key, v, 3, sizeof(int), cmpInt), 1);
    key = 25;
    EXPECT_EQ(kv::locate(&key, v, 3, sizeof(int), cmpInt), -3);
    key = 5;
    EXPECT_EQ(kv::locate(&key, v, 3, sizeof(int), cmpInt), -1);
}

// Nine adds fill slots 0 to 8, and capacity rounds up to two steps of 8. Deleting by pointer
// empties slot 2 without shifting, so dim stays 9. nextFree then reports that hole, and the next
// add reuses it. After that the first free slot is 9, the first past the dimension.
TEST(PtrArrayTest, GrowsInStepsAndReusesEmptiedSlots)
{
    int x[10];
    BasePtrArray a(0, 8);
    expectInvariant(a);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(a.add(&x[i]), i);
        expectInvariant(a);
    }
    EXPECT_EQ(a.dim(), 9);
    EXPECT_EQ(a.capacity(), 16);
    EXPECT_EQ(a.del(static_cast<const void *>(&x[2])), 2);
    EXPECT_EQ(a.dim(), 9);
    EXPECT_FALSE(a.isValid(2));
    EXPECT_TRUE(a.isInRange(2));
    EXPECT_EQ(a.nextFree(), 2);
    EXPECT_EQ(a.add(&x[9]), 2);
    EXPECT_EQ(a.nextFree(), 9);
    EXPECT_EQ(a.del(static_cast<const void *>(&x[2])), -1) << "no longer stored";
    expectInvariant(a);
}

// The array starts as three null slots with step 4, so the first add lands in the hole at 0 rather
// than appending.
TEST(PtrArrayTest, EveryOperationKeepsTheInvariant)
{
    int x[20];
    BasePtrArray a(3, 4);
    expectInvariant(a);
    EXPECT_EQ(a.add(&x[0]), 0);
    expectInvariant(a);
    a.ins(0, &x[1]);  // x1 x0 - -
    expectInvariant(a);
    EXPECT_EQ(a.dim(), 4);
    EXPECT_EQ(a.get(0), &x[1]);
    EXPECT_EQ(a.get(1), &x[0]);
    // An index equal to dim appends. Dim 5 needs a second step of 4, so capacity becomes 8.
    a.ins(4, &x[2]);  // append through ins: capacity 8
    expectInvariant(a);
    EXPECT_EQ(a.capacity(), 8);
    // The holes at 2 and 3 fill first. With none left, the third add appends at 5.
    EXPECT_EQ(a.add(&x[3]), 2);
    EXPECT_EQ(a.add(&x[4]), 3);
    EXPECT_EQ(a.add(&x[5]), 5);
    a.del(0);  // x0 x3 x4 x2 x5
    expectInvariant(a);
    EXPECT_EQ(a.dim(), 5);
    EXPECT_EQ(a.get(3), &x[2]);
    // Dim 2 needs only one step of 4. The slots dropped past the dimension are cleared, so growing
    // again cannot expose stale pointers.
    a.reAlloc(2);  // shrinks to one step, clears the rest
    expectInvariant(a);
    EXPECT_EQ(a.capacity(), 4);
    a.reAlloc(3);  // same capacity: the old slot 2 must be null again
    expectInvariant(a);
    EXPECT_EQ(a.get(2), nullptr);
    // Dim 0 frees the storage. find on it returns -1, and a later add allocates again from
    // scratch.
    a.reAlloc(0);
    expectInvariant(a);
    EXPECT_EQ(a.slots(), nullptr);
    EXPECT_EQ(a.find(static_cast<const void *>(&x[0])), -1);
    EXPECT_EQ(a.add(&x[6]), 0);
    // clear keeps the dimension but empties every slot, so the only slot is again the first free
    // one.
    a.clear();
    expectInvariant(a);
    EXPECT_EQ(a.dim(), 1);
    EXPECT_EQ(a.nextFree(), 0);
}

// The hole here is made by writing through elemTest, not by del, yet add still finds it. ins of a
// null pointer shifts everything right, and nextFree reports the new hole at 0.
TEST(PtrArrayTest, AddAfterDirectSlotWritesFindsTheFirstHole)
{
    int x[6];
    BasePtrArray a(0, 8);
    for (int i = 0; i < 5; ++i)
        a.add(&x[i]);
    *a.elemTest(1) = nullptr;  // emptied behind the array's back
    EXPECT_EQ(a.add(&x[5]), 1);
    a.ins(0, nullptr);  // a hole inserted at the front
    EXPECT_EQ(a.nextFree(), 0);
    EXPECT_EQ(a.add(&x[0]), 0);
    expectInvariant(a);
}

// A std::vector, with nullptr marking holes, mirrors the array. Adding fills the first null or
// appends. Deleting by pointer nulls the first equal entry and returns its index or -1. Deleting
// by index erases, and ins inserts. The fixed seed makes each run repeat. Ops 0 and 1 both add, so
// adds are twice as likely.
TEST(PtrArrayTest, ManyAddsAndDeletesMatchASimpleModel)
{
    int x[64];
    BasePtrArray a(0, 5);
    std::vector<void *> model;
    std::srand(7);
    for (int round = 0; round < 2000; ++round) {
        const int op = std::rand() % 5;
        void *p = &x[std::rand() % 64];
        // An empty model always adds, which keeps the modulo below from dividing by zero.
        if (op <= 1 || model.empty()) {
            auto hole = std::find(model.begin(), model.end(), nullptr);
            const int32 want = static_cast<int32>(hole - model.begin());
            if (hole == model.end())
                model.push_back(p);
            else
                *hole = p;
            ASSERT_EQ(a.add(p), want);
        } else if (op == 2) {
            auto it = std::find(model.begin(), model.end(), p);
            const int32 want = it == model.end() ? -1 : static_cast<int32>(it - model.begin());
            if (it != model.end())
                *it = nullptr;
            ASSERT_EQ(a.del(static_cast<const void *>(p)), want);
        } else if (op == 3) {
            const int32 i = std::rand() % static_cast<int>(model.size());
            model.erase(model.begin() + i);
            a.del(i);
        } else {
            // The range includes the size, so ins can also append.
            const int32 i = std::rand() % static_cast<int>(model.size() + 1);
            model.insert(model.begin() + i, p);
            a.ins(i, p);
        }
        ASSERT_EQ(a.dim(), static_cast<int32>(model.size()));
        for (int32 i = 0; i < a.dim(); ++i)
            ASSERT_EQ(a.get(i), model[static_cast<std::size_t>(i)]);
        expectInvariant(a);
    }
}

// After 40 is deleted, sort orders the four values and puts the null slot last; cmpIntPtr fails
// the test if it ever sees null. find returns an index or -(insertion point) - 1. Key 60 would go
// at 4, before the hole, so -5; key 5 gives -1.
TEST(PtrArrayTest, SortAndFindNeverSeeEmptySlots)
{
    int v[] = {50, 10, 40, 30, 20};
    BasePtrArray a(0, 4);
    for (int &e : v)
        a.add(&e);
    a.del(static_cast<const void *>(&v[2]));  // 50 10 - 30 20
    a.sort(cmpIntPtr);
    ASSERT_EQ(a.dim(), 5);
    EXPECT_EQ(*static_cast<int *>(a.get(0)), 10);
    EXPECT_EQ(*static_cast<int *>(a.get(3)), 50);
    EXPECT_EQ(a.get(4), nullptr) << "the empty slot goes last";
    int key = 30;
    EXPECT_EQ(a.find(&key, cmpIntPtr), 2);
    key = 60;
    EXPECT_EQ(a.find(&key, cmpIntPtr), -5) << "insertion before the empty slot";
    key = 5;
    EXPECT_EQ(a.find(&key, cmpIntPtr), -1);
    // A hole in the middle, left by a later del: still never compared.
    a.del(static_cast<const void *>(&v[3]));
    key = 20;
    // The result is not checked; only the comparator's null checks matter here.
    a.find(&key, cmpIntPtr);
    BasePtrArray empty(0, 4);
    EXPECT_EQ(empty.find(&key, cmpIntPtr), -1);
}

// b is copied from a, then changed: a keeps x[0], and b's next add reuses its hole at 0.
// Assignment then copies b's slots into a, and a moved-from array still hands its dimension of 2
// to c.
TEST(PtrArrayTest, CopiesAreIndependent)
{
    int x[3];
    BasePtrArray a(0, 2);
    a.add(&x[0]);
    a.add(&x[1]);
    BasePtrArray b(a);
    b.del(static_cast<const void *>(&x[0]));
    EXPECT_EQ(a.get(0), &x[0]);
    EXPECT_EQ(b.add(&x[2]), 0);
    a = b;
    EXPECT_EQ(a.get(0), &x[2]);
    BasePtrArray c(std::move(a));
    EXPECT_EQ(c.dim(), 2);
    expectInvariant(c);
}

// Each EXPECT_EXIT runs in a child process, so setting the environment and loading message tables
// inside it leave this process untouched. elemTest and del accept indices 0 to dim - 1, ins also
// accepts dim, and a growth step of 0 is rejected at construction. Exiting with 3 when the tables
// fail to load makes the last check fail, instead of passing on the built-in text.
TEST(PtrArrayDeathTest, OutOfBoundsIsFatal)
{
    BasePtrArray a(10, 8);
    EXPECT_EXIT(a.elemTest(10), testing::ExitedWithCode(1),
                "Index 10 is out of bounds \\(0 - 10\\)\\.");
    EXPECT_EXIT(a.elemTest(-1), testing::ExitedWithCode(1), "Index -1 is out of bounds");
    EXPECT_EXIT(a.del(10), testing::ExitedWithCode(1), "Index 10 is out of bounds");
    EXPECT_EXIT(a.ins(11, nullptr), testing::ExitedWithCode(1), "Index 11 is out of bounds");
    EXPECT_EXIT(BasePtrArray(1, 0), testing::ExitedWithCode(1), "growth step 0");
    // With the library's message file open, its text is the one shown.
    EXPECT_EXIT(
        {
            setenv("DATADIR", KV_DATA_DIR, 1);
            setenv("LANGUAGE", "english", 1);
            kv::_initMsgTables(kv::String("ptrarray_test"), kv::String("1"));
            if (!kv::msgTablesReady())
                std::exit(3);
            a.elemTest(12);
        },
        testing::ExitedWithCode(1), "Index 12 is out of bounds \\(0 - 10\\)\\.");
}

// Slots 0 and 2 hold pointers; 1 and 3 are null. The scanner starts on the first non-null slot,
// and ++ and -- skip holes in both directions. Running off either end makes it test false, and --
// from past the end returns to the last filled slot.
TEST(ScannerTest, SkipsEmptySlotsBothWays)
{
    int a_, b_;
    BasePtrArray a(4, 8);  // a - b -
    *a.elemTest(0) = &a_;
    *a.elemTest(2) = &b_;
    BasePtrArrayScanner s(a);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.current(), &a_);
    ++s;
    EXPECT_EQ(s.current(), &b_);
    EXPECT_EQ(s.index(), 2);
    ++s;
    EXPECT_FALSE(s);
    --s;
    EXPECT_EQ(s.current(), &b_);
    --s;
    EXPECT_EQ(s.current(), &a_);
    --s;
    EXPECT_TRUE(!s);
    BasePtrArrayScanner last(a, kv::GoToLast{});
    EXPECT_EQ(last.index(), 2);
    // Slot 1 is empty, so goTo lands on the next filled slot, 2.
    last.goTo(1);
    EXPECT_EQ(last.index(), 2);
    last += 100000;
    EXPECT_FALSE(last);
    last.goToFirst();
    EXPECT_EQ(last.index(), 0);
}

// With only holes, a scanner starting from either end tests false at once. With no slot storage,
// every move is a no-op and the index stays 0.
TEST(ScannerTest, EmptySlotsOnlyAndNoVector)
{
    BasePtrArray holes(3, 8);  // three empty slots
    BasePtrArrayScanner s(holes);
    EXPECT_FALSE(s);
    BasePtrArrayScanner back(holes, kv::GoToLast{});
    EXPECT_FALSE(back);
    BasePtrArray none(0, 8);
    BasePtrArrayScanner n(none);
    EXPECT_FALSE(n);
    ++n;
    --n;
    n.goTo(5);
    EXPECT_FALSE(n);
    EXPECT_EQ(n.index(), 0) << "a scanner without a vector never moves";
}

// TypedPtrArray(1, 8) holds one null slot, and ins at 1 and 2 appends the two elements. Unlike the
// scanner, assign stops on slot 0 even though it is null. assign(a, 2) starts the range at slot 2,
// so -- leaves it, and starting at 4, past the dimension, gives a false cursor.
TEST(ScannerTest, TypedCursorStartsOnItsFirstSlotEvenWhenEmpty)
{
    struct Elem {
        int v;
    };
    Elem e1{1}, e2{2};
    kv::TypedPtrArray<Elem> a(1, 8);  // an empty slot, then e1 and e2
    a.ins(1, &e1);
    a.ins(2, &e2);
    kv::TypedPtrArrayCursor<Elem> c;
    c.assign(a);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, nullptr) << "assign does not skip the empty first slot";
    ++c;
    EXPECT_EQ(c->v, 1);
    c.assign(a, 2);
    EXPECT_EQ(c.index(), 2);
    EXPECT_EQ(c->v, 2);
    --c;
    EXPECT_FALSE(c) << "the range starts at slot 2";
    c.assign(a, 4);
    EXPECT_FALSE(c);
    c.reset();
    EXPECT_FALSE(c);
    kv::TypedPtrArray<Elem> empty;
    c.assign(empty);
    EXPECT_FALSE(c);
    EXPECT_EQ(a[1], &e1);
    a.set(0, &e2);
    // e2 is now in slots 0 and 2, and find reports 0.
    EXPECT_EQ(a.find(&e2), 0);
}

}  // namespace
