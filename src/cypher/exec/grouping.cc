/*
 * Turns dictionary-coded key columns into grouping codes and builds, orders and unwraps the rows
 * of the finished groups. A caller groups by the codes from group_codings, then hands group_row
 * the column codes of a group's first row, since grouping codes need not index the dictionary. The
 * key text made there drives sort_keyed_rows, so sorting must come before strip_row_keys.
 */
#include "cypher/exec/grouping.h"

#include <algorithm>
#include <limits>

#include "cypher/eval/compare.h"
#include "value/hash_table.h"

namespace kavrodb::exec {

void sort_keyed_rows(std::vector<KeyedRow>& rows) {
  if (rows.size() < 2) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });
}

std::vector<eval::Row> strip_row_keys(std::vector<KeyedRow> rows) {
  std::vector<eval::Row> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.row));
  return out;
}

std::vector<std::size_t> all_group_indices(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

KeyedRow group_row(const SchemaRef& schema, std::span<const columns::Column> keys,
                   std::span<const std::string> names, std::span<const std::uint32_t> codes) {
  KeyedRow out{std::string(), eval::Row(schema)};
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const eval::JsonValue& v = keys[k].dictionary[codes[k]];
    // The separator goes between keys only, so adjacent key texts do not run together; with no key
    // columns the text stays empty.
    if (k) out.key += '\0';
    eval::append_json_key(out.key, v);
    out.row.set(names[k], eval::Value(v));
  }
  return out;
}

std::vector<GroupCoding> group_codings(std::span<const columns::Column> keys) {
  using eval::JsonValue;
  std::vector<GroupCoding> out(keys.size());
  for (std::size_t c = 0; c < keys.size(); ++c) {
    const auto& dictionary = keys[c].dictionary;
    out[c].cardinality = dictionary.size();
    std::size_t numbers = 0;
    bool wide = false;
    for (const auto& v : dictionary) {
      if (!v.is_number()) continue;
      ++numbers;
      if (v.is_float() || (v.number_kind() == JsonValue::NumberKind::Unsigned &&
                           v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        wide = true;
    }
    if (numbers < 2 || !wide) continue;
    std::vector<std::uint32_t> remap(dictionary.size());
    value::HashMap<std::string, std::uint32_t> seen;
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
      // The size is read before the insertion, so new key texts get dense codes in dictionary
      // order: 1, 1.0, 2 gives remap 0, 0, 1 and cardinality 2.
      auto [it, added] =
          seen.try_emplace(eval::json_key(dictionary[i]), static_cast<std::uint32_t>(seen.size()));
      remap[i] = it->second;
    }
    // No two entries merged, so the remap would be the identity; it stays empty.
    if (seen.size() == dictionary.size()) continue;
    out[c].cardinality = seen.size();
    out[c].remap = std::move(remap);
  }
  return out;
}

}  // namespace kavrodb::exec
