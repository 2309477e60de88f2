/*
 * PropertyMap keeps its keys unique by a linear search before each append, and its equality reuses
 * the same kind of lookup.
 */
#include "cypher/syntax/pattern.h"

#include <algorithm>

namespace kavrodb::syntax {

std::optional<Expr> PropertyMap::insert(std::string key, Expr value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      std::optional<Expr> old(std::move(v));
      v = std::move(value);
      return old;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
  return std::nullopt;
}

const Expr* PropertyMap::find(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

Expr* PropertyMap::find(std::string_view key) {
  for (auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

bool operator==(const PropertyMap& a, const PropertyMap& b) {
  if (a.size() != b.size()) return false;
  // Equal sizes and unique keys make one direction enough: once each entry of a has its partner in
  // b, b has none left over.
  return std::all_of(a.begin(), a.end(), [&](const PropertyMap::Entry& e) {
    const Expr* other = b.find(e.first);
    return other != nullptr && *other == e.second;
  });
}

}  // namespace kavrodb::syntax
