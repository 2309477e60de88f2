#include "value/hash_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace kavrodb::value {
namespace {

// Table storage from an allocator that fails while `g_failing` is set.
bool g_failing = false;
template <class T>
struct Failing {
  using value_type = T;
  Failing() = default;
  template <class U>
  Failing(const Failing<U>&) {}
  T* allocate(std::size_t n) {
    if (g_failing) throw std::bad_alloc();
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  friend bool operator==(const Failing&, const Failing&) { return true; }
};

using Map = GrowthSafe<absl::flat_hash_map<std::string, std::string, absl::Hash<std::string>, std::equal_to<>,
                                           Failing<std::pair<const std::string, std::string>>>>;
using Entries = std::map<std::string, std::string>;

Entries entries_of(const Map& m) { return Entries(m.begin(), m.end()); }

std::string key(int i) { return "key number " + std::to_string(i); }

// Each way of inserting one new entry.
const std::vector<std::pair<const char*, std::function<void(Map&, int)>>> kInserts = {
    {"emplace", [](Map& m, int i) { m.emplace(key(i), "v"); }},
    {"try_emplace", [](Map& m, int i) { m.try_emplace(key(i), "v"); }},
    {"insert", [](Map& m, int i) { m.insert({key(i), "v"}); }},
    {"insert_range", [](Map& m, int i) { std::vector<std::pair<std::string, std::string>> one{{key(i), "v"}};
                                         m.insert(one.begin(), one.end()); }},
    {"insert_or_assign", [](Map& m, int i) { m.insert_or_assign(key(i), "v"); }},
    {"subscript", [](Map& m, int i) { m[key(i)] = "v"; }},
    {"reserve", [](Map& m, int i) { m.reserve(m.size() + 1); m.emplace(key(i), "v"); }},
};

class HashTableTest : public ::testing::TestWithParam<std::size_t> {};

// Every insertion is first tried with table storage failing: either it needs
// no storage and succeeds, or it throws and leaves the table as it was, still
// usable; after erasures too, when erased slots make tables grow earlier.
TEST_P(HashTableTest, GrowingWithoutMemoryThrowsAndKeepsTheTable) {
  const auto& [name, insert] = kInserts[GetParam()];
  SCOPED_TRACE(name);
  Map m;
  Entries expected;
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    if (i > 150 && i % 3 == 0) {  // from the middle on, erase entries too
      m.erase(key(i - 2));
      expected.erase(key(i - 2));
    }
    g_failing = true;
    bool inserted = true;
    try {
      insert(m, i);
    } catch (const std::bad_alloc&) {
      inserted = false;
      ++failures;
    }
    g_failing = false;
    if (!inserted) {
      ASSERT_EQ(entries_of(m), expected) << "at " << i;
      insert(m, i);
    }
    expected[key(i)] = "v";
    ASSERT_EQ(entries_of(m), expected) << "at " << i;
  }
  EXPECT_GT(failures, 5);
  // Copies fail cleanly too.
  g_failing = true;
  EXPECT_THROW(Map copy(m), std::bad_alloc);
  g_failing = false;
  Map copy(m);
  EXPECT_EQ(entries_of(copy), expected);
}

INSTANTIATE_TEST_SUITE_P(Inserts, HashTableTest, ::testing::Range<std::size_t>(0, kInserts.size()));

}  // namespace
}  // namespace kavrodb::value
