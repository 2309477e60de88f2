// Parse times of pathological texts and the parse throughput of a 20-clause
// query. Each figure is printed with its ratio to lexing the same text in the
// same process, so a noisy machine cannot fool the comparison.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cypher/syntax/lexer.h"
#include "cypher/syntax/parser.h"

namespace {

using kavrodb::syntax::parser::lex;
using kavrodb::syntax::parser::parse;
using Clock = std::chrono::steady_clock;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Mean seconds per call of `f`, over at least `min_runs` calls and 0.2 s.
template <typename F>
double time_per_call(F&& f, int min_runs = 3) {
  int runs = 0;
  auto start = Clock::now();
  double elapsed = 0;
  while (runs < min_runs || elapsed < 0.2) {
    f();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return elapsed / runs;
}

void report(const char* name, const std::string& text) {
  bool ok = false;
  std::string outcome;
  double parse_s = time_per_call([&] {
    auto r = parse(text);
    ok = r.has_value();
    if (!ok) outcome = r.error().message.substr(0, 40);
  });
  double lex_s = time_per_call([&] { (void)lex(text); });
  std::printf("%-34s %8zu bytes  parse %9.3f ms  lex %8.3f ms  parse/lex %7.1fx  %s\n", name, text.size(),
              parse_s * 1e3, lex_s * 1e3, parse_s / lex_s, ok ? "ok" : outcome.c_str());
}

}  // namespace

int main() {
  std::string sums = "x";
  for (int i = 0; i < 30; ++i) sums = "sum(" + sums + ", 1)";

  std::printf("Pathological texts (parse time, ratio to lexing the same text)\n");
  report("1428 nested parentheses", "RETURN " + repeat("(", 1428) + "1" + repeat(")", 1428));
  report("1429 nested parentheses (refused)", "RETURN " + repeat("(", 1429) + "1" + repeat(")", 1429));
  report("4000 prefix minus signs", "RETURN " + repeat("- ", 4000) + "1");
  report("sum(...) nested 30 deep", "RETURN " + sums);
  report("100,000-step accessor chain", "RETURN a" + repeat(".b", 100000));
  report("4700 chained additions", "RETURN 1" + repeat(" + 1", 4700));
  report("2000 nested CASE", "RETURN " + repeat("CASE WHEN x THEN ", 2000) + "1" + repeat(" END", 2000));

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
  double parse_s = time_per_call([&] { (void)parse(query20); }, 200);
  double lex_s = time_per_call([&] { (void)lex(query20); }, 200);
  auto check = parse(query20);
  std::printf("\n20-clause query (%zu bytes, %s): %.1f us per parse, %.0f parses/s, %.1f MB/s; "
              "lex alone %.1f us; parse/lex %.1fx\n",
              query20.size(), check ? "ok" : check.error().message.c_str(), parse_s * 1e6, 1.0 / parse_s,
              query20.size() / parse_s / 1e6, lex_s * 1e6, parse_s / lex_s);
  return check ? 0 : 1;
}
