// hashtab_test.cpp
//    BaseHashTab through a small derived table of int keys and text values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kfound/hash/hashtab.h"

namespace {

using kv::int32;
using Node = kv::HashNodeOf<int32, std::string>;

// Collects the value of each node passed to freeNode, in the order they are freed; SetUp clears it
// so each test sees only its own deletions.
std::vector<std::string> g_deleted;

int cmpKey(const void *a, const void *b)
{
    const int32 x = *static_cast<const int32 *>(a), y = *static_cast<const int32 *>(b);
    // Three-way comparison: the final `x > y` converts to 1 or 0, so the result is -1, 0 or 1.
    return x < y ? -1 : x > y;
}

int32 hashKey(const void *k, int32 modulo)
{
    const int32 v = *static_cast<const int32 *>(k);
    // Keeps negative keys inside the bucket range: -5 with modulo 11 gives -5 % 11 = -5, then (-5
    // + 11) % 11 = 6. With modulo 1, every key lands in bucket 0.
    return (v % modulo + modulo) % modulo;
}

// Returns modulo itself, one past the last bucket, so that any lookup trips the range assertion.
int32 badHash(const void *, int32 modulo) { return modulo; }

// Receives ownership of each node the table discards, whether it was replaced, deleted or still
// present when the table is destroyed. It records the node's value and then deletes it.
void freeNode(kv::HashNode *n)
{
    auto *node = static_cast<Node *>(n);
    g_deleted.push_back(node->value);
    delete node;
}

class IntTab : public kv::BaseHashTab {
public:
    // The routines are installed in the constructor, so every add or find on an IntTab has them.
    explicit IntTab(int32 n) : BaseHashTab(n) { setRoutines(cmpKey, hashKey, freeNode); }
    // The cast holds because only Node objects are ever added; findNode gives nullptr for an
    // absent key.
    Node *find(int32 k) const { return static_cast<Node *>(findNode(&k)); }
};

class HashTabTest : public testing::Test {
protected:
    void SetUp() override { g_deleted.clear(); }
};

TEST_F(HashTabTest, BucketCounts)
{
    const struct {
        int32 n, buckets;
    } cases[] = {{0, 1}, {1, 1}, {2, 11}, {4, 11}, {29, 43}, {100, 151}};
    for (const auto &c : cases)
        EXPECT_EQ(kv::BaseHashTab(c.n).modulo(), c.buckets) << "n=" << c.n;
}

TEST_F(HashTabTest, KeyFollowsTheLink)
{
    Node n(7, "x");
    // keyPart must point at the node's own key field, since the table's compare and hash routines
    // read the key through it.
    EXPECT_EQ(n.keyPart(), static_cast<const void *>(&n.key));
}

TEST_F(HashTabTest, AddFindDeleteAcrossCollidingChains)
{
    {
        IntTab t(1);  // one bucket: everything collides, chain order matters
        for (int32 k : {30, 10, 20, -5, 40})
            t.addNode(new Node(k, "v" + std::to_string(k)));
        for (int32 k : {30, 10, 20, -5, 40}) {
            ASSERT_NE(t.find(k), nullptr) << k;
            EXPECT_EQ(t.find(k)->value, "v" + std::to_string(k));
        }
        EXPECT_EQ(t.find(25), nullptr);
        EXPECT_EQ(t.find(99), nullptr);
        Node probe(20, "");
        // The probe only supplies the key: the stored node with key 20 is freed, while the stack
        // probe is not.
        t.delNode(probe);
        EXPECT_EQ(g_deleted, std::vector<std::string>{"v20"});
        EXPECT_EQ(t.find(20), nullptr);
        Node absent(21, "");
        // Deleting a key that is not present leaves the table unchanged and frees nothing.
        t.delNode(absent);
        EXPECT_EQ(g_deleted.size(), 1u);
        // The chain stays sorted: walk it.
        std::vector<int32> order;
        const int32 smallest = -5;
        // Looking up the smallest key returns the head of the single chain, so following next
        // visits every remaining key in ascending order.
        for (const kv::HashNode *n = t.findNode(&smallest); n; n = n->next)
            order.push_back(*static_cast<const int32 *>(n->keyPart()));
        EXPECT_EQ(order, (std::vector<int32>{-5, 10, 30, 40}));
    }
    // Leaving the block destroys t.
    EXPECT_EQ(g_deleted.size(), 5u) << "the destructor deletes the remaining four";
}

TEST_F(HashTabTest, ReplacingAnEqualKeyDeletesTheOldNodeOnce)
{
    IntTab t(4);
    t.addNode(new Node(3, "old"));
    Node *fresh = new Node(3, "new");
    // addNode returns the node that is now stored.
    EXPECT_EQ(t.addNode(fresh), fresh);
    EXPECT_EQ(g_deleted, std::vector<std::string>{"old"});
    EXPECT_EQ(t.find(3), fresh);
    // Adding the node that is already there frees nothing.
    EXPECT_EQ(t.addNode(fresh), fresh);
    EXPECT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(t.find(3)->value, "new");
}

TEST_F(HashTabTest, HashOutsideTheModuloIsAnAssertion)
{
    kv::BaseHashTab t(4, cmpKey, badHash, freeNode);
    int32 k = 1;
    // findNode checks the hash against the modulo; a value out of range ends the process with exit
    // code 1 and this message.
    EXPECT_EXIT(t.findNode(&k), testing::ExitedWithCode(1),
                "Assertion failed \\(hash_value >= 0 && hash_value < modulo\\)");
}

}  // namespace
