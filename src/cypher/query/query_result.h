// The result of one statement: column names, records of JSON values (one per
// column) and the number of statements it stands for; and its JSON text, the
// answer of a call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "value/json_value.h"
#include "value/statement_limits.h"

namespace kavrodb::query {

// What the caller of a statement does with its result: shows it (it is the
// answer of the call) or drops it (a member of a batch before the last, a
// statement of an import's scripts).
enum class ResultUse : std::uint8_t { Shown, Dropped };

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<value::JsonValue>> records;
  std::uint64_t statement_count = 1;
  // Empty, or one per record: the record's duplicate key where its values as
  // shown would merge records that differ. A node or relationship shows its
  // properties, so two of them with equal properties look alike; their keys
  // tell them apart by identity. Not part of the answer's text.
  std::vector<std::string> keys;
  // The records' bytes, counted against the statement's memory budget while
  // the result lives (see value/statement_limits.h).
  value::MemoryCharge held;
  // The answer's JSON text but for its statement count, once
  // `write_answer_text` wrote it (empty before); its capacity holds the rest.
  // Its capacity is counted as the records are.
  std::string text;
  value::MemoryCharge text_held;

  // No columns, no records, statement_count 1: the result of every write
  // statement without RETURN and of every index and constraint statement.
  static QueryResult empty() { return {}; }
};

// About the bytes records hold, for counting working memory.
std::uint64_t records_bytes(std::span<const std::vector<value::JsonValue>> records);

// When `use` shows the result, writes its answer's text now into
// `result.text`, all but the statement count, with room kept for that, the
// text counted against the statement's memory budget: passing it throws
// std::bad_alloc. A writing statement calls it before its commit, so that a
// call whose statement committed never fails in writing the answer; its
// columns and records must not change afterwards.
void write_answer_text(QueryResult& result, ResultUse use);

// The answer's text: {"columns":[…],"records":[{"values":[…]},…],"statement_count":n},
// compact, numbers in the query-result float layout. For a result whose text
// was written before, it only adds the statement count in the room kept for
// it, and cannot fail; otherwise it writes the whole text as
// `write_answer_text` does (throwing std::bad_alloc past the budget).
std::string answer_json(QueryResult&& result);

}  // namespace kavrodb::query
