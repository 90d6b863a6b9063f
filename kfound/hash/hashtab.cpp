// hashtab.cpp
//    BaseHashTab.
#include "kfound/hash/hashtab.h"

#include <cstdint>

#include "kfound/basic/report.h"

namespace kv {

int32 BaseHashTab::bucketsFor(int32 n)
{
    // Counted in 64 bits so n + n/2 cannot overflow, and a negative n counts as 0, which ends at
    // one bucket; n = 10 gives 15, which 3 and 5 divide, so 17.
    std::int64_t m = n < 0 ? 0 : n;
    m += m / 2;
    if (m % 2 == 0)
        ++m;
    while (m % 3 == 0 || m % 5 == 0 || m % 7 == 0)
        m += 2;
    if (m > HIGH_LONG) {
        Error("Hash table for %d entries is too large.", n);
        m = 1;  // only reached when a stop is already in progress
    }
    return static_cast<int32>(m);
}

BaseHashTab::BaseHashTab(int32 n) : modulo_(bucketsFor(n))
{
    // The trailing () sets every bucket to null, which marks an empty chain for seek and the
    // destructor.
    buckets_ = new HashNode *[static_cast<std::size_t>(modulo_)]();
}

BaseHashTab::BaseHashTab(int32 n, CompareFn cmp, HashFn hash, DeleteFn del) : BaseHashTab(n)
{
    setRoutines(cmp, hash, del);
}

BaseHashTab::~BaseHashTab()
{
    for (int32 b = 0; b < modulo_; ++b) {
        HashNode *n = buckets_[b];
        while (n) {
            // The next link is read before the delete routine frees the node.
            HashNode *next = n->next;
            if (delete_)
                delete_(n);
            n = next;
        }
    }
    delete[] buckets_;
}

HashNode **BaseHashTab::seek(const void *key) const
{
    const int32 hash_value = hash_(key, modulo_);
    if (!(hash_value >= 0 && hash_value < modulo_)) {
        _assert("hash_value >= 0 && hash_value < modulo", "hash/hashtab.cpp", __LINE__);
        return nullptr;  // only reached when a stop is already in progress
    }
    HashNode **link = &buckets_[hash_value];
    // Chains ascend by compare, so the walk stops at the first key that is not below the given
    // one.
    while (*link && compare_(key, (*link)->keyPart()) > 0)
        link = &(*link)->next;
    return link;
}

HashNode *BaseHashTab::addNode(HashNode *node)
{
    HashNode **link = seek(node->keyPart());
    if (!link)
        return node;
    HashNode *old = *link;
    if (old && compare_(node->keyPart(), old->keyPart()) == 0) {
        // Adding a node that is already linked must not free it.
        if (old == node)
            return node;
        // The new node takes the old one's place in the chain before the old one is deleted,
        // keeping the chain's order.
        node->next = old->next;
        *link = node;
        delete_(old);
        return node;
    }
    // A new key goes before the first larger key, which keeps the chain ascending.
    node->next = old;
    *link = node;
    return node;
}

void BaseHashTab::delNode(const HashNode &probe)
{
    HashNode **link = seek(probe.keyPart());
    if (!link)
        return;
    HashNode *hit = *link;
    if (hit && compare_(probe.keyPart(), hit->keyPart()) == 0) {
        *link = hit->next;
        delete_(hit);
    }
}

HashNode *BaseHashTab::findNode(const void *key) const
{
    HashNode **link = seek(key);
    HashNode *hit = link ? *link : nullptr;
    // seek can land on a larger key or on a chain's end, so only an equal key counts as a hit.
    return hit && compare_(key, hit->keyPart()) == 0 ? hit : nullptr;
}

}  // namespace kv
