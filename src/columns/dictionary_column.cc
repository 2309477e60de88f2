/*
 * Gives each requested node the code of its value's group and collects one value per group. Ids
 * are first resolved to rows; then the column's kind decides how a cell finds its group, by a slot
 * table where the possible values are few or already numbered, else by a hash map. Encoder owns
 * the growing result and hands out codes in both cases. The node-level functions only choose which
 * store is encoded, the cached one or a temporary one, so the coding rules are the same for both.
 */
#include "columns/dictionary_column.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "columns/scan.h"
#include "store/graph_store.h"
#include "value/hash_table.h"
#include "value/json_write.h"

namespace kavrodb::columns {

using store::GraphError;
using value::JsonValue;

namespace {

// Marks a slot without a code. Codes are dictionary positions, so a real one stays below this
// while the dictionary has fewer than 2^32 - 1 entries.
constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
// Integer columns whose values span less than this get a code table.
constexpr std::uint64_t kDenseRange = std::uint64_t{1} << 16;

// Assigns codes in order of first appearance; the null group is one more group.
class Encoder {
 public:
  explicit Encoder(std::size_t n) { out_.codes.reserve(n); }

  // Null takes its code when first met, not a fixed one: cells 7, null, 7, 3 give codes 0, 1, 0, 2
  // and the dictionary 7, null, 3.
  void push_null() {
    if (null_code_ == kUnassigned) {
      null_code_ = static_cast<std::uint32_t>(out_.dictionary.size());
      out_.dictionary.emplace_back();
    }
    out_.codes.push_back(null_code_);
  }
  // Pushes the code of the group `key`, adding `make()` to the dictionary when
  // the group is new.
  template <class Map, class Key, class Make>
  void push(Map& groups, Key&& key, Make&& make) {
    // The 0 is a placeholder that is overwritten for a new group. One probe serves lookup and
    // insertion, and make() runs just once per distinct value.
    auto [it, inserted] = groups.try_emplace(std::forward<Key>(key), 0);
    if (inserted) it->second = add(make());
    out_.codes.push_back(it->second);
  }
  // The same with a code slot of the caller's own table.
  template <class Make>
  void push_slot(std::uint32_t& slot, Make&& make) {
    if (slot == kUnassigned) slot = add(make());
    out_.codes.push_back(slot);
  }
  // Moves the result out, so it is the last call on an encoder.
  Column take() { return std::move(out_); }

 private:
  std::uint32_t add(JsonValue v) {
    out_.dictionary.push_back(std::move(v));
    return static_cast<std::uint32_t>(out_.dictionary.size() - 1);
  }
  Column out_;
  std::uint32_t null_code_ = kUnassigned;
};

}  // namespace

std::expected<Column, GraphError> encode_property_column(const ColumnStore& s,
                                                         std::span<const store::NodeId> ids,
                                                         std::string_view name) {
  std::vector<std::uint32_t> rows;
  // rows_of reports only that some id has no row; the second pass finds the first such id for the
  // error.
  if (!s.rows_of(ids, rows)) {
    for (store::NodeId id : ids) {
      if (!s.row_of(id)) return std::unexpected(GraphError::node_not_found(id));
    }
  }
  Encoder enc(ids.size());
  const PropertyColumn* col = s.column(name);
  if (!col) {
    // Without a column every code is 0 and the dictionary is a single null; for no ids both stay
    // empty.
    for (std::size_t i = 0; i < rows.size(); ++i) enc.push_null();
    return enc.take();
  }
  using Kind = PropertyColumn::Kind;
  switch (col->kind()) {
    case Kind::Int: {
      const auto& cells = *col->ints();
      // Values within a narrow range find their code in a table, the others
      // in a hash map.
      std::int64_t lo = std::numeric_limits<std::int64_t>::max(),
                   hi = std::numeric_limits<std::int64_t>::min();
      // If all requested cells are null, lo stays above hi. The range test then fails and the hash
      // map path pushes just nulls.
      for (std::uint32_t r : rows) {
        if (!cells[r]) continue;
        lo = std::min(lo, *cells[r]);
        hi = std::max(hi, *cells[r]);
      }
      // The subtraction is unsigned because hi - lo can overflow a signed 64-bit integer. For
      // values from -5 to 10 the difference is 15, giving 16 slots, with -5 in slot 0 and 10 in
      // slot 15. The table has at most 65536 slots.
      if (lo <= hi && static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) < kDenseRange) {
        std::vector<std::uint32_t> slots(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1,
                                         kUnassigned);
        for (std::uint32_t r : rows) {
          if (!cells[r]) {
            enc.push_null();
            continue;
          }
          const std::int64_t v = *cells[r];
          enc.push_slot(slots[static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo)],
                        [&] { return JsonValue::from_i64(v); });
        }
        break;
      }
      value::HashMap<std::int64_t, std::uint32_t> groups;
      for (std::uint32_t r : rows) {
        if (!cells[r]) enc.push_null();
        else enc.push(groups, *cells[r], [&] { return JsonValue::from_i64(*cells[r]); });
      }
      break;
    }
    case Kind::Float: {
      const auto& cells = *col->floats();
      // Keyed by bits because NaN is unequal to itself: as a double key each NaN would open a new
      // group, while equal bit patterns share one.
      value::HashMap<std::uint64_t, std::uint32_t> groups;
      for (std::uint32_t r : rows) {
        if (!cells[r]) enc.push_null();
        else
          enc.push(groups, std::bit_cast<std::uint64_t>(*cells[r]),
                   [&] { return JsonValue::from_double(*cells[r]); });
      }
      break;
    }
    case Kind::Bool: {
      const auto& cells = *col->bools();
      std::uint32_t slots[2] = {kUnassigned, kUnassigned};
      for (std::uint32_t r : rows) {
        const std::uint8_t b = cells[r];
        if (b == PropertyColumn::kBoolNull) enc.push_null();
        else enc.push_slot(slots[b], [&] { return JsonValue::boolean(b == 1); });
      }
      break;
    }
    case Kind::Text: {
      const auto& t = *col->texts();
      // The column's own codes cover all rows, so they are renumbered for the requested ones: with
      // the column dictionary a, b, c and cells c, a, c, the codes 2, 0, 2 become 0, 1, 0 and the
      // new dictionary is c, a.
      std::vector<std::uint32_t> slots(t.dictionary.size(), kUnassigned);
      for (std::uint32_t r : rows) {
        const std::uint32_t code = t.codes[r];
        if (code == PropertyColumn::kNullCode) enc.push_null();
        else enc.push_slot(slots[code], [&] { return JsonValue::string(t.dictionary[code]); });
      }
      break;
    }
    case Kind::Mixed: {
      const auto& cells = *col->mixed();
      value::HashMap<std::string, std::uint32_t> groups;
      std::string text;
      for (std::uint32_t r : rows) {
        if (!cells[r]) {
          enc.push_null();
          continue;
        }
        text.clear();
        value::write_json(*cells[r], text);
        // The key is passed as an lvalue, so a new group copies it and the buffer can be reused
        // for the next row.
        enc.push(groups, text, [&] { return *cells[r]; });
      }
      break;
    }
  }
  return enc.take();
}

std::expected<Column, GraphError> node_property_column(const store::GraphStore& s, ColumnCache& c,
                                                       std::span<const store::NodeId> ids,
                                                       std::string_view name) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(std::move(txn.error()));
  return node_property_column(s, *txn, c, ids, name);
}

std::expected<Column, GraphError> node_property_column(const store::GraphStore& s, const store::LmdbTxn& txn,
                                                       ColumnCache& c, std::span<const store::NodeId> ids,
                                                       std::string_view name) {
  // Kept in a local so that it lasts until the encoding of the cached store is done.
  auto hold = hold_for_lookup(s, c, Entity::Node, txn, ids.size());
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (*hold) return encode_property_column(*c.store, ids, name);

  auto batch = fetch_node_properties(s, txn, ids);
  if (!batch) return std::unexpected(std::move(batch.error()));
  // Ids without a node are left out here, so they get no row and the encoding below reports them
  // as not found, just as with the cached store.
  EntityProps present;
  present.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    if ((*batch)[i]) present.emplace_back(ids[i], std::move(*(*batch)[i]));
  // An id listed twice gets two rows holding the same map; either serves.
  const ColumnStore temp = ColumnStore::build(std::move(present), name);
  return encode_property_column(temp, ids, name);
}

}  // namespace kavrodb::columns
