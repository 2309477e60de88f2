#include "cypher/query/query_result.h"

#include <charconv>
#include <string_view>

#include "value/json_write.h"

namespace kavrodb::query {

namespace {

constexpr std::string_view kCountKey = ",\"statement_count\":";
// The statement count's part of the text: the key, up to 20 digits and "}".
constexpr std::size_t kCountRoom = kCountKey.size() + 20 + 1;

}  // namespace

std::uint64_t records_bytes(std::span<const std::vector<value::JsonValue>> records) {
  std::uint64_t bytes = 0;
  for (const auto& record : records) bytes += sizeof(record) + value::heap_bytes(record);
  return bytes;
}

void write_answer_text(QueryResult& result, ResultUse use) {
  if (use == ResultUse::Dropped) return;
  std::string& out = result.text;
  out.clear();
  // The capacity, counted record by record so that a text past the budget
  // stops early.
  value::MemoryCharge& held = result.text_held;
  const auto count_text = [&] {
    if (out.capacity() > held.bytes()) held.add(out.capacity() - held.bytes());
  };
  out += "{\"columns\":[";
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (i > 0) out += ',';
    value::append_json_string(result.columns[i], out);
  }
  out += "],\"records\":[";
  for (std::size_t r = 0; r < result.records.size(); ++r) {
    if (r > 0) out += ',';
    out += "{\"values\":[";
    const auto& record = result.records[r];
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      value::write_json(record[i], out);
    }
    out += "]}";
    count_text();
  }
  out += ']';
  out.reserve(out.size() + kCountRoom);
  count_text();
}

std::string answer_json(QueryResult&& result) {
  if (result.text.empty()) write_answer_text(result, ResultUse::Shown);
  // Within the room kept: no allocation.
  std::string& out = result.text;
  out += kCountKey;
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, result.statement_count).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
  out += '}';
  return std::move(out);
}

}  // namespace kavrodb::query
