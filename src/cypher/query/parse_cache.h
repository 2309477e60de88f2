// Parsing a query text into a checked statement, and the calling thread's
// cache of such parses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::query {

// A parsed statement that passed the semantic checks, shared and immutable.
struct ParsedStatement {
  syntax::Statement statement;
  // Nested deeply enough to run on the large-stack execution thread.
  bool deep = false;
};
using SharedStatement = std::shared_ptr<const ParsedStatement>;

// Texts longer than this bypass the cache.
inline constexpr std::size_t kCacheableTextBytes = 8192;
// The cache never holds more entries than this.
inline constexpr std::size_t kParseCacheEntries = 256;

// Parses `text`, then runs the semantic checks on the statement. Every
// failure is a CypherError of kind Parse.
std::expected<SharedStatement, syntax::CypherError> parse_statement(std::string_view text);

// `parse_statement` through the calling thread's cache: texts of at most
// kCacheableTextBytes are looked up by their exact bytes, successes and
// failures alike; on a full cache the least recently used entry goes.
std::expected<SharedStatement, syntax::CypherError> cached_parse(std::string_view text);

// How many texts this thread has parsed (cache misses and uncacheable texts),
// and how many entries its cache holds. For tests.
std::uint64_t thread_parse_count();
std::size_t thread_cache_size();

}  // namespace kavrodb::query
