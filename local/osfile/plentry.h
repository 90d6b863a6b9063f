// plentry.h
//    The entries of a physical layout: for the logical names that match a
//    wildcard pattern, where the parts of a multi-part OsFile live and which
//    part holds a logical offset.
//
//   PackedEntry      every part in one directory; one part.
//   RoundRobinEntry  stripes of a fixed size dealt out over the directories
//                    in turn.
//   RangedEntry      the directories filled one after the other, each up to
//                    its size; the last one without limit.
//
// Sizes are texts as a layout file holds them: a decimal amount with an
// optional unit letter at the end (none or K kilobytes, M megabytes, G
// gigabytes), at most 2147483646 bytes.  A size that is negative or is not a
// number is refused when the entry is made; a stripe or a first range is at
// least two blocks and any other range at least one, so a size of 0 bytes
// gives the smallest and no mapping ever divides by 0.  The mapping itself
// works in 64 bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/expr/regexp.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class PackedEntry;
class RoundRobinEntry;
class RangedEntry;

// The byte count of a size text; the null long for a null text.  Fatal
// "BADUNIT" or "BADAMOUNT" for a text that is no size.
int32 nBytes(const String &text);

class PhysLayoutEntry {
public:
    virtual ~PhysLayoutEntry();

    virtual int32 nParts() const = 0;
    // The directory of part i (with "/" and the suffix when one is set).
    virtual String part(int32 i) const = 0;
    // The index of the part that holds offset, for block size bs (> 0);
    // offset becomes the offset inside that part.
    virtual int32 part(std::int64_t &offset, int32 bs) const = 0;
    // The bytes from a logical offset to the end of the stretch that lies
    // in one part without a break (INT64_MAX when the part goes on without
    // limit).  A transfer across the end is split there.
    virtual std::int64_t room(std::int64_t offset, int32 bs) const = 0;
    // Writes the entry's line (without the suffix), "\n" included.
    virtual void store(std::FILE *f) const = 0;
    virtual PackedEntry *packedEntry() { return nullptr; }
    virtual RoundRobinEntry *roundRobinEntry() { return nullptr; }
    virtual RangedEntry *rangeEntry() { return nullptr; }

    bool belongsTo(const String &name);
    const String &pattern() const { return regexp_.pattern(); }
    void dirSuffix(const String &suffix) { suffix_ = suffix; }

protected:
    explicit PhysLayoutEntry(const LRegExp &pattern) : regexp_(pattern) {}
    String withSuffix(const String &dir) const;

private:
    LRegExp regexp_;
    String suffix_;
};

class PackedEntry : public PhysLayoutEntry {
public:
    PackedEntry(const LRegExp &pattern, const String &dir);

    int32 nParts() const override { return 1; }
    String part(int32 i) const override;
    int32 part(std::int64_t &offset, int32 bs) const override;
    std::int64_t room(std::int64_t offset, int32 bs) const override;
    void store(std::FILE *f) const override;
    PackedEntry *packedEntry() override { return this; }

    const String &dir() const { return dir_; }

private:
    String dir_;
};

class RoundRobinEntry : public PhysLayoutEntry {
public:
    RoundRobinEntry(const LRegExp &pattern, const String &dirs, const String &size);

    int32 nParts() const override { return static_cast<int32>(dirs_.size()); }
    String part(int32 i) const override;
    int32 part(std::int64_t &offset, int32 bs) const override;
    std::int64_t room(std::int64_t offset, int32 bs) const override;
    void store(std::FILE *f) const override;
    RoundRobinEntry *roundRobinEntry() override { return this; }

    int32 size() const { return size_; }
    // The stripe for block size bs: a whole number of blocks, at least two.
    std::int64_t stripe(int32 bs) const;

private:
    std::vector<String> dirs_;
    String sizeText_;
    int32 size_;
};

class Range {
public:
    // size null: the last, unbounded range.
    Range(const String &dir, const String &size);

    const String &dir() const { return dir_; }
    const String &sizeText() const { return sizeText_; }
    int32 size() const { return size_; }  // NULL_LONG for the last range

private:
    String dir_;
    String sizeText_;
    int32 size_;
};

class RangedEntry : public PhysLayoutEntry {
public:
    RangedEntry(const LRegExp &pattern, const String &ranges);

    int32 nParts() const override { return static_cast<int32>(ranges_.size()); }
    String part(int32 i) const override;
    int32 part(std::int64_t &offset, int32 bs) const override;
    std::int64_t room(std::int64_t offset, int32 bs) const override;
    void store(std::FILE *f) const override;
    RangedEntry *rangeEntry() override { return this; }

    // The capacity of range i for block size bs.
    static std::int64_t nBytes(int32 i, int32 bs, int32 size);
    const Range &range(int32 i) const { return *ranges_.at(static_cast<std::size_t>(i)); }

private:
    std::vector<std::unique_ptr<Range>> ranges_;
};

}  // namespace kv
