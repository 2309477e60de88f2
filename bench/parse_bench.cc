// Parse times of pathological texts and of a 20-clause query, each against a
// plain scan of the same text written in this program: one pass that
// classifies every byte, counts tokens (words, numbers, quoted strings,
// punctuation) and tracks the deepest bracket nesting. The scan shares no
// code with the parser; the ratio parse / scan says how many such passes a
// full parse (lexing, the nesting measure, the grammar, building the
// statement and freeing it) costs. Both run on one thread (a deeply nested
// text is parsed on a parse thread of its own, which the caller waits for).
//
// Checked: each text parses, or is refused with the nesting error, as the
// table says, and the scan's deepest nesting is the one the text was built
// with.
//
// Options: --min-ms=N (time each figure for at least N ms, default 200)
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "cypher/syntax/parser.h"

namespace {

using kavrodb::syntax::parser::parse;
using bench::Timing;

constexpr std::string_view kTooDeep =
    "SyntaxError: query is too deeply nested; reduce nesting of brackets, CASE expressions, UNION clauses, "
    "or "
    "chained operators";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct ScanCount {
  std::size_t tokens = 0;
  std::size_t max_depth = 0;
};

bool word_byte(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80 || (c >= '0' && c <= '9');
}

// The baseline: tokens and deepest bracket nesting of `text`.
ScanCount scan(std::string_view text) {
  ScanCount out;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    ++out.tokens;
    if (word_byte(c)) {
      while (i < text.size() && word_byte(text[i])) ++i;
    } else if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < text.size() && static_cast<unsigned char>(text[i]) != c; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else {
      if (c == '(' || c == '[' || c == '{') out.max_depth = std::max(out.max_depth, ++depth);
      if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
      ++i;
    }
  }
  return out;
}

long g_min_ms = 200;

// Wall and CPU seconds per call of `f`, over at least three calls and
// g_min_ms milliseconds.
template <typename F>
Timing per_call(F&& f) {
  int runs = 0;
  Timing total;
  while (runs < 3 || total.wall * 1e3 < g_min_ms) {
    const Timing t = bench::measure(f);
    total.wall += t.wall;
    total.cpu += t.cpu;
    ++runs;
  }
  return {total.wall / runs, total.cpu / runs};
}

// One text: times both, checks the parse outcome (`refusal` empty: parses)
// and the scan's nesting depth, and prints the figure.
void run_case(const char* name, const std::string& text, std::string_view refusal, std::size_t depth) {
  const auto outcome = parse(text);
  if (refusal.empty() && !outcome)
    bench::fail(std::string(name) + ": refused with \"" + outcome.error().message + "\"");
  if (!refusal.empty() && (outcome || outcome.error().message != refusal))
    bench::fail(std::string(name) + ": expected the refusal \"" + std::string(refusal) + "\"");
  const ScanCount counted = scan(text);
  if (counted.max_depth != depth)
    bench::fail(std::string(name) + ": the scan found nesting " + std::to_string(counted.max_depth) +
                ", not " + std::to_string(depth));

  const Timing parsed = per_call([&] { (void)parse(text); });
  ScanCount sink;
  const Timing scanned = per_call([&] { sink = scan(text); });
  if (sink.tokens != counted.tokens) bench::fail("the scan is not repeatable");
  std::printf(" %s: %zu bytes, %zu tokens, %s; parse %.1f us per call, %.2f MB/s\n", name, text.size(),
              counted.tokens, refusal.empty() ? "parses" : "refused", parsed.wall * 1e6,
              text.size() / parsed.wall / 1e6);
  bench::report("parse vs scan", parsed, 1, scanned, 1);
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"min-ms"});
  g_min_ms = bench::option(argc, argv, "min-ms", 200);

  std::string sums = "x";
  for (int i = 0; i < 30; ++i) sums = "sum(" + sums + ", 1)";

  std::printf("parse_bench: full parse vs a plain token and bracket scan of the same text (per call)\n");
  run_case("1428 nested parentheses", "RETURN " + repeat("(", 1428) + "1" + repeat(")", 1428), "", 1428);
  run_case("1429 nested parentheses", "RETURN " + repeat("(", 1429) + "1" + repeat(")", 1429), kTooDeep,
           1429);
  run_case("4000 prefix minus signs", "RETURN " + repeat("- ", 4000) + "1", "", 0);
  run_case("sum(...) nested 30 deep", "RETURN " + sums, "", 30);
  // Accessor steps count like operators in the nesting measure.
  run_case("4000-step accessor chain", "RETURN a" + repeat(".b", 4000), "", 0);
  run_case("100,000-step accessor chain", "RETURN a" + repeat(".b", 100000), kTooDeep, 0);
  run_case("4700 chained additions", "RETURN 1" + repeat(" + 1", 4700), "", 0);
  run_case("2000 nested CASE", "RETURN " + repeat("CASE WHEN x THEN ", 2000) + "1" + repeat(" END", 2000), "",
           0);

  const std::string query20 =
      "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b:Person) "
      "WHERE b.age > 30 AND b.city IN ['Paris', 'Rome'] "
      "OPTIONAL MATCH (b)-[r:WORKS_AT]->(c:Company) "
      "WITH a, b, c, count(r) AS jobs "
      "WHERE jobs > 0 OR c IS NULL "
      "UNWIND range(1, 3) AS i "
      "MATCH (c)<-[:OWNS]-(o:Org) "
      "WITH a, b, c, o, i, CASE WHEN i % 2 = 0 THEN 'even' ELSE 'odd' END AS parity "
      "MERGE (t:Tag {name: parity}) ON CREATE SET t.created = timestamp() ON MATCH SET t.seen = true "
      "CREATE (b)-[:TAGGED {at: i}]->(t) "
      "SET b.score = coalesce(b.score, 0) + i * 1.5, b:Scored "
      "REMOVE b.tmp, b:Stale "
      "WITH DISTINCT a, b, o ORDER BY b.score DESC SKIP 1 LIMIT 100 "
      "MATCH (b)-[:LIKES]->(m:Movie) WHERE m.title STARTS WITH 'The' "
      "WITH a, b, collect(DISTINCT m.title) AS titles, o "
      "UNWIND titles AS title "
      "WITH a, b, title, o, size(title) AS len "
      "WHERE len > 3 AND NOT title CONTAINS 'x' "
      "CALL kavrodb.degree() YIELD node, degree "
      "DETACH DELETE o "
      "RETURN a.name AS who, b.name, title, [x IN titles WHERE x <> title | toUpper(x)] AS others, "
      "{len: len, parity: 1} AS info ORDER BY who, len DESC LIMIT 10";
  run_case("20-clause query", query20, "", 2);
  return 0;
}
