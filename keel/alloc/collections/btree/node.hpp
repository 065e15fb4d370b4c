// The nodes of the B-tree behind `BTreeMap`, and the operations on them that keep the tree
// balanced: insertion with splitting, and the stealing and merging that removal needs.
//
// A leaf holds up to CAPACITY = 11 keys and values; an internal node adds 12 child edges. Every
// node but the root holds at least MIN_LEN = 5 keys once a removal has rebalanced it, and all
// leaves lie at one depth. Slots at `len` and beyond are uninitialised. Elements move between
// slots by relocation (move-construct into the new slot, destroy the old one), so keys and
// values need only a move constructor. Nodes are allocated with the global allocator; failure
// goes to `handle_alloc_error`.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/core/mem.hpp"

namespace keel::alloc::collections::btree::node {

inline constexpr usize B = 6;
inline constexpr usize CAPACITY = 2 * B - 1;
inline constexpr usize MIN_LEN_AFTER_SPLIT = B - 1;
inline constexpr usize MIN_LEN = MIN_LEN_AFTER_SPLIT;
inline constexpr usize KV_IDX_CENTER = B - 1;
inline constexpr usize EDGE_IDX_LEFT_OF_CENTER = B - 1;
inline constexpr usize EDGE_IDX_RIGHT_OF_CENTER = B;

template <class K, class V>
struct InternalNode;

template <class K, class V>
struct LeafNode {
  // The length and the parent link come first, beside the first keys: a search reads `len`
  // and the keys it compares from the node's first cache line (a leaf of u64 pairs holds
  // `len` and keys 0 to 5 in its first 64 bytes) instead of also touching the node's end.
  InternalNode<K, V>* parent;
  u16 parent_idx;
  u16 len;
  core::mem::MaybeUninit<K> keys[CAPACITY];
  core::mem::MaybeUninit<V> vals[CAPACITY];

  // Slot i's address; i may be CAPACITY (one past the end, for shifting ranges).
  K* key(usize i) noexcept { return reinterpret_cast<K*>(keys + i); }
  V* val(usize i) noexcept { return reinterpret_cast<V*>(vals + i); }
  LeafNode() noexcept : parent(nullptr), parent_idx(0), len(0) {}
};

template <class K, class V>
struct InternalNode {
  LeafNode<K, V> data;
  LeafNode<K, V>* edges[2 * B];
  InternalNode() noexcept : data() {}
};

// Relocation of `n` elements from `src` to `dst` (both runs of slots; `dst` uninitialised,
// `src` left uninitialised). Overlapping runs are handled in either direction.
template <class T>
__attribute__((always_inline)) inline void relocate(T* dst, T* src, usize n) noexcept {
  if (n == 0 || dst == src) return;
  if constexpr (::std::is_trivially_copyable_v<T> && sizeof(T) <= 16) {
    // At most 11 slots: a plain loop beats a call to memmove.
    if (dst < src) {
      for (usize i = 0; i < n; ++i) __builtin_memcpy(static_cast<void*>(dst + i), static_cast<const void*>(src + i), sizeof(T));
    } else {
      for (usize i = n; i-- > 0;) __builtin_memcpy(static_cast<void*>(dst + i), static_cast<const void*>(src + i), sizeof(T));
    }
  } else if constexpr (::std::is_trivially_copyable_v<T>) {
    __builtin_memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else if (dst < src) {
    for (usize i = 0; i < n; ++i) {
      ::new (static_cast<void*>(dst + i)) T(static_cast<T&&>(src[i]));
      src[i].~T();
    }
  } else {
    for (usize i = n; i-- > 0;) {
      ::new (static_cast<void*>(dst + i)) T(static_cast<T&&>(src[i]));
      src[i].~T();
    }
  }
}

template <class K, class V>
struct NodeOps {
  using Leaf = LeafNode<K, V>;
  using Internal = InternalNode<K, V>;

  static Leaf* new_leaf() {
    core::alloc::Layout l = core::alloc::Layout::of<Leaf>();
    void* p = alloc::Global::allocate(l);
    if (!p) alloc::handle_alloc_error(l);
    return ::new (p) Leaf();
  }
  static Internal* new_internal() {
    core::alloc::Layout l = core::alloc::Layout::of<Internal>();
    void* p = alloc::Global::allocate(l);
    if (!p) alloc::handle_alloc_error(l);
    return ::new (p) Internal();
  }
  static Internal* as_internal(Leaf* n) noexcept { return reinterpret_cast<Internal*>(n); }
  static Leaf** edges(Leaf* n) noexcept { return as_internal(n)->edges; }
  // Frees a node of height `height` (its elements are already gone).
  static void free_node(Leaf* n, usize height) noexcept {
    if (height == 0)
      alloc::Global::deallocate(n, core::alloc::Layout::of<Leaf>());
    else
      alloc::Global::deallocate(n, core::alloc::Layout::of<Internal>());
  }

  // Frees `n` (of height `height`) and every node under it without visiting their pairs: for
  // keys and values whose drop does nothing. The children of a node are asked for before any
  // of them is freed, so that the deallocator's reads of them overlap.
  static void free_tree(Leaf* n, usize height) noexcept {
    if (height > 0) {
      Leaf** e = edges(n);
      usize len = n->len;
      for (usize i = 0; i <= len; ++i) {
        const char* c = reinterpret_cast<const char*>(e[i]);
        __builtin_prefetch(c - 8, 1);  // the block's header, which the deallocator reads
        __builtin_prefetch(c, 1);      // and its first bytes, where freed blocks are linked
      }
      for (usize i = 0; i <= len; ++i) free_tree(e[i], height - 1);
    }
    free_node(n, height);
  }

  // Points children [from, to] of `n` back at it.
  static void correct_children(Leaf* n, usize from, usize to) noexcept {
    Leaf** e = edges(n);
    for (usize i = from; i <= to; ++i) {
      e[i]->parent = as_internal(n);
      e[i]->parent_idx = static_cast<u16>(i);
    }
  }

  // Where a full node splits for an insertion at edge `edge_idx`: the middle key's index, and
  // the side (false left, true right) and edge index the new pair goes to.
  struct SplitPoint {
    usize middle;
    bool right;
    usize insert_idx;
  };
  static constexpr SplitPoint splitpoint(usize edge_idx) noexcept {
    if (edge_idx < EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER - 1, false, edge_idx};
    if (edge_idx == EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER, false, edge_idx};
    if (edge_idx == EDGE_IDX_RIGHT_OF_CENTER) return {KV_IDX_CENTER, true, 0};
    return {KV_IDX_CENTER + 1, true, edge_idx - (KV_IDX_CENTER + 1 + 1)};
  }

  // Inserts a pair at `idx` of a node with room; returns the value's slot.
  template <class KK, class VV>
  static V* insert_fit(Leaf* n, usize idx, KK&& k, VV&& v) {
    usize len = n->len;
    relocate(n->key(idx + 1), n->key(idx), len - idx);
    relocate(n->val(idx + 1), n->val(idx), len - idx);
    ::new (static_cast<void*>(n->key(idx))) K(::std::forward<KK>(k));
    V* slot = ::new (static_cast<void*>(n->val(idx))) V(::std::forward<VV>(v));
    n->len = static_cast<u16>(len + 1);
    return slot;
  }
  // Relocates the pair at `k`/`v` into slot `idx` of a node with room, with `edge` as the new
  // edge right of it (at an internal node; null at a leaf).
  static void insert_fit_reloc(Leaf* n, usize idx, K* k, V* v, Leaf* edge) noexcept {
    usize len = n->len;
    relocate(n->key(idx + 1), n->key(idx), len - idx);
    relocate(n->val(idx + 1), n->val(idx), len - idx);
    relocate(n->key(idx), k, 1);
    relocate(n->val(idx), v, 1);
    n->len = static_cast<u16>(len + 1);
    if (edge) {
      Leaf** e = edges(n);
      for (usize i = len + 1; i > idx + 1; --i) e[i] = e[i - 1];
      e[idx + 1] = edge;
      correct_children(n, idx + 1, len + 1);
    }
  }

  // Splits the full node `n` (of height `height`) at `middle`: the keys after it go to a new
  // right sibling; the middle pair is relocated into `kmid`/`vmid`.
  static Leaf* split(Leaf* n, usize height, usize middle, core::mem::MaybeUninit<K>& kmid,
                     core::mem::MaybeUninit<V>& vmid) {
    Leaf* right = height == 0 ? new_leaf() : &new_internal()->data;
    usize old_len = n->len;
    usize new_len = old_len - middle - 1;
    relocate(&kmid.value, n->key(middle), 1);
    relocate(&vmid.value, n->val(middle), 1);
    relocate(right->key(0), n->key(middle + 1), new_len);
    relocate(right->val(0), n->val(middle + 1), new_len);
    n->len = static_cast<u16>(middle);
    right->len = static_cast<u16>(new_len);
    if (height > 0) {
      Leaf** from = edges(n);
      Leaf** to = edges(right);
      for (usize i = 0; i <= new_len; ++i) to[i] = from[middle + 1 + i];
      correct_children(right, 0, new_len);
    }
    return right;
  }

  // Merges the children either side of parent key `i` (of height `child_height`) into the left
  // one, moving the parent key down between them; frees the right one. Returns the left child.
  static Leaf* merge(Leaf* parent, usize i, usize child_height) noexcept {
    Leaf** pe = edges(parent);
    Leaf* left = pe[i];
    Leaf* right = pe[i + 1];
    usize left_len = left->len, right_len = right->len, parent_len = parent->len;
    usize new_left_len = left_len + 1 + right_len;
    relocate(left->key(left_len), parent->key(i), 1);
    relocate(left->val(left_len), parent->val(i), 1);
    relocate(parent->key(i), parent->key(i + 1), parent_len - i - 1);
    relocate(parent->val(i), parent->val(i + 1), parent_len - i - 1);
    relocate(left->key(left_len + 1), right->key(0), right_len);
    relocate(left->val(left_len + 1), right->val(0), right_len);
    for (usize j = i + 1; j < parent_len; ++j) pe[j] = pe[j + 1];
    if (parent_len > i + 1) correct_children(parent, i + 1, parent_len - 1);
    parent->len = static_cast<u16>(parent_len - 1);
    left->len = static_cast<u16>(new_left_len);
    if (child_height > 0) {
      Leaf** le = edges(left);
      Leaf** re = edges(right);
      for (usize j = 0; j <= right_len; ++j) le[left_len + 1 + j] = re[j];
      correct_children(left, left_len + 1, new_left_len);
    }
    free_node(right, child_height);
    return left;
  }

  // Moves `count` pairs from the left child of parent key `i` through the parent into the
  // right child.
  static void bulk_steal_left(Leaf* parent, usize i, usize count, usize child_height) noexcept {
    Leaf* left = edges(parent)[i];
    Leaf* right = edges(parent)[i + 1];
    usize old_left_len = left->len, old_right_len = right->len;
    usize new_left_len = old_left_len - count, new_right_len = old_right_len + count;
    relocate(right->key(count), right->key(0), old_right_len);
    relocate(right->val(count), right->val(0), old_right_len);
    relocate(right->key(0), left->key(new_left_len + 1), count - 1);
    relocate(right->val(0), left->val(new_left_len + 1), count - 1);
    relocate(right->key(count - 1), parent->key(i), 1);
    relocate(right->val(count - 1), parent->val(i), 1);
    relocate(parent->key(i), left->key(new_left_len), 1);
    relocate(parent->val(i), left->val(new_left_len), 1);
    left->len = static_cast<u16>(new_left_len);
    right->len = static_cast<u16>(new_right_len);
    if (child_height > 0) {
      Leaf** le = edges(left);
      Leaf** re = edges(right);
      for (usize j = old_right_len + 1; j-- > 0;) re[j + count] = re[j];
      for (usize j = 0; j < count; ++j) re[j] = le[new_left_len + 1 + j];
      correct_children(right, 0, new_right_len);
    }
  }

  // Moves `count` pairs from the right child of parent key `i` through the parent into the
  // left child.
  static void bulk_steal_right(Leaf* parent, usize i, usize count, usize child_height) noexcept {
    Leaf* left = edges(parent)[i];
    Leaf* right = edges(parent)[i + 1];
    usize old_left_len = left->len, old_right_len = right->len;
    usize new_left_len = old_left_len + count, new_right_len = old_right_len - count;
    relocate(left->key(old_left_len), parent->key(i), 1);
    relocate(left->val(old_left_len), parent->val(i), 1);
    relocate(left->key(old_left_len + 1), right->key(0), count - 1);
    relocate(left->val(old_left_len + 1), right->val(0), count - 1);
    relocate(parent->key(i), right->key(count - 1), 1);
    relocate(parent->val(i), right->val(count - 1), 1);
    relocate(right->key(0), right->key(count), new_right_len);
    relocate(right->val(0), right->val(count), new_right_len);
    left->len = static_cast<u16>(new_left_len);
    right->len = static_cast<u16>(new_right_len);
    if (child_height > 0) {
      Leaf** le = edges(left);
      Leaf** re = edges(right);
      for (usize j = 0; j < count; ++j) le[old_left_len + 1 + j] = re[j];
      for (usize j = 0; j <= new_right_len; ++j) re[j] = re[j + count];
      correct_children(left, old_left_len + 1, new_left_len);
      correct_children(right, 0, new_right_len);
    }
  }
};

}  // namespace keel::alloc::collections::btree::node
