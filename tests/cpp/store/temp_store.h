// A store opened in a fresh temporary directory, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "store/graph_store.h"

namespace kavrodb::store::testing {

inline std::string fresh_dir(const std::string& tag) {
  static std::mt19937_64 rng(std::random_device{}());
  auto p = std::filesystem::temp_directory_path() / ("kavrodb-" + tag + "-" + std::to_string(rng()));
  return p.string();
}

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("store");
    auto s = GraphStore::open(dir_, 1);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = *s;
  }
  void TearDown() override {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs `f(txn)` in a write transaction and commits when it returns true.
  template <class F>
  void write(F&& f) {
    auto txn = store_->write_txn();
    ASSERT_TRUE(txn.has_value());
    if (f(*txn)) {
      ASSERT_TRUE(txn->commit().has_value());
    }
  }
  std::string dir_;
  std::shared_ptr<GraphStore> store_;
};

}  // namespace kavrodb::store::testing
