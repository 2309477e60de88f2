// Pathological inputs parse or fail cleanly (their speed is measured in
// bench/parse_bench.cc, not here), and deep trees are released safely.
#include <pthread.h>

#include "cypher/syntax/lexer.h"
#include "test_util.h"

namespace kavrodb::syntax::testing {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Pathological, DeepInputsParse) {
  auto parens = parser::parse("RETURN " + repeat("(", 1428) + "1" + repeat(")", 1428));
  ASSERT_TRUE(parens);
  EXPECT_EQ(print(parens->statement.as<Query>().items[0].expr), "1");

  auto minus = parser::parse("RETURN " + repeat("- ", 4000) + "1");
  ASSERT_TRUE(minus);
  EXPECT_EQ(print(minus->statement.as<Query>().items[0].expr), "1");
  auto odd = parser::parse("RETURN " + repeat("- ", 3999) + "x");
  ASSERT_TRUE(odd);

  std::string sums = "x";
  for (int i = 0; i < 30; ++i) sums = "sum(" + sums + ", 1)";
  auto s = parser::parse("RETURN " + sums);
  ASSERT_TRUE(s);
  EXPECT_TRUE(print(s->statement.as<Query>().items[0].expr).starts_with("(call sum (call sum"));

  auto cases = parser::parse("RETURN " + repeat("CASE WHEN x THEN ", 3000) + "1" + repeat(" END", 3000));
  ASSERT_TRUE(cases);

  auto unions = parser::parse("RETURN 1" + repeat(" UNION RETURN 1", 5000));
  ASSERT_TRUE(unions);
  EXPECT_EQ(unions->statement.kind(), Statement::Kind::Union);
}

TEST(Pathological, LongAccessorChainFailsCleanly) {
  EXPECT_TRUE(
      error_of("RETURN a" + repeat(".b", 100000)).starts_with("SyntaxError: query is too deeply nested"));
  // Below the limit, chains still parse.
  EXPECT_EQ(error_of("RETURN a" + repeat(".b", 2000)), "OK");
}

TEST(Pathological, MemoKeepsTreesAndErrors) {
  // Sibling alternatives re-read the same positions; the memo must not change
  // what is built or reported.
  EXPECT_EQ(expr_text("sum(sum(sum(x), 1), 1)"), "(call sum (call sum (agg sum x) 1) 1)");
  EXPECT_EQ(error_of("RETURN sum(sum(sum(x), 1), 1"), "found end of input at 28..28 expected any");
}

}  // namespace
}  // namespace kavrodb::syntax::testing

namespace kavrodb::syntax::testing {
namespace {

// On a thread with a small stack the headroom guard turns what would be a
// stack overflow into the nesting error.
TEST(Pathological, StackGuardOnSmallStack) {
  struct Job {
    std::string text;
    std::string outcome;
  } job{"RETURN " + std::string(1428, '(') + "1" + std::string(1428, ')'), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    auto tokens = parser::lex(j->text);
    auto r = parser::parse_statements(j->text, *tokens);
    j->outcome = r ? "OK" : r.error().message;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.outcome.starts_with("SyntaxError: query is too deeply nested")) << job.outcome;
}

}  // namespace
}  // namespace kavrodb::syntax::testing
