// Databases in fresh temporary directories for the C++ tests: a store alone
// (`TempStore`) or a graph handle over one (`TempGraph`). The directory and
// everything in it is removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "store/graph_store.h"

namespace kavrodb::testing {

// A path under the system temporary directory that no other test uses,
// "kavrodb-<tag>-<random>". The directory is not created.
inline std::string fresh_dir(std::string_view tag) {
  static std::mt19937_64 rng(std::random_device{}());
  const std::string name = "kavrodb-" + std::string(tag) + "-" + std::to_string(rng());
  return (std::filesystem::temp_directory_path() / name).string();
}

// A fresh directory path, removed with its contents when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag) : path_(fresh_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A store opened in a fresh directory before each test and closed after it.
class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::GraphStore::open(dir_.path(), 1);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = *s;
  }
  void TearDown() override { store_.reset(); }

  // Runs `f(txn)` in a write transaction and commits when it returns true.
  template <class F>
  void write(F&& f) {
    auto txn = store_->write_txn();
    ASSERT_TRUE(txn.has_value());
    if (f(*txn)) {
      ASSERT_TRUE(txn->commit().has_value());
    }
  }

  TempDir dir_{"store"};
  std::shared_ptr<store::GraphStore> store_;
};

// A graph handle over a store in a fresh directory, opened before each test
// and released after it. `Graph` is graph::Graph (a parameter, so that the
// tests below topology need no topology headers).
template <class Graph>
class TempGraph : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { graph_.reset(); }

  // Opens the store and a handle on it; after `graph_.reset()` this opens
  // the same database again.
  void open() {
    auto s = store::GraphStore::open(dir_.path(), 1);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    graph_.emplace(Graph::create(*s));
  }
  const Graph& g() const { return *graph_; }

  TempDir dir_{"graph"};
  std::optional<Graph> graph_;
};

}  // namespace kavrodb::testing
