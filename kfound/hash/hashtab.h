// hashtab.h
//    Chained hash table whose key comparison, hashing and node deletion are
//    routines supplied by the derived table.
//
// Invariants: the number of buckets (the modulo) is fixed at construction;
// each chain is kept in ascending order of the compare routine and holds a
// key at most once, so a miss stops at the first larger key.  The table owns
// its nodes: every node it unlinks goes to the delete routine.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// A node: the link to the next node of its bucket, then (in the derived node)
// the key, then the value.  The routines receive the address of the key part,
// which is the first byte after the link; HashNodeOf lays a node out so.
struct HashNode {
    HashNode *next = nullptr;

    const void *keyPart() const { return reinterpret_cast<const char *>(this) + sizeof(HashNode); }
};

template <class Key, class Value>
struct HashNodeOf : HashNode {
    static_assert(alignof(Key) <= alignof(HashNode), "the key must follow the link directly");
    HashNodeOf(const Key &k, const Value &v) : key(k), value(v) {}
    Key key;
    Value value;
};

class BaseHashTab {
public:
    using CompareFn = int (*)(const void *key1, const void *key2);
    using HashFn = int32 (*)(const void *key, int32 modulo);
    using DeleteFn = void (*)(HashNode *node);

    // Buckets for about n entries: n + n/2, made odd, then raised by 2 while
    // divisible by 3, 5 or 7 (29 gives 43).
    explicit BaseHashTab(int32 n);
    BaseHashTab(int32 n, CompareFn cmp, HashFn hash, DeleteFn del);
    ~BaseHashTab();
    BaseHashTab(const BaseHashTab &) = delete;
    BaseHashTab &operator=(const BaseHashTab &) = delete;

    // Inserts the node in order; a node with an equal key is unlinked and
    // deleted (unless it is this very node, which stays as it is).
    HashNode *addNode(HashNode *node);
    // Unlinks and deletes the node whose key equals the probe's key.
    void delNode(const HashNode &probe);
    HashNode *findNode(const void *key) const;

    int32 modulo() const { return modulo_; }
    static int32 bucketsFor(int32 n);

protected:
    // The derived table's constructor sets the routines.
    void setRoutines(CompareFn cmp, HashFn hash, DeleteFn del)
    {
        compare_ = cmp;
        hash_ = hash;
        delete_ = del;
    }

private:
    // Address of the link that points at the first node whose key is not
    // below the given key, in that key's bucket.
    HashNode **seek(const void *key) const;

    HashNode **buckets_ = nullptr;
    int32 modulo_ = 0;
    CompareFn compare_ = nullptr;
    HashFn hash_ = nullptr;
    DeleteFn delete_ = nullptr;
};

}  // namespace kv
