#include "value/json_value.h"

#include <algorithm>
#include <cmath>

namespace kavrodb::value {

namespace {
struct KeyLess {
  bool operator()(const JsonMap::Entry& e, std::string_view k) const { return std::string_view(e.first) < k; }
};
}  // namespace

JsonMap JsonMap::from_entries(std::vector<Entry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  JsonMap m;
  m.entries_.reserve(entries.size());
  for (auto& e : entries) {
    if (!m.entries_.empty() && m.entries_.back().first == e.first) {
      m.entries_.back().second = std::move(e.second);
    } else {
      m.entries_.push_back(std::move(e));
    }
  }
  return m;
}

JsonMap JsonMap::from_sorted(std::vector<Entry> entries) {
  JsonMap m;
  m.entries_ = std::move(entries);
  return m;
}

const JsonValue* JsonMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

JsonValue* JsonMap::find(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

void JsonMap::insert_or_assign(std::string key, JsonValue value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), KeyLess{});
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries_.emplace(it, std::move(key), std::move(value));
  }
}

bool JsonMap::erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

bool operator==(const JsonMap& a, const JsonMap& b) { return a.entries_ == b.entries_; }

JsonValue JsonValue::from_double(double v) {
  if (!std::isfinite(v)) return JsonValue();
  return JsonValue(Storage(std::in_place_index<4>, v));
}

JsonValue::Kind JsonValue::kind() const {
  switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: case 3: case 4: return Kind::Number;
    case 5: return Kind::String;
    case 6: return Kind::List;
    default: return Kind::Map;
  }
}

double JsonValue::to_double() const {
  switch (data_.index()) {
    case 2: return static_cast<double>(std::get<2>(data_));
    case 3: return static_cast<double>(std::get<3>(data_));
    default: return std::get<4>(data_);
  }
}

namespace {
// What the allocator adds to every block it hands out.
constexpr std::size_t kBlockOverhead = 16;
}  // namespace

std::size_t heap_bytes(const std::string& s) {
  // A text of up to 15 bytes lives inside the object.
  return s.capacity() > 15 ? s.capacity() + 1 + kBlockOverhead : 0;
}

std::size_t heap_bytes(const JsonList& list) {
  std::size_t n = list.capacity() * sizeof(JsonValue) + kBlockOverhead;
  for (const JsonValue& e : list) n += heap_bytes(e);
  return n;
}

std::size_t heap_bytes(const JsonValue& v) {
  if (v.is_string()) return heap_bytes(v.as_string());
  if (v.is_list()) return heap_bytes(v.as_list());
  if (v.is_map()) {
    const JsonMap& map = v.as_map();
    std::size_t n = map.size() * sizeof(JsonMap::Entry) + kBlockOverhead;
    for (const auto& [key, e] : map) n += heap_bytes(key) + heap_bytes(e);
    return n;
  }
  return 0;
}

}  // namespace kavrodb::value
