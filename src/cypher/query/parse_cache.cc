/*
 * Turns query texts into checked, shared statements and remembers the outcomes per thread, so the
 * map needs no lock. A lookup either returns a stored outcome or parses, checks and stores a new
 * one. One counter stamps both hits and insertions, and those stamps decide which entry leaves
 * when the map is full.
 */
#include "cypher/query/parse_cache.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "cypher/semantic/check.h"
#include "cypher/syntax/parser.h"
#include "value/thread_state.h"

namespace kavrodb::query {

namespace {

using Outcome = std::expected<SharedStatement, syntax::CypherError>;

// A kept success is a shared pointer, so evicting the entry does not end a statement that a run
// still holds.
struct CacheEntry {
  Outcome outcome;
  std::uint64_t last_use = 0;
};

// Looks texts up without copying them into a key first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct ParseCache {
  std::unordered_map<std::string, CacheEntry, TextHash, std::equal_to<>> entries;
  std::uint64_t tick = 0;
  std::uint64_t parses = 0;

  // Makes room for one more text: drops the least recently used entry.
  void evict_one() {
    // Needs a non-empty map, since erasing `end()` is undefined; the caller evicts only at
    // kParseCacheEntries. The scan is linear in the entries.
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    entries.erase(oldest);
  }
};

ParseCache& thread_cache() { return value::thread_object<ParseCache>(); }
const value::ThreadStateSetup kThreadState([] { (void)thread_cache(); });

}  // namespace

Outcome parse_statement(std::string_view text) {
  // Counted before parsing, so texts that fail count too.
  ++thread_cache().parses;
  auto parsed = syntax::parser::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto checked = semantic::check_parsed_statement(parsed->statement);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::make_shared<const ParsedStatement>(ParsedStatement{std::move(parsed->statement), parsed->deep});
}

Outcome cached_parse(std::string_view text) {
  if (text.size() > kCacheableTextBytes) return parse_statement(text);
  ParseCache& cache = thread_cache();
  // A miss as the first lookup takes tick 1 and is stored with 2; a hit right after restamps the
  // entry with 3.
  const std::uint64_t lookup = ++cache.tick;
  if (auto it = cache.entries.find(text); it != cache.entries.end()) {
    it->second.last_use = lookup;
    return it->second.outcome;
  }
  // The cache is not held while parsing: a statement may re-enter on this thread.
  Outcome outcome = parse_statement(text);
  // A nested call may have stored this same text meanwhile; it is then replaced in place and no
  // other entry has to go.
  if (cache.entries.size() >= kParseCacheEntries && !cache.entries.contains(text)) cache.evict_one();
  cache.entries.insert_or_assign(std::string(text), CacheEntry{outcome, ++cache.tick});
  return outcome;
}

std::uint64_t thread_parse_count() { return thread_cache().parses; }
std::size_t thread_cache_size() { return thread_cache().entries.size(); }

}  // namespace kavrodb::query
