// NameSet: a set of variable names. Names compare byte for byte (case
// matters). Iteration visits every name once in an order that is not part of
// the contract: callers that need a stable order sort the names themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kavrodb::semantic {

class NameSet {
 public:
  NameSet() = default;
  NameSet(std::initializer_list<std::string_view> names);

  // Adds `name`. Answers true when the name was already present (the set is
  // then unchanged) and false when it was added.
  bool insert(std::string name);
  // The stored name, or nullptr when absent.
  const std::string* get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name) != nullptr; }
  // Removes `name`; an absent name is ignored.
  void remove(std::string_view name);
  // Inserts every name of `other`; duplicates are dropped.
  void extend(const NameSet& other);
  void extend(NameSet&& other);

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

  // The names in ascending byte order.
  std::vector<std::string> sorted() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  std::unordered_set<std::string, Hash, Eq> names_;
};

}  // namespace kavrodb::semantic
