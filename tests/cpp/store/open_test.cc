#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/graph_store.h"
#include "temp_store.h"

namespace kavrodb::store {
namespace {

TEST(OpenTest, CreatesParentsAndRefusesSecondOpenUntilReleased) {
  const std::string dir = testing::fresh_dir("open") + "/a/b";
  {
    auto first = GraphStore::open(dir, 1);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    auto second = GraphStore::open(dir + "/../b", 1);  // another spelling of one directory
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(),
              "storage: environment already open in this program; close it to be able to open it again with "
              "different options");
  }
  auto again = GraphStore::open(dir, 1);
  EXPECT_TRUE(again.has_value());
  again->reset();
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path().parent_path());
}

TEST(OpenTest, RemovesStaleSnapshotFileAndKeepsData) {
  const std::string dir = testing::fresh_dir("reopen");
  std::filesystem::create_directories(dir);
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
  s->reset();
  std::filesystem::remove_all(dir);
}

TEST(OpenTest, MapSizeOverflowIsRefused) {
  EXPECT_EQ(GraphStore::map_size_bytes(1), 1073741824u);
  EXPECT_EQ(GraphStore::map_size_bytes(4), 4294967296u);
  EXPECT_FALSE(GraphStore::map_size_bytes(std::uint64_t(1) << 34).has_value());
  auto s = GraphStore::open(testing::fresh_dir("huge"), std::uint64_t(1) << 34);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), GraphError::Kind::InvalidArgument);
}

TEST(OpenTest, ReadTransactionsNestOnOneThread) {
  const std::string dir = testing::fresh_dir("notls");
  auto s = GraphStore::open(dir, 1);
  ASSERT_TRUE(s.has_value());
  auto a = (*s)->read_txn();
  auto b = (*s)->read_txn();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value()) << b.error().text();
  a->abort();
  b->abort();
  s->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavrodb::store
