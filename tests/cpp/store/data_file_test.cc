/*
 * Checks that check_data_file accepts an LMDB file ending before its last recorded page, refuses
 * one cut in half, and passes an empty file only on request. make_short_file drives LMDB until
 * meta_facts, which reads both meta pages straight from disk, shows such a file. The test then
 * opens it, cuts it, and builds the expected error text from the same facts. The LMDB environment
 * is closed before a store opens the directory.
 */
#include <gtest/gtest.h>
#include <lmdb.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "store/data_file.h"
#include "store/graph_store.h"
#include "../temp_db.h"

namespace kavrodb::store {
namespace {

namespace fs = std::filesystem;

// The page size and the last page of the newer meta page of `file`.
struct MetaFacts {
  std::uint64_t page_size = 0;
  std::uint64_t last_page = 0;
};
MetaFacts meta_facts(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  // 152 bytes end exactly after the last field used here, the 8-byte transaction id at offset 144.
  unsigned char m[2][152];
  std::uint32_t page_size = 0;
  EXPECT_EQ(::pread(fd, m[0], sizeof m[0], 0), 152);
  std::memcpy(&page_size, m[0] + 40, 4);
  // The second meta page lies one page into the file, so its offset is known only once the first
  // has given the page size.
  EXPECT_EQ(::pread(fd, m[1], sizeof m[1], page_size), 152);
  ::close(fd);
  std::uint64_t txn[2], last[2];
  for (int i = 0; i < 2; ++i) {
    std::memcpy(&last[i], m[i] + 136, 8);
    std::memcpy(&txn[i], m[i] + 144, 8);
  }
  // LMDB writes its two meta pages in turn, and the higher transaction id marks the newer one; on
  // a tie page 0 is taken.
  return {page_size, last[txn[1] > txn[0] ? 1 : 0]};
}

std::expected<DataFileFacts, DataFileProblem> check(const std::string& file, bool empty_ok = false) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  auto result = check_data_file(fd, "f", empty_ok);
  ::close(fd);
  return result;
}

// Writes and deletes in random transactions until LMDB leaves its data file
// shorter than the last page its meta page names (pages taken and freed again
// in one transaction are never written); gives the page size and last page.
MetaFacts make_short_file(const std::string& dir) {
  MDB_env* env = nullptr;
  EXPECT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_mapsize(env, std::size_t{1} << 30);
  EXPECT_EQ(mdb_env_open(env, dir.c_str(), 0, 0600), 0);
  // The fixed seed repeats the same draws on each run.
  std::mt19937 rng(7);
  const std::string value(3000, 'v');
  MetaFacts facts;
  for (int round = 0; round < 400 && facts.last_page == 0; ++round) {
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    const unsigned base = rng() % 50000, n = rng() % 3000;
    char key[16];
    for (unsigned i = 0; i < n; ++i) {
      std::snprintf(key, sizeof key, "%08u", base + i);
      MDB_val k{8, key}, v{rng() % 2 ? rng() % 3000 : rng() % 100, const_cast<char*>(value.data())};
      mdb_put(txn, dbi, &k, &v, 0);
    }
    for (unsigned i = rng() % 3000; i > 0; --i) {
      // The + 1 keeps the modulo from dividing by zero when n is 0. The key may not exist, which
      // LMDB reports and the loop ignores.
      std::snprintf(key, sizeof key, "%08u", static_cast<unsigned>(base + rng() % (n + 1)));
      MDB_val k{8, key};
      mdb_del(txn, dbi, &k, nullptr);
    }
    EXPECT_EQ(mdb_txn_commit(txn), 0);
    const MetaFacts now = meta_facts(dir + "/data.mdb");
    // Pages count from 0, so a last page of 9 with 4096-byte pages needs 40960 bytes.
    if ((now.last_page + 1) * now.page_size > fs::file_size(dir + "/data.mdb")) facts = now;
  }
  mdb_env_close(env);
  return facts;
}

TEST(DataFileTest, AFileLmdbLeftShortOfFreePagesOpensAndACutOneDoesNot) {
  const testing::TempDir tmp("short");
  fs::create_directories(tmp.path());
  const MetaFacts facts = make_short_file(tmp.path());
  ASSERT_NE(facts.last_page, 0u) << "LMDB left no file short of its last page";
  const std::string file = tmp.path() + "/data.mdb";
  EXPECT_TRUE(check(file).has_value());
  {
    // The inner scope destroys this store before the file is resized under it.
    auto store = GraphStore::open(tmp.path(), 1);
    ASSERT_TRUE(store.has_value()) << store.error().text();
  }
  // Half of it: pages in use are gone.
  const auto size = fs::file_size(file);
  // Rounds down to whole pages: 45056 bytes with 4096-byte pages halve to 22528, which gives 5
  // pages or 20480 bytes.
  fs::resize_file(file, size / 2 / facts.page_size * facts.page_size);
  auto cut = check(file);
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().unreadable);
  EXPECT_EQ(cut.error().text, "f is truncated: " + std::to_string(fs::file_size(file)) + " of " +
                                  std::to_string((facts.last_page + 1) * facts.page_size) + " bytes");
  auto store = GraphStore::open(tmp.path(), 1);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), GraphError::Kind::CorruptStorage);
}

TEST(DataFileTest, EmptyFilesPassOnlyWhereAsked) {
  const testing::TempDir tmp("empty");
  fs::create_directories(tmp.path());
  const std::string file = tmp.path() + "/empty";
  { std::ofstream out(file); }
  EXPECT_TRUE(check(file, true).has_value());
  auto refused = check(file, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "f is not a database file");
}

}  // namespace
}  // namespace kavrodb::store
