// Fuzzes the way from a query text to a checked statement, as `query` takes
// it before planning: parse, then the semantic checks. Every text either
// passes or fails with a message; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cypher/semantic/check.h"
#include "cypher/syntax/parser.h"

using namespace kavrodb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = syntax::parser::parse(text);
  if (!parsed) return 0;
  (void)semantic::check_parsed_statement(parsed->statement);
  return 0;
}
