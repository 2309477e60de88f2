#include "cypher/query/query_result.h"

#include "value/json_write.h"

namespace kavrodb::query {

std::uint64_t records_bytes(std::span<const std::vector<value::JsonValue>> records) {
  std::uint64_t bytes = 0;
  for (const auto& record : records) bytes += sizeof(record) + value::heap_bytes(record);
  return bytes;
}

void write_result_json(const QueryResult& result, std::string& out) {
  value::MemoryCharge held;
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
    if (out.capacity() > held.bytes()) held.add(out.capacity() - held.bytes());
  }
  out += "],\"statement_count\":";
  out += std::to_string(result.statement_count);
  out += '}';
}

}  // namespace kavrodb::query
