#include "store/label_lists.h"

#include <algorithm>
#include <string_view>

#include "value/hash_table.h"

namespace kavrodb::store::node {

namespace {

// Up to this many names a list is searched in place: a set costs more than it
// saves.
constexpr std::size_t kSearchInPlace = 8;

}  // namespace

void append_new_labels(std::vector<std::string>& carried, std::span<const std::string> names) {
  if (carried.size() + names.size() <= kSearchInPlace) {
    for (const std::string& name : names)
      if (std::find(carried.begin(), carried.end(), name) == carried.end()) carried.push_back(name);
    return;
  }
  // No reallocation below, so the names already held stay where the set sees them.
  carried.reserve(carried.size() + names.size());
  value::HashSet<std::string_view> held(carried.begin(), carried.end());
  for (const std::string& name : names)
    if (held.insert(name).second) carried.push_back(name);
}

bool carries_all(std::span<const std::string> carried, std::span<const std::string> wanted) {
  if (wanted.size() <= 1 || carried.size() <= kSearchInPlace) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& name) {
      return std::find(carried.begin(), carried.end(), name) != carried.end();
    });
  }
  const value::HashSet<std::string_view> held(carried.begin(), carried.end());
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& name) { return held.contains(name); });
}

}  // namespace kavrodb::store::node
