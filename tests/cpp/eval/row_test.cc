// Row storage: slot arrays are reused once rows are dropped, on the dropping
// thread; a row must still start with every slot unbound, and rows may be
// made on one thread and dropped on another.
#include <thread>
#include <vector>

#include "eval_fixture.h"

namespace kavrodb::eval::testing {
namespace {

std::shared_ptr<RowSchema> schema_of(std::size_t slots) {
  auto schema = std::make_shared<RowSchema>();
  for (std::size_t i = 0; i < slots; ++i) schema->add_variable("v" + std::to_string(i));
  return schema;
}

// Rows of the schema with every slot bound (a long text, so a reused array
// that was not reset would show it) and one extra entry.
std::vector<Row> bound_rows(const std::shared_ptr<RowSchema>& schema, std::size_t count) {
  std::vector<Row> rows;
  for (std::size_t r = 0; r < count; ++r) {
    Row& row = rows.emplace_back(schema);
    for (std::size_t i = 0; i < row.slot_count(); ++i) {
      row.set_slot(i, Value(JsonValue::string(std::string(40, 'x') + std::to_string(r))));
    }
    row.set("extra", Value(J("1")));
  }
  return rows;
}

void expect_unbound(const Row& row, std::size_t slots) {
  ASSERT_EQ(row.slot_count(), slots);
  for (std::size_t i = 0; i < slots; ++i) EXPECT_FALSE(row.slot(i)) << "slot " << i;
  EXPECT_TRUE(row.extra().empty());
}

TEST(RowStorage, NewRowsStartUnboundAfterReuse) {
  // Sizes around the largest pooled array, and more rows than are kept.
  for (std::size_t slots : {1u, 2u, 7u, 8u, 9u, 20u}) {
    auto schema = schema_of(slots);
    for (int round = 0; round < 2; ++round) {
      bound_rows(schema, 3000);  // dropped at once
      std::vector<Row> fresh;
      for (int i = 0; i < 3000; ++i) fresh.emplace_back(schema);
      for (const Row& row : fresh) expect_unbound(row, slots);
    }
  }
}

TEST(RowStorage, CopiesOwnTheirSlotsAndClearReadsLikeNew) {
  auto schema = schema_of(3);
  std::vector<Row> rows = bound_rows(schema, 2);
  Row copy = rows[0];
  rows.clear();
  std::vector<Row> fresh;
  for (int i = 0; i < 4; ++i) fresh.emplace_back(schema);
  ASSERT_TRUE(copy.get("v2"));
  EXPECT_EQ(copy.get("v2")->json(), JsonValue::string(std::string(40, 'x') + "0"));
  EXPECT_EQ(copy.get("extra")->json(), J("1"));
  copy.clear();
  expect_unbound(copy, 3);
  EXPECT_EQ(copy.schema(), schema);
  EXPECT_EQ(copy.get("v0"), nullptr);
  copy.set("v0", Value(J("5")));
  EXPECT_EQ(copy.get("v0")->json(), J("5"));
}

TEST(RowStorage, RowsCrossThreads) {
  auto schema = schema_of(4);
  std::vector<std::vector<Row>> made(4);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < made.size(); ++t) {
    workers.emplace_back([&, t] { made[t] = bound_rows(schema, 2000); });
  }
  for (auto& w : workers) w.join();  // the workers' pools end with them
  for (auto& rows : made) {
    ASSERT_EQ(rows.size(), 2000u);
    EXPECT_EQ(rows.back().get("v3")->json(), JsonValue::string(std::string(40, 'x') + "1999"));
  }
  made.clear();  // dropped here: kept (up to a bound) for this thread
  std::vector<Row> back = bound_rows(schema, 10);
  workers.clear();
  workers.emplace_back([rows = std::move(back)]() mutable { rows.clear(); });
  workers.back().join();
  std::vector<Row> fresh;
  for (int i = 0; i < 2000; ++i) fresh.emplace_back(schema);
  for (const Row& row : fresh) expect_unbound(row, 4);
}

// Names keep their first slot whether the schema is scanned (few names) or
// indexed (many), also across the size where it starts indexing.
TEST(RowSchemaSlots, NamesKeepTheirFirstSlotAtEverySize) {
  for (const std::size_t count : {1, 7, 8, 9, 10, 40}) {
    RowSchema schema;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(schema.add_variable("n" + std::to_string(i)), i);
      EXPECT_EQ(schema.add_variable("n" + std::to_string(i / 2)), i / 2) << "again at " << i;
    }
    ASSERT_EQ(schema.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(schema.index_of("n" + std::to_string(i)), i) << count;
    EXPECT_FALSE(schema.index_of("n" + std::to_string(count)));
    EXPECT_FALSE(schema.index_of(""));
  }
}

}  // namespace
}  // namespace kavrodb::eval::testing
