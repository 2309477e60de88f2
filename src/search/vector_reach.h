// Which members of a native HNSW index a search can reach.
//
// A search descends the upper layers from the top to one member of the base
// layer and walks the base layer's links from there. A member that no walk
// of base-layer links from the top layer arrives at is never returned,
// whatever the query and however many hits are asked for; insertions can
// leave members so, when they prune the links that led to them. `Reach`
// keeps a copy of the base layer's links and, for every slot, the slot it is
// first reached from (a tree rooted at the members of the top layer). The
// live members outside the tree are its orphans: the index scores them
// exactly beside every native answer, so every stored vector can be found.
//
// Internal to the vector index; every call runs under the index's write lock
// (the reads under its read lock) and never changes the native index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <usearch/index_dense.hpp>

namespace kavrodb::search::vector {

class Reach {
 public:
  using Index = unum::usearch::index_dense_t;
  using Key = unum::usearch::default_key_t;

  // Reads the links of every member and walks them from the top layer.
  void recheck_all(const Index& index);

  // What an add is compared with afterwards; taken right before it.
  struct Before {
    std::size_t slots = 0;
    std::size_t max_level = 0;
  };
  Before before_add(const Index& index) const;
  // After a successful add of `key`: reads again the lists the add can have
  // changed (the new member's and those of the members it links to) and
  // mends the tree. A member that lost the link it was reached by is
  // re-attached through another member that links to it and that it does not
  // lead to; when none is found, when the top layer changed, or when the new
  // member's slot cannot be told, every link is read again (recheck_all).
  // Returns whether the add took over the slot of a removed member.
  bool after_add(const Index& index, Key key, Before before);
  // After a successful remove of `key`: its slot stays in the graph (searches
  // still walk through it) until an add takes it over.
  void after_remove(Key key);

  // Live members no walk from the top layer reaches.
  const std::unordered_set<Key>& orphans() const { return orphans_; }
  // How many times every link was read; for tests.
  std::uint64_t full_rechecks() const { return full_rechecks_; }

 private:
  using Slot = std::uint32_t;
  static constexpr Slot kUnreached = 0xffffffffu;
  static constexpr Slot kTop = 0xfffffffeu;
  static constexpr Slot kLost = 0xfffffffdu;  // its link in was pruned; to be re-attached

  bool reached(Slot s) const { return parent_[s] != kUnreached && parent_[s] != kLost; }
  // Whether `s` is reached by a chain of parents that does not pass `avoid`
  // or a lost slot (a long chain counts as not).
  bool reached_without(Slot s, Slot avoid) const;
  // Attaches `s` below `from` and everything it reaches that was not reached.
  void attach(const Index& index, Slot s, Slot from);
  void grow(std::size_t slots);
  void note(const Index& index, Slot s);  // its orphan state from parent_

  std::vector<std::vector<Slot>> links_;  // base-layer links as last read, by slot
  std::vector<Slot> parent_;              // by slot: kTop, kUnreached, kLost or a slot
  std::unordered_map<Key, Slot> slot_of_;  // live members
  std::vector<Slot> free_;                 // slots of removed members, in removal order
  std::unordered_set<Key> orphans_;
  std::uint64_t full_rechecks_ = 0;
};

}  // namespace kavrodb::search::vector
