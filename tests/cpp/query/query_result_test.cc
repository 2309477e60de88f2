// The answer's text of a result: written early (as a writing statement does
// before its commit), it is the text written at the end, and finishing it
// allocates nothing and counts nothing more, whatever the statement count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cypher/query/query_result.h"
#include "value/statement_limits.h"

namespace kavrodb::query {
namespace {

using value::JsonValue;

struct AnswerCase {
  const char* name;
  std::vector<std::string> columns;
  std::vector<std::vector<JsonValue>> records;
  std::uint64_t statement_count;
  std::string expected;
};

QueryResult result_of(const AnswerCase& c) {
  QueryResult r;
  r.columns = c.columns;
  r.records = c.records;
  r.statement_count = c.statement_count;
  return r;
}

TEST(QueryResultTest, AnAnswerWrittenEarlyFinishesWithoutAllocating) {
  const std::string wide(5000, '\x01');
  std::string wide_text;
  for (int i = 0; i < 5000; ++i) wide_text += "\\u0001";
  const std::vector<AnswerCase> cases = {
      {"empty", {}, {}, 1, R"({"columns":[],"records":[],"statement_count":1})"},
      {"no count", {"a"}, {}, 0, R"({"columns":["a"],"records":[],"statement_count":0})"},
      {"largest count",
       {"a", "b"},
       {{JsonValue::from_i64(1), JsonValue::string("x")}, {JsonValue::from_i64(2), JsonValue()}},
       std::numeric_limits<std::uint64_t>::max(),
       R"({"columns":["a","b"],"records":[{"values":[1,"x"]},{"values":[2,null]}],)"
       R"("statement_count":18446744073709551615})"},
      {"wide", {"p"}, {{JsonValue::string(wide)}}, 12,
       R"({"columns":["p"],"records":[{"values":[")" + wide_text + R"("]}],"statement_count":12})"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    value::StatementLimits limits(std::uint64_t{1} << 30);
    const value::StatementScope scope(&limits);
    EXPECT_EQ(answer_json(result_of(c)), c.expected);  // written at the end

    QueryResult early = result_of(c);
    write_answer_text(early, ResultUse::Shown);
    const char* const buffer = early.text.data();
    const std::uint64_t counted = limits.memory_in_use();
    const std::string text = answer_json(std::move(early));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.data(), buffer);  // the room kept took the statement count
    EXPECT_EQ(limits.memory_in_use(), counted);

    QueryResult dropped = result_of(c);
    write_answer_text(dropped, ResultUse::Dropped);
    EXPECT_TRUE(dropped.text.empty());
  }
}

TEST(QueryResultTest, TheRoomKeptHoldsTheLargestCountAfterTextsOfEveryLength) {
  // Texts of every length up to a few growth steps of the buffer, so that
  // some end just short of its capacity.
  for (std::size_t width = 0; width < 600; ++width) {
    SCOPED_TRACE(width);
    QueryResult r;
    r.columns = {"p"};
    r.records.push_back({JsonValue::string(std::string(width, 'x'))});
    r.statement_count = std::numeric_limits<std::uint64_t>::max();
    write_answer_text(r, ResultUse::Shown);
    const char* const buffer = r.text.data();
    const std::string text = answer_json(std::move(r));
    ASSERT_EQ(text.data(), buffer);
    ASSERT_TRUE(text.ends_with(R"("]}],"statement_count":18446744073709551615})"));
  }
}

TEST(QueryResultTest, AnAnswerWrittenAgainHoldsTheRecordsAddedMeanwhile) {
  QueryResult r;
  r.columns = {"n"};
  write_answer_text(r, ResultUse::Shown);
  for (std::int64_t i = 0; i < 3; ++i) {
    r.records.push_back({JsonValue::from_i64(i)});
    write_answer_text(r, ResultUse::Shown);
  }
  EXPECT_EQ(answer_json(std::move(r)), R"({"columns":["n"],"records":[{"values":[0]},{"values":[1]},)"
                                       R"({"values":[2]}],"statement_count":1})");
}

}  // namespace
}  // namespace kavrodb::query
