// The nesting pre-scan: scores, depth, operator chains and UNION counts.
#include <gtest/gtest.h>

#include "cypher/syntax/lexer.h"
#include "cypher/syntax/parser.h"

namespace kavrodb::syntax {
namespace {

// Works on tokens alone, without parsing, which is why unclosed input such as a run of "(" can be
// scored.
parser::NestingProfile profile(std::string_view text) {
  auto tokens = parser::lex(text);
  EXPECT_TRUE(tokens);
  return parser::nesting_profile(*tokens);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NestingProfile, Figures) {
  EXPECT_EQ(profile("RETURN 1 + 2").max_score, 21u);
  EXPECT_EQ(profile("RETURN (((1)))").max_depth, 3u);
  // Three parentheses score only 210, far below the 1008 that chain48 reaches without a thread, so
  // depth counts on its own.
  EXPECT_TRUE(parser::needs_parse_thread(profile("RETURN (((1)))")));
  EXPECT_FALSE(parser::needs_parse_thread(profile("RETURN ((1))")));

  // Each chained operator adds 21, so 48 of them score 48 * 21 = 1008. The 49th tips the chain
  // over.
  auto chain48 = profile("RETURN 1" + repeat(" + 1", 48));
  EXPECT_EQ(chain48.max_chain, 48u);
  EXPECT_EQ(chain48.max_score, 1008u);
  EXPECT_FALSE(parser::needs_parse_thread(chain48));
  EXPECT_TRUE(parser::needs_parse_thread(profile("RETURN 1" + repeat(" + 1", 49))));

  std::string unions16 = "RETURN 1" + repeat(" UNION RETURN 1", 16);
  EXPECT_FALSE(parser::needs_parse_thread(profile(unions16)));
  EXPECT_TRUE(parser::needs_parse_thread(profile(unions16 + " UNION RETURN 1")));

  // An open parenthesis costs 70: 1428 * 70 = 99960, and one more gives 100030.
  EXPECT_EQ(profile(repeat("(", 1428)).max_score, 99960u);
  EXPECT_EQ(profile(repeat("(", 1429)).max_score, 100030u);
  // The depth is a maximum, so the flat second statement does not lower it.
  EXPECT_EQ(profile("RETURN ((1)); RETURN 1").max_depth, 2u);
}

TEST(NestingProfile, CaseFramesAndWords) {
  // A CASE frame costs 14. In the next line END has removed it before the "+" adds 21, so the
  // maximum is 21 and not 35.
  EXPECT_EQ(profile("RETURN CASE WHEN x THEN 1 END").max_score, 14u);
  EXPECT_EQ(profile("RETURN CASE WHEN x THEN 1 END + 1").max_score, 21u);
  // After a dot, case and end are names; the dot itself chains like an operator.
  EXPECT_EQ(profile("RETURN n.case").max_score, 21u);
  // The ")" closes the CASE frame on top; the parenthesis frame stays open.
  EXPECT_EQ(profile("RETURN (CASE WHEN x THEN 1) + 1").max_score, 91u);
  // WITH of STARTS WITH resets the frame's operator count.
  EXPECT_EQ(profile("RETURN a STARTS WITH b").max_chain, 1u);
}

TEST(NestingProfile, AccessorStepsChainLikeOperators) {
  EXPECT_EQ(profile("RETURN a" + repeat(".b", 10)).max_chain, 10u);
  EXPECT_EQ(profile("RETURN a" + repeat("[0]", 10)).max_chain, 10u);
  EXPECT_EQ(profile("MATCH (n" + repeat(":A", 10) + ")").max_chain, 10u);
  // 5000 steps at 21 each make 105000.
  EXPECT_GT(profile("RETURN a" + repeat(".b", 5000)).max_score, parser::kNestingLimit);
}

TEST(NestingProfile, DeepFlag) {
  auto r = parser::parse("RETURN 1");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->deep);
  // Figures shows that this same chain needs no parse thread, so deep must not be read as
  // needs_parse_thread.
  auto d = parser::parse("RETURN 1" + repeat(" + 1", 48));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->deep);
}

// The first text has depth 3 and so needs the parse thread, while the second does not. Equal trees
// also show that these parentheses leave no node behind.
TEST(ParseThread, SameResultAsCallingThread) {
  auto on_thread = parser::parse("RETURN (((1 + 2)))");
  auto here = parser::parse("RETURN 1 + 2");
  ASSERT_TRUE(on_thread && here);
  EXPECT_EQ(on_thread->statement.as<Query>().items[0].expr, here->statement.as<Query>().items[0].expr);
}

}  // namespace
}  // namespace kavrodb::syntax
