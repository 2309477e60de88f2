/*
 * Keeps the names in a hash set whose hash and equality take string views, so a lookup builds no
 * temporary string.
 */
#include "cypher/semantic/name_set.h"

#include <algorithm>
#include <functional>

namespace kavrodb::semantic {

NameSet::NameSet(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) names_.emplace(n);
}

std::size_t NameSet::Hash::operator()(std::string_view s) const noexcept {
  return std::hash<std::string_view>{}(s);
}

bool NameSet::insert(std::string name) { return !names_.insert(std::move(name)).second; }

// The pointer survives a rehash and stays valid until that name is removed or the set is
// destroyed.
const std::string* NameSet::get(std::string_view name) const {
  if (names_.empty()) return nullptr;
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : &*it;
}

void NameSet::remove(std::string_view name) {
  auto it = names_.find(name);
  if (it != names_.end()) names_.erase(it);
}

void NameSet::extend(const NameSet& other) {
  for (const std::string& n : other.names_) names_.insert(n);
}

void NameSet::extend(NameSet&& other) {
  if (names_.empty()) {
    names_ = std::move(other.names_);
    return;
  }
  // Moves the nodes across without copying strings; names already present here stay behind in
  // `other`.
  names_.merge(other.names_);
}

std::vector<std::string> NameSet::sorted() const {
  std::vector<std::string> out(names_.begin(), names_.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kavrodb::semantic
