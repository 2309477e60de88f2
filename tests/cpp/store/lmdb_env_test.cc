// The environment's read calls beside get/put: the last key, entry counts and
// the commit id of a transaction, and their failures once it is finished; and
// the commit of a statement that was asked to stop.
#include <gtest/gtest.h>

#include "store/bytes.h"
#include "value/statement_limits.h"
#include "../temp_db.h"

namespace kavrodb::store {
namespace {

class LmdbEnvTest : public testing::TempStore {};

TEST_F(LmdbEnvTest, LastKeyCountsAndCommitIds) {
  auto empty = store_->read_txn();
  ASSERT_TRUE(empty.has_value());
  auto cursor = store_->nodes.cursor(*empty);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->last(), false);
  EXPECT_EQ(store_->nodes.entry_count(*empty), 0u);
  const auto before = empty->id();
  ASSERT_TRUE(before.has_value());

  write([&](LmdbWriteTxn& w) {
    for (std::uint64_t id : {3, 1, 2}) EXPECT_TRUE(store_->nodes.put_by_id(w, id, "x").has_value());
    for (int dup = 0; dup < 2; ++dup)  // duplicates of one key count one each
      EXPECT_TRUE(store_->out_adj.put_by_id(w, 1, std::string(20, static_cast<char>(dup))).has_value());
    return true;
  });

  auto txn = store_->read_txn();
  ASSERT_TRUE(txn.has_value());
  auto c = store_->nodes.cursor(*txn);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->last(), true);
  EXPECT_EQ(c->key(), be64(3));
  EXPECT_EQ(store_->nodes.entry_count(*txn), 3u);
  EXPECT_EQ(store_->out_adj.entry_count(*txn), 2u);
  EXPECT_EQ(empty->id(), before);  // the old reader still sees the old commit
  EXPECT_EQ(txn->id(), *before + 1);
  auto same = store_->read_txn();
  EXPECT_EQ(same->id(), txn->id());

  txn->abort();
  EXPECT_FALSE(txn->id().has_value());
  auto count = store_->nodes.entry_count(*txn);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().text(), "storage: transaction already finished");
}

// However a statement's work ended, its transaction commits nothing once the
// statement was asked to stop; outside a statement, and before the stop, a
// commit is a commit.
TEST_F(LmdbEnvTest, AStatementAskedToStopCommitsNothing) {
  const auto commit_one = [&](std::uint64_t id) {
    auto w = store_->write_txn();
    EXPECT_TRUE(w.has_value());
    EXPECT_TRUE(store_->nodes.put_by_id(*w, id, "x").has_value());
    return w->commit();
  };
  value::StatementLimits limits(~std::uint64_t{0});
  {
    const value::StatementScope scope(&limits);
    ASSERT_TRUE(commit_one(1).has_value());
    limits.interrupt();
    auto stopped = commit_one(2);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().text(), "interrupted");
  }
  ASSERT_TRUE(commit_one(3).has_value());  // no statement: nothing asks
  auto txn = store_->read_txn();
  ASSERT_TRUE(txn.has_value());
  EXPECT_EQ(store_->nodes.entry_count(*txn), 2u);
  for (const std::uint64_t id : {1, 3}) EXPECT_TRUE(store_->nodes.get_by_id(*txn, id)->has_value());
  EXPECT_FALSE(store_->nodes.get_by_id(*txn, 2)->has_value());
}

}  // namespace
}  // namespace kavrodb::store
