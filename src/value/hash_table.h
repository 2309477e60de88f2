// Hash maps and sets that survive running out of memory while they grow.
//
// absl's tables (of the version this system builds with) record a new
// capacity before they allocate its storage. When that allocation fails the
// table is left inconsistent, and destroying it frees memory it does not own,
// which ends the process; copying a table and building one from a range grow
// the same way. `HashMap` and `HashSet` are absl's flat tables whose growth
// is done beforehand here instead: the entries move into a new table built at
// its final size, whose constructor either succeeds or leaves nothing behind.
// So running out of memory in any call of these tables throws std::bad_alloc
// and leaves the table as it was.
//
// They offer the calls of absl's tables that this system uses; a call that
// inserts makes room for its entries first, growing as absl would (to about
// twice the entries) but before absl would have to.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

namespace kavrodb::value {

template <class Table>
class GrowthSafe : private Table {
 public:
  using typename Table::allocator_type;
  using typename Table::const_iterator;
  using typename Table::const_reference;
  using typename Table::difference_type;
  using typename Table::hasher;
  using typename Table::iterator;
  using typename Table::key_equal;
  using typename Table::key_type;
  using typename Table::node_type;
  using typename Table::reference;
  using typename Table::size_type;
  using typename Table::value_type;

  GrowthSafe() = default;
  // Room for `bucket_count` slots from the start.
  explicit GrowthSafe(size_type bucket_count, const hasher& hash = hasher(),
                      const key_equal& eq = key_equal(), const allocator_type& alloc = allocator_type())
      : Table(bucket_count, hash, eq, alloc) {}
  GrowthSafe(std::initializer_list<value_type> init) : GrowthSafe(init.begin(), init.end()) {}
  template <class It>
  GrowthSafe(It first, It last) : Table(slots_for(static_cast<size_type>(std::distance(first, last)))) {
    for (; first != last; ++first) Table::insert(*first);
  }
  GrowthSafe(const GrowthSafe& other)
      : Table(slots_for(other.size()), other.hash_function(), other.key_eq(), other.get_allocator()) {
    for (const value_type& v : other) Table::insert(v);
  }
  GrowthSafe(GrowthSafe&& other) noexcept = default;
  GrowthSafe& operator=(const GrowthSafe& other) {
    GrowthSafe copy(other);
    swap(copy);
    return *this;
  }
  GrowthSafe& operator=(GrowthSafe&& other) noexcept = default;

  using Table::begin;
  using Table::bucket_count;
  using Table::capacity;
  using Table::cbegin;
  using Table::cend;
  using Table::contains;
  using Table::count;
  using Table::empty;
  using Table::end;
  using Table::equal_range;
  using Table::find;
  using Table::get_allocator;
  using Table::hash_function;
  using Table::key_eq;
  using Table::size;

  template <class K = key_type>
  decltype(auto) at(const K& key) {
    return Table::at(key);
  }
  template <class K = key_type>
  decltype(auto) at(const K& key) const {
    return Table::at(key);
  }

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    make_room(1);
    return Table::emplace(std::forward<Args>(args)...);
  }
  template <class K = key_type, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    make_room(1);
    return Table::try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
  }
  template <class K = key_type, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    make_room(1);
    return Table::insert_or_assign(std::forward<K>(key), std::forward<V>(value));
  }
  template <class K = key_type>
  decltype(auto) operator[](K&& key) {
    make_room(1);
    return Table::operator[](std::forward<K>(key));
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    make_room(1);
    return Table::insert(value);
  }
  std::pair<iterator, bool> insert(value_type&& value) {
    make_room(1);
    return Table::insert(std::move(value));
  }
  template <class It>
  void insert(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                    typename std::iterator_traits<It>::iterator_category>)
      make_room(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  // Room for `n` entries in all.
  void reserve(size_type n) {
    if (n > size()) make_room(n - size());
  }

  void erase(const_iterator at) {
    erased_ = true;
    Table::erase(at);
  }
  void erase(iterator at) {
    erased_ = true;
    Table::erase(at);
  }
  iterator erase(const_iterator first, const_iterator last) {
    erased_ = true;
    return Table::erase(first, last);
  }
  template <class K = key_type>
  size_type erase(const K& key) {
    erased_ = true;
    return Table::erase(key);
  }
  void clear() {
    Table::clear();  // leaves no erased slots
    erased_ = false;
  }
  void swap(GrowthSafe& other) noexcept {
    Table::swap(other);
    std::swap(erased_, other.erased_);
  }
  friend void swap(GrowthSafe& a, GrowthSafe& b) noexcept { a.swap(b); }
  friend bool operator==(const GrowthSafe& a, const GrowthSafe& b) {
    return static_cast<const Table&>(a) == static_cast<const Table&>(b);
  }

 private:
  // Slots of a table built for `entries` (absl keeps at most 7 in 8 in use).
  static size_type slots_for(size_type entries) { return entries == 0 ? 0 : entries + entries / 7 + 1; }

  // absl grows a table when an insertion finds no free slot left: past 7 in
  // 8 slots in use, or earlier once erased slots count against that. While
  // the table is at most 25/32 full, and has more than 16 slots, it then
  // reuses the erased slots in place, which allocates nothing.
  bool room_left(size_type entries) const {
    const size_type slots = capacity();
    if (!erased_) return entries <= slots / 8 * 7 + slots % 8 * 7 / 8;
    return slots > 16 && entries <= slots / 32 * 25 + slots % 32 * 25 / 32;
  }

  void make_room(size_type more) {
    const size_type entries = size() + more;
    if (room_left(entries)) return;
    GrowthSafe bigger(slots_for(std::max(entries, 2 * size())), hash_function(), key_eq(), get_allocator());
    // Moving entries over allocates nothing: every one has its slot.
    for (auto it = Table::begin(); it != Table::end();) bigger.Table::insert(Table::extract(it++));
    swap(bigger);
  }

  bool erased_ = false;  // slots may have been erased since the table was built
};

template <class K, class V, class Hash = typename absl::flat_hash_map<K, V>::hasher,
          class Eq = typename absl::flat_hash_map<K, V, Hash>::key_equal>
using HashMap = GrowthSafe<absl::flat_hash_map<K, V, Hash, Eq>>;

template <class T, class Hash = typename absl::flat_hash_set<T>::hasher,
          class Eq = typename absl::flat_hash_set<T, Hash>::key_equal>
using HashSet = GrowthSafe<absl::flat_hash_set<T, Hash, Eq>>;

}  // namespace kavrodb::value
