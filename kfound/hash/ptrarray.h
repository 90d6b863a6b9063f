// ptrarray.h
//    Growable arrays of untyped pointers whose emptied slots are reused, the
//    scanners that walk them past empty slots, and the typed layer over both.
//
// Invariants of BasePtrArray (checked by the tests after every operation):
//   - capacity == step * ceil(dimension / step); no vector while it is 0;
//   - every slot from the dimension up to the capacity is null;
//   - a null slot inside the dimension is an emptied slot that add() reuses;
//   - every slot below firstFree_ is non-null (the hint may lag behind, never
//     run ahead), so n calls of add() cost O(n) in total.
// The array never owns what its slots point to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfound/basic/kvtypes.h"

namespace kv {

class BasePtrArray {
public:
    // dim slots, all null; storage grows in whole multiples of step.  A step
    // below 1 is refused with a fatal report.
    explicit BasePtrArray(int32 dim = 0, int32 step = 8);
    ~BasePtrArray();
    // Copies duplicate the slot vector, never the elements.
    BasePtrArray(const BasePtrArray &other);
    BasePtrArray &operator=(const BasePtrArray &other);
    BasePtrArray(BasePtrArray &&other) noexcept;
    BasePtrArray &operator=(BasePtrArray &&other) noexcept;

    void reAlloc(int32 n);
    int32 add(const void *p);
    int32 nextFree() const;
    void ins(int32 i, const void *p);
    void del(int32 i);
    int32 del(const void *p);
    int32 find(const void *p) const;
    // Binary search over the dimension's slots; the routine gets the address
    // of the key pointer and the address of a slot, never an empty slot (an
    // empty slot sorts after every element, as sort() leaves it).
    int32 find(const void *key, int (*cmp)(const void *, const void *)) const;
    // Sorts the non-empty slots with the routine (addresses of slots); empty
    // slots end up after them, so the routine never sees one.
    void sort(int (*cmp)(const void *, const void *));
    void clear();
    // Address of slot i; an index outside the dimension is a fatal error.
    void **elemTest(int32 i);
    // Contents of slot i, checked like elemTest.
    void *get(int32 i) const;
    bool isValid(int32 i) const { return isInRange(i) && slots_[i] != nullptr; }
    bool isInRange(int32 i) const { return i >= 0 && i < dim_; }
    int32 dim() const { return dim_; }
    int32 step() const { return step_; }
    int32 capacity() const { return capacityFor(dim_); }
    // The raw slot vector (null while the capacity is 0), for scanners.
    void *const *slots() const { return slots_; }

private:
    int32 capacityFor(int32 n) const;
    void outOfBounds(int32 i, int32 limit) const;

    int32 dim_ = 0;
    int32 step_ = 8;
    void **slots_ = nullptr;
    int32 firstFree_ = 0;  // no null slot below this index
};

// Empty tag: construct a scanner standing on the last element.
struct GoToLast {};

// Walks the slots of an array, stepping over empty ones.  It holds the slot
// vector as it was when set up: valid while the array is not resized.
class BasePtrArrayScanner {
public:
    BasePtrArrayScanner() = default;
    explicit BasePtrArrayScanner(const BasePtrArray &a)
    {
        setRange(a, 0);
        goToFirst();
    }
    BasePtrArrayScanner(const BasePtrArray &a, GoToLast)
    {
        setRange(a, 0);
        goToLast();
    }

    void goToFirst() { moveTo(0, +1); }
    void goTo(int32 n) { moveTo(n, +1); }
    void goToLast() { moveTo(static_cast<std::int64_t>(count_) - 1, -1); }
    BasePtrArrayScanner &operator+=(int32 n)
    {
        moveTo(static_cast<std::int64_t>(cur_) + n, +1);
        return *this;
    }
    BasePtrArrayScanner &operator-=(int32 n)
    {
        moveTo(static_cast<std::int64_t>(cur_) - n, -1);
        return *this;
    }
    BasePtrArrayScanner &operator++() { return *this += 1; }
    BasePtrArrayScanner &operator--() { return *this -= 1; }

    explicit operator bool() const { return first_ != nullptr && cur_ >= 0 && cur_ < count_; }
    bool operator!() const { return !static_cast<bool>(*this); }
    // Index of the current slot in the array.
    int32 index() const { return offset_ + cur_; }
    // Contents of the current slot; null outside the range.
    void *current() const { return *this ? first_[cur_] : nullptr; }

protected:
    // Range = slots n .. dim-1 of the array, current slot n (not skipped);
    // n outside 0..dim or an array without a vector gives an empty range.
    void setRange(const BasePtrArray &a, int32 n);
    void resetRange()
    {
        first_ = nullptr;
        offset_ = count_ = 0;
        cur_ = 0;
    }

private:
    void moveTo(std::int64_t pos, int dir);

    void *const *first_ = nullptr;  // first slot of the range
    int32 offset_ = 0;              // index of first_ in the array
    int32 count_ = 0;               // slots in the range
    int32 cur_ = 0;                 // current slot, relative to first_
};

// Typed layer: an array of T* and its cursor.
template <class T>
class TypedPtrArray : public BasePtrArray {
public:
    explicit TypedPtrArray(int32 dim = 0, int32 step = 8) : BasePtrArray(dim, step) {}
    int32 add(T *p) { return BasePtrArray::add(p); }
    void ins(int32 i, T *p) { BasePtrArray::ins(i, p); }
    using BasePtrArray::del;
    int32 del(T *p) { return BasePtrArray::del(static_cast<const void *>(p)); }
    using BasePtrArray::find;
    int32 find(const T *p) const { return BasePtrArray::find(static_cast<const void *>(p)); }
    T *operator[](int32 i) const { return static_cast<T *>(get(i)); }
    void set(int32 i, T *p) { *elemTest(i) = p; }
};

template <class T>
class TypedPtrArrayCursor : public BasePtrArrayScanner {
public:
    TypedPtrArrayCursor() = default;
    explicit TypedPtrArrayCursor(const TypedPtrArray<T> &a) { assign(a); }
    TypedPtrArrayCursor(const TypedPtrArray<T> &a, GoToLast) : BasePtrArrayScanner(a, GoToLast{}) {}
    // Current slot = first slot, empty or not; an empty array resets.
    void assign(const TypedPtrArray<T> &a) { setRange(a, 0); }
    // The range and the current slot start at slot n.
    void assign(const TypedPtrArray<T> &a, int32 n) { setRange(a, n); }
    void reset() { resetRange(); }
    T *operator*() const { return static_cast<T *>(current()); }
    T *operator->() const { return static_cast<T *>(current()); }
};

class String;
using StringPtrArray = TypedPtrArray<String>;
using StringPtrArrayCursor = TypedPtrArrayCursor<String>;

}  // namespace kv
