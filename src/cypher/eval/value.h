// Runtime values of the executors and the two kinds of row that expressions
// are evaluated against.
//
// `Value` is what a row slot holds: a JsonValue, or a node, a relationship or
// the relationship list of a variable-length pattern, kept as bare ids. A `Row`
// is a fixed array of optional slots laid out by a shared `RowSchema`, plus a
// short list of extra named values; `Bindings` is a plain name-to-value map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "value/json_value.h"

namespace kavrodb::eval {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;

using NodeId = std::uint64_t;
using EdgeId = std::uint64_t;

// Heterogeneous-lookup hash so maps keyed by std::string accept string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, NameEq>;

class Value {
 public:
  enum class Kind : std::uint8_t { Json, Node, Edge, EdgeList };

  Value() = default;  // the JSON null
  Value(JsonValue v) : data_(std::move(v)) {}  // NOLINT: implicit on purpose
  static Value node(NodeId id) { return Value(Data(std::in_place_index<1>, id)); }
  static Value edge(EdgeId id) { return Value(Data(std::in_place_index<2>, id)); }
  static Value edge_list(std::vector<EdgeId> ids) {
    return Value(Data(std::in_place_index<3>, std::move(ids)));
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_json() const { return data_.index() == 0; }
  bool is_node() const { return data_.index() == 1; }
  bool is_edge() const { return data_.index() == 2; }
  bool is_edge_list() const { return data_.index() == 3; }

  const JsonValue& json() const { return std::get<0>(data_); }
  JsonValue& json() { return std::get<0>(data_); }
  NodeId node_id() const { return std::get<1>(data_); }
  EdgeId edge_id() const { return std::get<2>(data_); }
  const std::vector<EdgeId>& edge_ids() const { return std::get<3>(data_); }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  using Data = std::variant<JsonValue, NodeId, EdgeId, std::vector<EdgeId>>;
  explicit Value(Data d) : data_(std::move(d)) {}
  Data data_;
};

using Bindings = NameMap<Value>;
using Params = NameMap<JsonValue>;

// The variable names of a pipeline's rows; a name's position is its slot.
// Built while the pipeline is prepared, read-only (and shared) afterwards.
class RowSchema {
 public:
  // Appends `name` unless present; returns its slot either way.
  std::size_t add_variable(std::string_view name);
  std::optional<std::size_t> index_of(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }

 private:
  // Up to this many names are found by scanning `names_`; `index_` holds
  // the slots of larger schemas.
  static constexpr std::size_t kScanned = 8;
  std::vector<std::string> names_;
  NameMap<std::size_t> index_;
};

// The allocator of a row's slot array. Arrays of up to kPooledSlots slots
// are kept for reuse by the thread that frees them (a bounded number per
// size), since a pipeline makes and drops rows by the hundred thousand;
// larger ones, and any beyond the bound, go straight to the heap.
class SlotAllocator {
 public:
  using value_type = std::optional<Value>;
  static constexpr std::size_t kPooledSlots = 8;

  template <class U>
  struct rebind {
    using other = SlotAllocator;  // only ever rebound to value_type
  };

  SlotAllocator() noexcept = default;
  value_type* allocate(std::size_t n);
  void deallocate(value_type* p, std::size_t n) noexcept;
  friend bool operator==(const SlotAllocator&, const SlotAllocator&) noexcept { return true; }
};

class Row {
 public:
  explicit Row(std::shared_ptr<const RowSchema> schema);

  // The bound value of `name`: extra entries newest first, then the schema
  // slot; an Unbound slot reads as not bound. The pointer lives until the row
  // is next changed.
  const Value* get(std::string_view name) const;
  // A schema name replaces its slot; any other name replaces its extra entry
  // or appends one. Never creates two extra entries of one name.
  void set(std::string_view name, Value v);
  // The slot `set(name, ...)` writes, none when it would write an extra
  // entry; lets an operator resolve a name once for many rows of a schema.
  std::optional<std::size_t> slot_of(std::string_view name) const;
  // Slot access by number for operators that resolved names beforehand.
  void set_slot(std::size_t slot, Value v) { slots_[slot] = std::move(v); }
  // Unbinds every slot and drops the extra entries: the row then reads like
  // a new row of its schema, keeping its storage.
  void clear();
  const std::optional<Value>& slot(std::size_t i) const { return slots_[i]; }
  std::size_t slot_count() const { return slots_.size(); }

  // Bound slots under their names, then extra entries oldest to newest.
  Bindings to_bindings() const;

  const std::shared_ptr<const RowSchema>& schema() const { return schema_; }
  const std::vector<std::pair<std::string, Value>>& extra() const { return extra_; }

 private:
  std::vector<std::optional<Value>, SlotAllocator> slots_;
  std::shared_ptr<const RowSchema> schema_;
  std::vector<std::pair<std::string, Value>> extra_;
};

// About the bytes a value or a row holds, for counting a statement's working
// memory (value::heap_bytes): a value's heap beyond its object, a row's
// object, slots and extra entries with everything they hold.
std::size_t heap_bytes(const Value& v);
std::size_t row_bytes(const Row& row);

// Value stored under exactly `key` (binary search over the sorted entries).
const JsonValue* map_get(const JsonMap& map, std::string_view key);

// The Unicode scalar values of a UTF-8 text (invalid bytes decode as U+FFFD),
// and the inverse.
std::u32string chars_of(std::string_view text);
std::string text_from_chars(std::u32string_view chars);
// Number of code points (bytes that are not UTF-8 continuation bytes).
std::size_t char_count(std::string_view text);

// Deepest nesting of lists and maps allowed in a value built by an expression.
inline constexpr int kMaxValueDepth = 1000;
// Nesting depth of a value: 0 for scalars, 1 + the deepest element for lists
// and maps. Stops descending once `limit` is passed.
int value_depth(const JsonValue& v, int limit = kMaxValueDepth + 1);
// The error text for a value nested deeper than kMaxValueDepth.
std::string depth_error();

}  // namespace kavrodb::eval
