// The handle's typed extension map: at most one value per type, created on
// first use (the in-memory vector index lives here).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace kavrodb::graph {

class Extensions {
 public:
  // The value of type T, or null when none was stored.
  template <class T>
  std::shared_ptr<T> get() {
    std::lock_guard g(lock_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The value of type T, made by `make` (called under the map's mutex) when absent.
  template <class T>
  std::shared_ptr<T> get_or_create(const std::function<std::shared_ptr<T>()>& make) {
    std::lock_guard g(lock_);
    auto& slot = map_[std::type_index(typeid(T))];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
  }
  template <class T>
  void set(std::shared_ptr<T> v) {
    std::lock_guard g(lock_);
    map_[std::type_index(typeid(T))] = std::move(v);
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace kavrodb::graph
