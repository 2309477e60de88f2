// The environment's read calls beside get/put: the last key, entry counts and
// the commit id of a transaction, and their failures once it is finished;
// the commit of a statement that was asked to stop; and what a forked child
// inherits of the environments open at the fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "store/bytes.h"
#include "store/lmdb_env.h"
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

// A new directory under `dir`, by its canonical path.
std::string made_dir(const testing::TempDir& dir, const char* name) {
  const auto path = std::filesystem::path(dir.path()) / name;
  std::filesystem::create_directories(path);
  return std::filesystem::canonical(path).string();
}

// Waits up to a minute for the child; its exit status, or -1 when it had to
// be killed (it hung).
int wait_for(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Children forked while another thread opens and closes an environment. Each
// refuses the parent's environment, is refused the parent's directory as any
// other process is (not as one open in its own registry), and opens and
// closes one of its own. The thread is never refused its directory: one the
// parent has released is not held by a child that has yet to close its copy
// of the lock's descriptor.
TEST(LmdbEnvForkTest, ForkRacingOpensAndCloses) {
#if defined(__SANITIZE_ADDRESS__)
  // GCC 12's AddressSanitizer takes no lock of its allocator across a fork:
  // a child forked while the other thread allocates can hang on the
  // allocator's own spin locks. (glibc's malloc is safe across fork; the
  // plain and ThreadSanitizer builds run this.)
  GTEST_SKIP() << "the AddressSanitizer allocator is not safe across fork in a threaded process";
#endif
  testing::TempDir dir("fork");
  const std::string held = made_dir(dir, "held"), churned = made_dir(dir, "churned"),
                    own = made_dir(dir, "own");
  constexpr std::uint64_t kMap = 1 << 20;
  auto parent = LmdbEnv::open(held, kMap);
  ASSERT_TRUE(parent.has_value());
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) EXPECT_TRUE(LmdbEnv::open(churned, kMap).has_value());
  });
  for (int round = 0; round < 50; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      auto refused = (*parent)->check_process();
      if ((*parent)->opened_here() || refused.has_value() ||
          !refused.error().text().starts_with(
              "storage: the database handle belongs to the process that opened it (pid "))
        failed |= 1;
      auto again = LmdbEnv::open(held, kMap);
      if (again.has_value() || again.error().text() != "storage: " + std::string(kOpenElsewhereText))
        failed |= 2;
      auto mine = LmdbEnv::open(own, kMap);
      if (!mine.has_value() || !(*mine)->check_process().has_value()) failed |= 4;
      mine = std::unexpected(GraphError::storage("closed"));  // closes it
      if (!LmdbEnv::open(own, kMap).has_value()) failed |= 8;
      ::_exit(failed);
    }
    ASSERT_EQ(wait_for(child), 0) << "round " << round;
  }
  stop.store(true);
  churn.join();
  EXPECT_TRUE((*parent)->check_process().has_value());
  EXPECT_TRUE((*parent)->opened_here());
}

}  // namespace
}  // namespace kavrodb::store
