/*
 * Checks the life of a store directory: opening creates it, holds a lock on it and gives it back
 * once the last user lets go. Each test works in its own temporary directory and opens GraphStore
 * directly. Several tests wrap a store in an inner block, so that leaving the block destroys it
 * before the directory is opened or probed again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "store/graph_store.h"
#include "../temp_db.h"

namespace kavrodb::store {
namespace {

TEST(OpenTest, CreatesParentsAndRefusesSecondOpenUntilReleased) {
  const testing::TempDir tmp("open");
  const std::string dir = tmp.path() + "/a/b";
  {
    auto first = GraphStore::open(dir, 1);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    auto second = GraphStore::open(dir + "/../b", 1);  // another spelling of one directory
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(),
              "storage: environment already open in this program; close it to be able to open it again with "
              "different options");
  }
  // The block's end destroyed the first store, so the same path opens again in this process.
  auto again = GraphStore::open(dir, 1);
  EXPECT_TRUE(again.has_value());
}

// Whether another process could lock the directory now (a lock taken
// through a descriptor of its own, as another process's open does).
bool lockable(const std::string& dir) {
  const int fd = ::open((dir + "/data.mdb").c_str(), O_RDONLY);
  // LOCK_NB makes flock fail at once instead of waiting. If the file could not be opened, fd is -1
  // and this also returns false, so a true result means the file exists and is unlocked. Closing
  // the descriptor drops the probe's own lock.
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

TEST(OpenTest, TheDirectoryStaysLockedUntilTheLastHolderOfTheStoreLetsGo) {
  const testing::TempDir tmp("lock");
  auto store = GraphStore::open(tmp.path(), 1);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  // A background rebuild holds the store as this copy does.
  std::shared_ptr<GraphStore> holder = *store;
  // Drops the pointer inside the result, leaving the holder as the remaining owner.
  store->reset();
  EXPECT_FALSE(lockable(tmp.path()));
  {
    auto txn = holder->read_txn();
    ASSERT_TRUE(txn.has_value());
    holder.reset();
    EXPECT_FALSE(lockable(tmp.path()));  // the transaction keeps the environment
  }
  EXPECT_TRUE(lockable(tmp.path()));
  EXPECT_TRUE(GraphStore::open(tmp.path(), 1).has_value());
}

TEST(OpenTest, RemovesStaleSnapshotFileAndKeepsData) {
  const testing::TempDir tmp("reopen");
  const std::string& dir = tmp.path();
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the junk is on disk before open
  // runs.
  std::ofstream(dir + "/csr_snapshot.bin") << "junk";
  {
    auto s = GraphStore::open(dir, 1);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir + "/csr_snapshot.bin"));
    auto txn = (*s)->write_txn();
    ASSERT_TRUE((*s)->meta.put(*txn, "k", "v").has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto s = GraphStore::open(dir, 1);
  ASSERT_TRUE(s.has_value());
  auto txn = (*s)->read_txn();
  auto v = (*s)->meta.get(*txn, "k");
  ASSERT_TRUE(v.has_value() && v->has_value());
  EXPECT_EQ(**v, "v");
  txn->abort();
}

TEST(OpenTest, MapSizeOverflowIsRefused) {
  EXPECT_EQ(GraphStore::map_size_bytes(1), 1073741824u);
  EXPECT_EQ(GraphStore::map_size_bytes(4), 4294967296u);
  // 2^34 GiB times 2^30 bytes is 2^64, one past the largest 64-bit value; unchecked it would wrap
  // to 0.
  EXPECT_FALSE(GraphStore::map_size_bytes(std::uint64_t(1) << 34).has_value());
  const testing::TempDir tmp("huge");
  auto s = GraphStore::open(tmp.path(), std::uint64_t(1) << 34);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), GraphError::Kind::InvalidArgument);
}

TEST(OpenTest, ReadTransactionsNestOnOneThread) {
  const testing::TempDir tmp("notls");
  const std::string& dir = tmp.path();
  auto s = GraphStore::open(dir, 1);
  ASSERT_TRUE(s.has_value());
  auto a = (*s)->read_txn();
  // LMDB by default ties a reader slot to its thread and refuses a second read transaction there;
  // this passes only when slots belong to transactions instead.
  auto b = (*s)->read_txn();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value()) << b.error().text();
  a->abort();
  b->abort();
}

}  // namespace
}  // namespace kavrodb::store
