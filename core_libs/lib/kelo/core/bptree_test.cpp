// The core's generic containers: the B+ tree against a reference map under random inserts and erases
// (every split, borrow and merge path), and the intrusive list.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "FreeRTOS.h"
#include "kelo/core/bptree.h"
#include "kelo_test.h"

namespace {

// Small nodes so that a few hundred keys build several levels.
using Tree = kelo::BPlusTree<uint32_t, uint32_t, 4>;

// Returns 0, or the number of the check that failed first. The std::map is the model the tree must
// agree with, and the seed fixes the sequence, so a failing run can be repeated.
int32_t churn(uint32_t seed, uint32_t key_range, int operations) {
    Tree tree{};
    std::map<uint32_t, uint32_t> reference;
    std::mt19937 random(seed);
    for (int i = 0; i < operations; ++i) {
        const uint32_t key = random() % key_range;
        // Grow first, then shrink to empty: both directions go through every rebalancing case.
        const bool grow = i < operations / 2 ? random() % 4 != 0 : random() % 4 == 0;
        if (grow) {
            // The value follows from the key, so a found entry can be checked on its own. For a
            // key already present, both containers must refuse.
            const bool inserted = tree.insert(key, key * 7);
            if (inserted != reference.emplace(key, key * 7).second) return 1;
        } else {
            uint32_t removed = 0;
            const bool erased = tree.erase(key, &removed);
            const auto it = reference.find(key);
            if (erased != (it != reference.end())) return 2;
            if (erased && removed != it->second) return 3;
            if (erased) reference.erase(it);
        }
        // Verifying after each operation shows a broken rebalance at the step that caused it.
        if (!tree.verify() || tree.size() != reference.size()) return 4;
        const uint32_t probe = random() % key_range;
        const uint32_t* found = tree.find(probe);
        if ((found != nullptr) != (reference.count(probe) == 1) || (found != nullptr && *found != probe * 7)) return 5;
    }
    std::vector<uint32_t> in_order;
    tree.for_each([&](uint32_t key, uint32_t) { in_order.push_back(key); });
    std::vector<uint32_t> expected;
    for (const auto& [key, value] : reference) expected.push_back(key);
    if (in_order != expected) return 6;
    // Ascending order keeps erasing at the left edge of the tree, where a child has no left
    // sibling to borrow from or merge with.
    for (const auto& [key, value] : reference) {
        if (!tree.erase(key)) return 7;
    }
    if (!tree.empty() || tree.root != nullptr) return 8;
    // The tree is empty by now, so one entry goes back in to give clear() a node to free.
    tree.insert(1, 1);
    tree.clear();
    return tree.root == nullptr && tree.empty() ? 0 : 9;
}

struct Element {
    int value;
    kelo::ListNode<Element> link;
};
using List = kelo::IntrusiveList<Element, &Element::link>;

std::vector<int> values(const List& list) {
    std::vector<int> out;
    for (Element* e = list.front(); e != nullptr; e = List::next(e)) out.push_back(e->value);
    return out;
}

}  // namespace

TEST(BPlusTree, MatchesAReferenceMapAndFreesEveryNode) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto run = kelo_test::run([seed]() -> int32_t {
            const size_t heap_before = xPortGetFreeHeapSize();
            const int32_t result = churn(seed, 600, 6000);
            // churn's tree is empty once it returns, so a node that was not freed shows as a
            // smaller free heap and gives 10.
            return result != 0 ? result : (xPortGetFreeHeapSize() == heap_before ? 0 : 10);
        });
        ASSERT_TRUE(run.returned) << run.run.console;
        EXPECT_EQ(run.result, 0) << "seed " << seed;
    }
}

TEST(IntrusiveList, InsertRemoveAndOrder) {
    // The empty braces zero the links, as insert_after asserts that an element is not yet linked.
    Element e[5] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
    List list{};
    list.push_back(&e[1]);
    list.push_back(&e[3]);
    list.push_front(&e[0]);
    list.insert_after(&e[1], &e[2]);
    // Inserting after the last element must also move the tail, which the back() check covers.
    list.insert_after(&e[3], &e[4]);
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list.back(), &e[4]);
    // One removal from the middle and one at the tail: 1 and 3 become neighbours and 3 the last
    // element.
    list.remove(&e[2]);
    list.remove(&e[4]);
    EXPECT_FALSE(List::is_linked(&e[2]));
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(List::prev(&e[3]), &e[1]);
    EXPECT_EQ(list.pop_front(), &e[0]);
    EXPECT_EQ(list.pop_front(), &e[1]);
    EXPECT_EQ(list.pop_front(), &e[3]);
    EXPECT_EQ(list.pop_front(), nullptr);
    EXPECT_TRUE(list.empty());
    // Removing the only element left must reset the tail as well as the head.
    EXPECT_EQ(list.back(), nullptr);
}
