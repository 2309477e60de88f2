// Grouped rows as both engines build them: the grouping codes of dictionary
// key columns (values that group alike share one code), a group's output row
// keyed by its canonical key text, and keyed-row ordering. The row
// pipeline's grouped-degree leaf and the column-batch engine's grouped
// outputs give their groups in the same order through these. None of them
// fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "columns/dictionary_column.h"
#include "cypher/eval/value.h"
#include "cypher/exec/row_pipeline.h"

namespace kavrodb::exec {

// A row with its canonical group-key text.
struct KeyedRow {
  std::string key;
  eval::Row row;
};

// Stable sort by key bytes (a proper prefix first).
void sort_keyed_rows(std::vector<KeyedRow>& rows);
// The rows in the same order, keys dropped.
std::vector<eval::Row> strip_row_keys(std::vector<KeyedRow> rows);

// The indices 0..n-1.
std::vector<std::size_t> all_group_indices(std::size_t n);

// The grouping codes of one key column: values that group alike (1 and
// 1.0, 0.0 and -0.0: one canonical key text) share one code. The column
// itself keeps its codes, so a group can show the value of its first row.
struct GroupCoding {
  std::vector<std::uint32_t> remap;  // column code -> grouping code; empty: the same
  std::uint64_t cardinality = 0;     // number of grouping codes
  std::uint32_t of(std::uint32_t code) const { return remap.empty() ? code : remap[code]; }
};
// Only dictionaries with two numbers or more, one of them a float or an
// integer past the signed range, are looked at; the others keep their codes.
std::vector<GroupCoding> group_codings(std::span<const columns::Column> keys);

// A group's output row, a row of `schema`: each key's value (dictionary
// entry `codes[k]`, the column codes of the group's first row) bound under
// `names[k]`, keyed by the NUL-joined canonical key texts.
KeyedRow group_row(const SchemaRef& schema, std::span<const columns::Column> keys,
                   std::span<const std::string> names, std::span<const std::uint32_t> codes);

}  // namespace kavrodb::exec
