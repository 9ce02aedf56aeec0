// Generic containers of the core, built on the firmware heap:
//   kelo::BPlusTree<Key, Value, N>  ordered map with logarithmic lookup (event-loop subscriptions)
//   kelo::IntrusiveList<T, &T::link> doubly linked list threaded through the elements themselves
// Both are plain records whose all-zero state is the empty container, so they can live inside objects
// that come zero-filled from kelo_malloc; neither allocates except for tree nodes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"

namespace kelo {

// ---- B+ tree ----------------------------------------------------------------------------------
//
// Entries live only in the leaves; inner nodes hold separators: child i of an inner node holds the
// keys k with keys[i-1] <= k < keys[i]. Every node but the root keeps at least kMaxKeys / 2 keys.
template <typename Key, typename Value, size_t kMaxKeys = 8>
struct BPlusTree {
    // With three or more keys, kMinKeys is at least 1 and both halves of a split reach it: 3
    // shares four leaf entries 2 and 2, and an inner split leaves 2 and 1 keys.
    static_assert(kMaxKeys >= 3, "a node must be able to split");
    // Twice this never exceeds kMaxKeys, so a merge fits in one node: a child at kMinKeys - 1, the
    // separator that comes down and a sibling at kMinKeys make 2 * kMinKeys keys.
    static constexpr size_t kMinKeys = kMaxKeys / 2;

    // Nodes are raw kelo_malloc memory on which no constructor or destructor runs, so Key and
    // Value must be types that can be assigned into zero-filled storage and simply dropped.
    struct Node {
        bool leaf;
        // Keys in use; an inner node has count + 1 children. Slots past that hold stale data.
        uint16_t count;
        Key keys[kMaxKeys];
    };
    struct Leaf : Node {
        Value values[kMaxKeys];
        // Lets for_each walk the entries without climbing back up; splits and merges have to keep
        // it linked.
        Leaf* next;  // leaves in key order
    };
    struct Inner : Node {
        Node* children[kMaxKeys + 1];
    };

    Node* root;  // null when empty
    size_t entries;

    size_t size() const { return entries; }
    bool empty() const { return entries == 0; }

    // The value stored under `key`, or null.
    Value* find(const Key& key) const {
        // The result points into a leaf, and insert and erase move values between slots and nodes,
        // so it may be used only until the next change of the tree.
        Node* node = root;
        if (node == nullptr) return nullptr;
        while (!node->leaf) node = as_inner(node)->children[upper_bound(node, key)];
        Leaf* leaf = as_leaf(node);
        const size_t at = lower_bound(leaf, key);
        return at < leaf->count && leaf->keys[at] == key ? &leaf->values[at] : nullptr;
    }

    // False (and nothing changes) when the key is already present.
    bool insert(const Key& key, const Value& value) {
        if (root == nullptr) root = new_leaf();
        Split split{};
        if (!insert_into(root, key, value, split)) return false;
        // The old root was split. Putting a new root above both halves moves the leaves down one
        // level together, so their depths stay equal.
        if (split.right != nullptr) {
            Inner* top = new_inner();
            top->count = 1;
            top->keys[0] = split.key;
            top->children[0] = root;
            top->children[1] = split.right;
            root = top;
        }
        ++entries;
        return true;
    }

    // False when the key is absent; otherwise removes it and hands its value to `removed` (may be null).
    bool erase(const Key& key, Value* removed = nullptr) {
        if (root == nullptr || !erase_from(root, key, removed)) return false;
        --entries;
        // Merging the root's last two children leaves it without a separator and with one child.
        // That child becomes the root, and the tree loses a level.
        if (!root->leaf && root->count == 0) {
            Node* only = as_inner(root)->children[0];
            kelo_free(root);
            root = only;
        } else if (root->leaf && root->count == 0) {
            // The last entry is gone: the empty tree is a null root, not an empty leaf.
            kelo_free(root);
            root = nullptr;
        }
        return true;
    }

    // Frees every node; the values are the caller's.
    void clear() {
        free_node(root);
        root = nullptr;
        entries = 0;
    }

    // Calls f(key, value) for every entry in key order.
    template <typename F>
    void for_each(F&& f) const {
        // f gets the stored value itself and may change it in place, but must not insert or erase:
        // that could shift the entries or free the leaf being walked.
        Node* node = root;
        if (node == nullptr) return;
        while (!node->leaf) node = as_inner(node)->children[0];
        for (Leaf* leaf = as_leaf(node); leaf != nullptr; leaf = leaf->next) {
            for (size_t i = 0; i < leaf->count; ++i) f(leaf->keys[i], leaf->values[i]);
        }
    }

    // Checks the structure (order, separators, fill, equal leaf depth, leaf chain, entry count).
    bool verify() const {
        if (root == nullptr) return entries == 0;
        // Zero means no leaf seen yet; verify_node stores depth + 1, so a root that is a leaf
        // gives 1.
        size_t leaf_depth = 0;
        size_t counted = 0;
        const Leaf* previous = nullptr;
        if (!verify_node(root, nullptr, nullptr, 0, leaf_depth, counted, previous)) return false;
        return previous->next == nullptr && counted == entries;
    }

private:
    // What a split hands to the level above: the new right node and the lower bound of its keys. A
    // null `right` means nothing was split.
    struct Split {
        Key key;
        Node* right;
    };

    static Leaf* as_leaf(Node* node) { return static_cast<Leaf*>(node); }
    static Inner* as_inner(Node* node) { return static_cast<Inner*>(node); }

    // Relies on zero-filled memory for count 0 and a null next. new_inner sets no flag because
    // zero already means an inner node.
    static Leaf* new_leaf() {
        auto* leaf = static_cast<Leaf*>(kelo_malloc(sizeof(Leaf)));
        leaf->leaf = true;
        return leaf;
    }
    static Inner* new_inner() { return static_cast<Inner*>(kelo_malloc(sizeof(Inner))); }

    // First position whose key is >= key.
    static size_t lower_bound(const Node* node, const Key& key) {
        // Keys before low are < key, keys from high on are >= key, and the loop closes the gap.
        // For key 20 in 10, 20, 30 this returns 1, where upper_bound returns 2.
        size_t low = 0;
        size_t high = node->count;
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (node->keys[mid] < key) low = mid + 1;
            else high = mid;
        }
        return low;
    }

    // First position whose key is > key: the child of an inner node that covers `key`.
    static size_t upper_bound(const Node* node, const Key& key) {
        // A key equal to a separator belongs to the child on its right, so descending with
        // lower_bound would miss such entries.
        size_t low = 0;
        size_t high = node->count;
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (key < node->keys[mid]) high = mid;
            else low = mid + 1;
        }
        return low;
    }

    // Descends to the leaf; on the way back each level takes in the split from below and reports
    // its own through `split`. A duplicate is found before any entry is written, so false leaves
    // the contents as they were.
    static bool insert_into(Node* node, const Key& key, const Value& value, Split& split) {
        if (node->leaf) {
            Leaf* leaf = as_leaf(node);
            const size_t at = lower_bound(leaf, key);
            if (at < leaf->count && leaf->keys[at] == key) return false;
            if (leaf->count < kMaxKeys) {
                for (size_t i = leaf->count; i > at; --i) {
                    leaf->keys[i] = leaf->keys[i - 1];
                    leaf->values[i] = leaf->values[i - 1];
                }
                leaf->keys[at] = key;
                leaf->values[at] = value;
                ++leaf->count;
                return true;
            }
            // Full: the kMaxKeys + 1 entries are shared between this leaf and a new right one.
            Key keys[kMaxKeys + 1];
            Value values[kMaxKeys + 1];
            // i walks the merged order, j the old entries. With kMaxKeys 4, adding 25 to 10, 20,
            // 30, 40 leaves 10, 20 here, puts 25, 30, 40 in the right leaf and reports 25 as
            // separator.
            for (size_t i = 0, j = 0; i <= kMaxKeys; ++i) {
                if (i == at) {
                    keys[i] = key;
                    values[i] = value;
                } else {
                    keys[i] = leaf->keys[j];
                    values[i] = leaf->values[j];
                    ++j;
                }
            }
            Leaf* right = new_leaf();
            const size_t left_count = (kMaxKeys + 1) / 2;
            for (size_t i = 0; i < left_count; ++i) {
                leaf->keys[i] = keys[i];
                leaf->values[i] = values[i];
            }
            for (size_t i = left_count; i <= kMaxKeys; ++i) {
                right->keys[i - left_count] = keys[i];
                right->values[i - left_count] = values[i];
            }
            leaf->count = static_cast<uint16_t>(left_count);
            right->count = static_cast<uint16_t>(kMaxKeys + 1 - left_count);
            // The new leaf takes over the old successor first; in the other order the rest of the
            // chain would be lost.
            right->next = leaf->next;
            leaf->next = right;
            split = {right->keys[0], right};
            return true;
        }

        Inner* inner = as_inner(node);
        const size_t at = upper_bound(inner, key);
        Split below{};
        if (!insert_into(inner->children[at], key, value, below)) return false;
        if (below.right == nullptr) return true;
        if (inner->count < kMaxKeys) {
            // children[at] was split in place and keeps its slot. The new node goes right after
            // it, so each key moves together with the child on its right.
            for (size_t i = inner->count; i > at; --i) {
                inner->keys[i] = inner->keys[i - 1];
                inner->children[i + 1] = inner->children[i];
            }
            inner->keys[at] = below.key;
            inner->children[at + 1] = below.right;
            ++inner->count;
            return true;
        }
        // Full: kMaxKeys + 1 separators; the middle one moves up.
        Key keys[kMaxKeys + 1];
        Node* children[kMaxKeys + 2];
        children[0] = inner->children[0];
        for (size_t i = 0, j = 0; i <= kMaxKeys; ++i) {
            if (i == at) {
                keys[i] = below.key;
                children[i + 1] = below.right;
            } else {
                keys[i] = inner->keys[j];
                children[i + 1] = inner->children[j + 1];
                ++j;
            }
        }
        // Unlike in a leaf split, the middle key leaves this level. With kMaxKeys 4 there are 5
        // separators and 6 children: keys 0 and 1 stay with children 0 to 2, key 2 goes up, keys 3
        // and 4 go right with children 3 to 5.
        const size_t middle = (kMaxKeys + 1) / 2;
        Inner* right = new_inner();
        inner->count = static_cast<uint16_t>(middle);
        for (size_t i = 0; i < middle; ++i) inner->keys[i] = keys[i];
        for (size_t i = 0; i <= middle; ++i) inner->children[i] = children[i];
        right->count = static_cast<uint16_t>(kMaxKeys - middle);
        for (size_t i = middle + 1; i <= kMaxKeys; ++i) right->keys[i - middle - 1] = keys[i];
        for (size_t i = middle + 1; i <= kMaxKeys + 1; ++i) right->children[i - middle - 1] = children[i];
        split = {keys[middle], right};
        return true;
    }

    // `removed` is written only when the key is found. A separator equal to the erased key may
    // stay: it divides key ranges and need not exist as an entry.
    static bool erase_from(Node* node, const Key& key, Value* removed) {
        if (node->leaf) {
            Leaf* leaf = as_leaf(node);
            const size_t at = lower_bound(leaf, key);
            if (at >= leaf->count || !(leaf->keys[at] == key)) return false;
            if (removed != nullptr) *removed = leaf->values[at];
            for (size_t i = at + 1; i < leaf->count; ++i) {
                leaf->keys[i - 1] = leaf->keys[i];
                leaf->values[i - 1] = leaf->values[i];
            }
            --leaf->count;
            return true;
        }
        Inner* inner = as_inner(node);
        const size_t at = upper_bound(inner, key);
        if (!erase_from(inner->children[at], key, removed)) return false;
        // A merge takes a key from this node and may leave it short in turn; its own caller then
        // repairs it, up to the root, which has no minimum.
        if (inner->children[at]->count < kMinKeys) refill(inner, at);
        return true;
    }

    // Child `at` of `parent` fell below the minimum: borrow from a sibling that can spare a key,
    // otherwise merge with a sibling.
    static void refill(Inner* parent, size_t at) {
        // The parent still has at least one separator here, so a child without a left sibling has
        // a right one, which the last branch relies on.
        Node* child = parent->children[at];
        Node* left = at > 0 ? parent->children[at - 1] : nullptr;
        Node* right = at < parent->count ? parent->children[at + 1] : nullptr;
        // Strictly more than the minimum, so that the giver does not fall short itself.
        if (left != nullptr && left->count > kMinKeys) {
            borrow_from_left(parent, at, left, child);
        } else if (right != nullptr && right->count > kMinKeys) {
            borrow_from_right(parent, at, child, right);
        } else if (left != nullptr) {
            merge(parent, at - 1);
        } else {
            merge(parent, at);
        }
    }

    static void borrow_from_left(Inner* parent, size_t at, Node* left, Node* child) {
        if (child->leaf) {
            Leaf* l = as_leaf(left);
            Leaf* c = as_leaf(child);
            for (size_t i = c->count; i > 0; --i) {
                c->keys[i] = c->keys[i - 1];
                c->values[i] = c->values[i - 1];
            }
            c->keys[0] = l->keys[l->count - 1];
            c->values[0] = l->values[l->count - 1];
            parent->keys[at - 1] = c->keys[0];
        } else {
            Inner* l = as_inner(left);
            Inner* c = as_inner(child);
            // There is one more child than there are keys, so the last child moves before the
            // loop, which shifts the others.
            c->children[c->count + 1] = c->children[c->count];
            for (size_t i = c->count; i > 0; --i) {
                c->keys[i] = c->keys[i - 1];
                c->children[i] = c->children[i - 1];
            }
            // Keys rotate through the parent: left 10, 20, 30, separator 40 and child 50 become
            // left 10, 20, separator 30 and child 40, 50. Left's last subtree holds keys from 30
            // to below 40, so it fits between them.
            c->keys[0] = parent->keys[at - 1];
            c->children[0] = l->children[l->count];
            parent->keys[at - 1] = l->keys[l->count - 1];
        }
        --left->count;
        ++child->count;
    }

    static void borrow_from_right(Inner* parent, size_t at, Node* child, Node* right) {
        if (child->leaf) {
            Leaf* c = as_leaf(child);
            Leaf* r = as_leaf(right);
            c->keys[c->count] = r->keys[0];
            c->values[c->count] = r->values[0];
            for (size_t i = 1; i < r->count; ++i) {
                r->keys[i - 1] = r->keys[i];
                r->values[i - 1] = r->values[i];
            }
            // Read after the shift: child 10 and right 20, 30, 40 become 10, 20 and 30, 40 with
            // separator 30.
            parent->keys[at] = r->keys[0];
        } else {
            Inner* c = as_inner(child);
            Inner* r = as_inner(right);
            c->keys[c->count] = parent->keys[at];
            c->children[c->count + 1] = r->children[0];
            // Read before the shift: right's first key goes up and leaves the node, while the old
            // separator has come down into the child.
            parent->keys[at] = r->keys[0];
            for (size_t i = 1; i < r->count; ++i) r->keys[i - 1] = r->keys[i];
            for (size_t i = 1; i <= r->count; ++i) r->children[i - 1] = r->children[i];
        }
        ++child->count;
        --right->count;
    }

    // Moves child at + 1 into child at and drops it.
    static void merge(Inner* parent, size_t at) {
        // Keeping the left node means the leaf chain is repaired through its own next, with no
        // search for a predecessor.
        Node* left = parent->children[at];
        Node* right = parent->children[at + 1];
        if (left->leaf) {
            Leaf* l = as_leaf(left);
            Leaf* r = as_leaf(right);
            for (size_t i = 0; i < r->count; ++i) {
                l->keys[l->count + i] = r->keys[i];
                l->values[l->count + i] = r->values[i];
            }
            l->count = static_cast<uint16_t>(l->count + r->count);
            l->next = r->next;
        } else {
            Inner* l = as_inner(left);
            Inner* r = as_inner(right);
            // Left's last child and right's first become neighbours, so the separator comes down
            // to divide them: 10, separator 20 and 30, 40 give 10, 20, 30, 40.
            l->keys[l->count] = parent->keys[at];
            for (size_t i = 0; i < r->count; ++i) l->keys[l->count + 1 + i] = r->keys[i];
            for (size_t i = 0; i <= r->count; ++i) l->children[l->count + 1 + i] = r->children[i];
            l->count = static_cast<uint16_t>(l->count + 1 + r->count);
        }
        kelo_free(right);
        // Closes the gap left by separator `at` and child at + 1.
        for (size_t i = at + 1; i < parent->count; ++i) {
            parent->keys[i - 1] = parent->keys[i];
            parent->children[i] = parent->children[i + 1];
        }
        --parent->count;
    }

    static void free_node(Node* node) {
        if (node == nullptr) return;
        // Children go first, because their pointers are read from this node.
        if (!node->leaf) {
            Inner* inner = as_inner(node);
            for (size_t i = 0; i <= inner->count; ++i) free_node(inner->children[i]);
        }
        kelo_free(node);
    }

    // Keys of `node` must lie in [*low, *high) (unbounded where null).
    bool verify_node(Node* node, const Key* low, const Key* high, size_t depth, size_t& leaf_depth, size_t& counted,
                     const Leaf*& previous) const {
        if (node != root && node->count < kMinKeys) return false;
        if (node->count > kMaxKeys) return false;
        for (size_t i = 0; i < node->count; ++i) {
            if (i > 0 && !(node->keys[i - 1] < node->keys[i])) return false;
            if (low != nullptr && node->keys[i] < *low) return false;
            if (high != nullptr && !(node->keys[i] < *high)) return false;
        }
        if (node->leaf) {
            if (leaf_depth == 0) leaf_depth = depth + 1;
            if (leaf_depth != depth + 1) return false;
            // Leaves are visited left to right, so each must be the chain successor of the one
            // before.
            if (previous != nullptr && previous->next != node) return false;
            if (previous == nullptr && node->count == 0 && node != root) return false;
            previous = as_leaf(node);
            counted += node->count;
            return true;
        }
        if (node->count == 0) return false;
        Inner* inner = as_inner(node);
        for (size_t i = 0; i <= inner->count; ++i) {
            // The outermost children inherit the caller's bounds. With separators 20 and 40, child
            // 1 must stay in [20, 40).
            const Key* child_low = i == 0 ? low : &inner->keys[i - 1];
            const Key* child_high = i == inner->count ? high : &inner->keys[i];
            if (!verify_node(inner->children[i], child_low, child_high, depth + 1, leaf_depth, counted, previous)) {
                return false;
            }
        }
        return true;
    }
};

// ---- Intrusive doubly linked list -------------------------------------------------------------
//
// An element joins a list through a ListNode member; one element may sit in several lists through
// several members. An element is in at most one list per member at a time.
template <typename T>
struct ListNode {
    T* prev;
    T* next;
    // A sole element has null prev and next just like an unlinked one; this flag tells them apart.
    bool linked;
};

// The list owns nothing: an element must keep its address while linked and be removed before its
// memory goes away.
template <typename T, ListNode<T> T::*Member>
struct IntrusiveList {
    T* head;
    T* tail;

    bool empty() const { return head == nullptr; }
    T* front() const { return head; }
    T* back() const { return tail; }
    static bool is_linked(const T* element) { return (element->*Member).linked; }
    // Null after remove(), so a loop that removes elements must fetch the successor first.
    static T* next(const T* element) { return (element->*Member).next; }
    static T* prev(const T* element) { return (element->*Member).prev; }

    // On an empty list tail is null, so this becomes an insertion at the front, which sets both
    // ends.
    void push_back(T* element) { insert_after(tail, element); }
    void push_front(T* element) { insert_after(nullptr, element); }

    // Inserts `element` right after `position`, or at the front when `position` is null.
    void insert_after(T* position, T* element) {
        ListNode<T>& node = element->*Member;
        kelo_assert(!node.linked);
        node.prev = position;
        // Must be read before position's own next is overwritten below.
        node.next = position != nullptr ? (position->*Member).next : head;
        if (node.next != nullptr) (node.next->*Member).prev = element;
        else tail = element;
        if (position != nullptr) (position->*Member).next = element;
        else head = element;
        node.linked = true;
    }

    // The element must be in this very list: the flag only tells that it is in some list, and
    // removing an end element rewrites this list's head or tail.
    void remove(T* element) {
        ListNode<T>& node = element->*Member;
        kelo_assert(node.linked);
        if (node.prev != nullptr) (node.prev->*Member).next = node.next;
        else head = node.next;
        if (node.next != nullptr) (node.next->*Member).prev = node.prev;
        else tail = node.prev;
        node = {};
    }

    // The first element, unlinked; null when empty.
    T* pop_front() {
        T* element = head;
        if (element != nullptr) remove(element);
        return element;
    }
};

}  // namespace kelo
