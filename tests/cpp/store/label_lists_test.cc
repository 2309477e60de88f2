#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/label_lists.h"

namespace kavrodb::store::node {
namespace {

// The rule written plainly: each name once, at its first position.
std::vector<std::string> first_occurrences(std::vector<std::string> carried,
                                           const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (std::find(carried.begin(), carried.end(), n) == carried.end()) carried.push_back(n);
  return carried;
}

// `count` names drawn from `distinct` values, repeats scattered and adjacent.
std::vector<std::string> names(std::size_t count, std::size_t distinct, std::size_t seed) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("L" + std::to_string((i * 7919 + seed) % distinct));
  return out;
}

// Sizes on both sides of the point where a set replaces the search in place;
// long names (beyond the short-string buffer) move when the list grows.
TEST(LabelLists, AppendKeepsFirstOccurrences) {
  for (std::size_t held : {0, 1, 3, 8, 40}) {
    for (std::size_t added : {0, 1, 4, 5, 9, 3000}) {
      std::vector<std::string> carried = names(held, held ? held : 1, 0);  // no repeats: 7919 is prime
      std::vector<std::string> more = names(added, added / 2 + 1, 3);
      if (added > 1) more.push_back(std::string(64, 'x') + more[0]);
      const auto expected = first_occurrences(carried, more);
      append_new_labels(carried, more);
      EXPECT_EQ(carried, expected) << held << " held, " << added << " added";
    }
  }
}

TEST(LabelLists, CarriesAll) {
  const std::vector<std::string> few{"A", "B"};
  const std::vector<std::string> many = names(3000, 2000, 0);
  struct Case {
    const std::vector<std::string>* carried;
    std::vector<std::string> wanted;
    bool expected;
  };
  const std::vector<Case> cases{
      {&few, {}, true},
      {&few, {"B", "A", "B"}, true},
      {&few, {"A", "C"}, false},
      {&many, {"L0", "L1999", "L0"}, true},
      {&many, {"L0", "L2000"}, false},
      {&many, names(500, 2000, 11), true},
  };
  for (const Case& c : cases) EXPECT_EQ(carries_all(*c.carried, c.wanted), c.expected) << c.wanted.size();
}

}  // namespace
}  // namespace kavrodb::store::node
