#include "search/vector_reach.h"

#include <algorithm>

namespace kavrodb::search::vector {

namespace {

namespace us = unum::usearch;

std::size_t slot_count(const Reach::Index& index) { return get_slot(index.cend()); }

Reach::Key key_at(const Reach::Index& index, std::size_t slot) {
  return get_key(index.cbegin() + static_cast<std::ptrdiff_t>(slot));
}

template <class Slot>
std::vector<Slot> base_links(const Reach::Index& index, Reach::Key key) {
  std::vector<Slot> out;
  auto view = index.neighbors(key, 0);
  out.reserve(view.size());
  for (auto it = view.begin(); it != view.end(); ++it) out.push_back(static_cast<Slot>(it.slot()));
  return out;
}

template <class Slot>
bool holds(const std::vector<Slot>& list, Slot s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

void Reach::grow(std::size_t slots) {
  if (links_.size() < slots) links_.resize(slots);
  if (parent_.size() < slots) parent_.resize(slots, kUnreached);
}

void Reach::note(const Index& index, Slot s) {
  const Key key = key_at(index, s);
  if (key == index.free_key()) return;
  if (reached(s)) {
    orphans_.erase(key);
  } else {
    orphans_.insert(key);
  }
}

void Reach::recheck_all(const Index& index) {
  ++full_rechecks_;
  const std::size_t n = slot_count(index);
  grow(n);
  parent_.assign(n, kUnreached);
  slot_of_.clear();
  free_.clear();
  orphans_.clear();
  std::vector<std::size_t> levels(n, 0);
  std::size_t top = 0;
  for (std::size_t s = 0; s < n; ++s) {
    const Key key = key_at(index, s);
    // A removed member keeps the links last read (or none, once an add may
    // have changed them unseen): fewer links only make more orphans.
    if (key == index.free_key()) {
      free_.push_back(static_cast<Slot>(s));
      continue;
    }
    slot_of_.emplace(key, static_cast<Slot>(s));
    links_[s] = base_links<Slot>(index, key);
    levels[s] = index.level_of(key);
    top = std::max(top, levels[s]);
  }
  // The walk starts from the highest live members (the entry point among
  // them, unless it was removed).
  std::vector<Slot> queue;
  for (const auto& [key, s] : slot_of_) {
    if (levels[s] != top) continue;
    parent_[s] = kTop;
    queue.push_back(s);
  }
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (Slot v : links_[queue[i]]) {
      if (parent_[v] != kUnreached) continue;
      parent_[v] = queue[i];
      queue.push_back(v);
    }
  }
  for (const auto& [key, s] : slot_of_)
    if (!reached(s)) orphans_.insert(key);
}

Reach::Before Reach::before_add(const Index& index) const {
  return Before{slot_count(index), index.max_level()};
}

bool Reach::reached_without(Slot s, Slot avoid) const {
  // Chains grow a little with every mending; a long one is not trusted.
  for (int steps = 0; steps < 256; ++steps) {
    if (s == avoid) return false;
    const Slot p = parent_[s];
    if (p == kTop) return true;
    if (p == kUnreached || p == kLost) return false;
    s = p;
  }
  return false;
}

void Reach::attach(const Index& index, Slot s, Slot from) {
  parent_[s] = from;
  std::vector<Slot> stack{s};
  while (!stack.empty()) {
    const Slot u = stack.back();
    stack.pop_back();
    note(index, u);
    for (Slot v : links_[u]) {
      if (parent_[v] != kUnreached) continue;
      parent_[v] = u;
      stack.push_back(v);
    }
  }
}

bool Reach::after_add(const Index& index, Key key, Before before) {
  const std::size_t n = slot_count(index);
  const bool reused = n == before.slots;
  const auto recheck = [&] {
    recheck_all(index);
    return reused;
  };
  if (index.max_level() != before.max_level || n < before.slots) return recheck();
  Slot s = kUnreached;
  if (n == before.slots + 1) {
    s = static_cast<Slot>(before.slots);
  } else {
    // The add took over the slot of a removed member.
    auto it = std::find_if(free_.begin(), free_.end(), [&](Slot f) { return key_at(index, f) == key; });
    if (it == free_.end()) return recheck();
    s = *it;
    free_.erase(it);
  }
  if (key_at(index, s) != key) return recheck();
  grow(n);
  slot_of_[key] = s;

  // Only the new member's list and the lists of the members it links to
  // change in an add.
  std::vector<Slot> changed = base_links<Slot>(index, key);
  changed.push_back(s);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  std::vector<Slot> lost;
  std::vector<std::pair<Slot, Slot>> added;
  for (Slot c : changed) {
    const Key k = key_at(index, c);
    std::vector<Slot> fresh = k == index.free_key() ? std::vector<Slot>() : base_links<Slot>(index, k);
    for (Slot y : links_[c])
      if (parent_[y] == c && !holds(fresh, y)) lost.push_back(y);
    for (Slot y : fresh)
      if (!holds(links_[c], y)) added.emplace_back(c, y);
    links_[c] = std::move(fresh);
  }

  // Re-attach each member whose way in was pruned through another member
  // that links to it (one it links to, or one this add linked to it) and is
  // reached without passing it.
  for (Slot y : lost) parent_[y] = kLost;
  for (bool progress = true; progress;) {
    progress = false;
    for (Slot y : lost) {
      if (parent_[y] != kLost) continue;
      const auto links_in = [&](Slot z) { return z != y && holds(links_[z], y) && reached_without(z, y); };
      auto from = std::find_if(links_[y].begin(), links_[y].end(), links_in);
      if (from != links_[y].end()) {
        parent_[y] = *from;
      } else {
        auto by = std::find_if(added.begin(), added.end(),
                               [&](auto& e) { return e.second == y && links_in(e.first); });
        if (by == added.end()) continue;
        parent_[y] = by->first;
      }
      progress = true;
    }
  }
  for (Slot y : lost)
    if (parent_[y] == kLost) return recheck();

  for (const auto& [c, y] : added)
    if (reached(c) && parent_[y] == kUnreached) attach(index, y, c);
  note(index, s);
  return reused;
}

void Reach::after_remove(Key key) {
  auto it = slot_of_.find(key);
  if (it == slot_of_.end()) return;
  free_.push_back(it->second);
  slot_of_.erase(it);
  orphans_.erase(key);
}

}  // namespace kavrodb::search::vector
