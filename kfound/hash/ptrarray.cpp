// ptrarray.cpp
//    BasePtrArray and its scanner.
#include "kfound/hash/ptrarray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kfound/basic/kvctype.h"
#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

BasePtrArray::BasePtrArray(int32 dim, int32 step) : step_(step)
{
    // A step of 0 would make every capacity 0 (or divide by zero); refuse it
    // where the mistake is made rather than at the first add.
    if (step < 1) {
        Error("Pointer array growth step %d is not positive.", step);
        step_ = 1;  // only reached when a stop is already in progress
    }
    reAlloc(dim);
}

BasePtrArray::~BasePtrArray() { delete[] slots_; }

BasePtrArray::BasePtrArray(const BasePtrArray &other)
    : dim_(other.dim_), step_(other.step_), firstFree_(other.firstFree_)
{
    const int32 cap = capacityFor(dim_);
    if (cap > 0) {
        slots_ = new void *[static_cast<std::size_t>(cap)];
        std::copy(other.slots_, other.slots_ + cap, slots_);
    }
}

BasePtrArray &BasePtrArray::operator=(const BasePtrArray &other)
{
    if (this != &other) {
        BasePtrArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BasePtrArray::BasePtrArray(BasePtrArray &&other) noexcept
    : dim_(std::exchange(other.dim_, 0)), step_(other.step_),
      slots_(std::exchange(other.slots_, nullptr)), firstFree_(std::exchange(other.firstFree_, 0))
{}

BasePtrArray &BasePtrArray::operator=(BasePtrArray &&other) noexcept
{
    if (this != &other) {
        delete[] slots_;
        dim_ = std::exchange(other.dim_, 0);
        step_ = other.step_;
        slots_ = std::exchange(other.slots_, nullptr);
        firstFree_ = std::exchange(other.firstFree_, 0);
    }
    return *this;
}

int32 BasePtrArray::capacityFor(int32 n) const
{
    const std::int64_t steps = (static_cast<std::int64_t>(n) + step_ - 1) / step_;
    const std::int64_t cap = steps * step_;
    if (cap > HIGH_LONG) {
        Error("Pointer array of %d slots is too large.", n);
        return -1;  // only reached when a stop is already in progress
    }
    return static_cast<int32>(cap);
}

// Reports a bad index.  The report ends the process, except while a stop
// is in progress, when it returns and the caller must leave the array alone.
void BasePtrArray::outOfBounds(int32 i, int32 limit) const
{
    static const char def[] = "Index #0 is out of bounds (#1 - #2).";
    // Arrays are in use before start-up opens the message files (argument
    // words, options); then the built-in text stands in.
    const Message text = msgTablesReady() ? libMsg("OUTOFBOUNDS", def) : Message(def);
    Error("%S", String(text(i, 0, limit)));
}

void BasePtrArray::reAlloc(int32 n)
{
    if (n < 0) {
        outOfBounds(n, dim_);
        return;
    }
    const int32 oldCap = slots_ ? capacityFor(dim_) : 0;
    const int32 newCap = capacityFor(n);
    if (newCap < 0)
        return;
    if (newCap != oldCap) {
        void **fresh = nullptr;
        if (newCap > 0) {
            fresh = new void *[static_cast<std::size_t>(newCap)]();
            std::copy(slots_, slots_ + std::min(n, dim_), fresh);
        }
        delete[] slots_;
        slots_ = fresh;
    } else if (n < dim_) {
        std::fill(slots_ + n, slots_ + dim_, nullptr);
    }
    dim_ = n;
    firstFree_ = std::min(firstFree_, n);
}

int32 BasePtrArray::nextFree() const
{
    int32 i = firstFree_;
    while (i < dim_ && slots_[i] != nullptr)
        ++i;
    return i;
}

int32 BasePtrArray::add(const void *p)
{
    const int32 i = nextFree();
    if (i == dim_) {
        if (dim_ == HIGH_LONG) {
            outOfBounds(i, dim_);
            return -1;
        }
        reAlloc(dim_ + 1);
        if (dim_ != i + 1)
            return -1;
    }
    slots_[i] = const_cast<void *>(p);
    firstFree_ = p ? i + 1 : i;
    return i;
}

void BasePtrArray::ins(int32 i, const void *p)
{
    if (i < 0 || i > dim_ || dim_ == HIGH_LONG) {
        outOfBounds(i, dim_ + 1);
        return;
    }
    const int32 old = dim_;
    reAlloc(dim_ + 1);
    if (dim_ != old + 1)
        return;
    std::move_backward(slots_ + i, slots_ + dim_ - 1, slots_ + dim_);
    slots_[i] = const_cast<void *>(p);
    if (!p)
        firstFree_ = std::min(firstFree_, i);
    else if (i <= firstFree_)
        ++firstFree_;
}

void BasePtrArray::del(int32 i)
{
    if (!isInRange(i)) {
        outOfBounds(i, dim_);
        return;
    }
    std::move(slots_ + i + 1, slots_ + dim_, slots_ + i);
    slots_[dim_ - 1] = nullptr;
    firstFree_ = std::min(firstFree_, i);
    reAlloc(dim_ - 1);
}

int32 BasePtrArray::del(const void *p)
{
    const int32 i = find(p);
    if (i >= 0) {
        slots_[i] = nullptr;
        firstFree_ = std::min(firstFree_, i);
    }
    return i;
}

int32 BasePtrArray::find(const void *p) const
{
    for (int32 i = 0; i < dim_; ++i)
        if (slots_[i] == p)
            return i;
    return -1;
}

int32 BasePtrArray::find(const void *key, int (*cmp)(const void *, const void *)) const
{
    if (!slots_)
        return -1;
    return locateWith(dim_, [&](int32 i) {
        // An empty slot sorts after every element (see sort()).
        return slots_[i] ? cmp(&key, &slots_[i]) : -1;
    });
}

void BasePtrArray::sort(int (*cmp)(const void *, const void *))
{
    if (!slots_)
        return;
    void **end = std::stable_partition(slots_, slots_ + dim_, [](void *s) { return s != nullptr; });
    std::qsort(slots_, static_cast<std::size_t>(end - slots_), sizeof(void *), cmp);
    firstFree_ = static_cast<int32>(end - slots_);
}

void BasePtrArray::clear()
{
    if (slots_)
        std::fill(slots_, slots_ + dim_, nullptr);
    firstFree_ = 0;
}

void **BasePtrArray::elemTest(int32 i)
{
    if (!isInRange(i)) {
        outOfBounds(i, dim_);
        // Reached only during a stop: a scratch slot keeps the caller's
        // write away from the array.
        static void *scratch;
        scratch = nullptr;
        return &scratch;
    }
    // The caller may empty the slot through the address.
    firstFree_ = std::min(firstFree_, i);
    return &slots_[i];
}

void *BasePtrArray::get(int32 i) const
{
    if (!isInRange(i)) {
        outOfBounds(i, dim_);
        return nullptr;
    }
    return slots_[i];
}

void BasePtrArrayScanner::setRange(const BasePtrArray &a, int32 n)
{
    if (!a.slots() || n < 0 || n > a.dim()) {
        resetRange();
        return;
    }
    first_ = a.slots() + n;
    offset_ = n;
    count_ = a.dim() - n;
    cur_ = 0;
}

void BasePtrArrayScanner::moveTo(std::int64_t pos, int dir)
{
    if (!first_)
        return;
    // Outside the range the position rests just before or just after it.
    pos = std::clamp<std::int64_t>(pos, -1, count_);
    while (pos >= 0 && pos < count_ && first_[pos] == nullptr)
        pos += dir;
    cur_ = static_cast<int32>(pos);
}

}  // namespace kv
