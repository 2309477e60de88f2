// The result of one statement: column names, records of JSON values (one per
// column) and the number of statements it stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/json_value.h"

namespace kavrodb::query {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<value::JsonValue>> records;
  std::uint64_t statement_count = 1;
  // Empty, or one per record: the record's duplicate key where its values as
  // shown would merge records that differ. A node or relationship shows its
  // properties, so two of them with equal properties look alike; their keys
  // tell them apart by identity. Not part of the answer's text.
  std::vector<std::string> keys;

  // No columns, no records, statement_count 1: the result of every write
  // statement without RETURN and of every index and constraint statement.
  static QueryResult empty() { return {}; }
};

// Appends {"columns":[…],"records":[{"values":[…]},…],"statement_count":n},
// compact, numbers in the query-result float layout.
void write_result_json(const QueryResult& result, std::string& out);

}  // namespace kavrodb::query
