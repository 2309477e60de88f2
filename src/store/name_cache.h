// Id-to-name cache of committed label and relationship-type names. It is only
// ever filled from read-only transactions, so it never holds a name of an
// uncommitted write (whose id an abort would hand out again). Names are never
// deleted or renamed, so an entry stays true for the life of the environment.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "value/hash_table.h"

namespace kavrodb::store {

class NameCache {
 public:
  enum class Kind { Label, Type };
  std::optional<std::string> find(Kind k, std::uint32_t id) const {
    std::lock_guard g(lock_);
    const auto& m = k == Kind::Label ? labels_ : types_;
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  // Adds the names of the ids the cache lacks; an id it holds keeps its name.
  void insert_missing(Kind k, value::HashMap<std::uint32_t, std::string> names) {
    std::lock_guard g(lock_);
    auto& m = k == Kind::Label ? labels_ : types_;
    for (auto& [id, name] : names) m.try_emplace(id, std::move(name));
  }

 private:
  mutable std::mutex lock_;
  value::HashMap<std::uint32_t, std::string> labels_, types_;
};

}  // namespace kavrodb::store
