// Two stores given the same history, compared entry by entry: the fixture of
// the tests that check a fast write path against the plain routines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/graph_store.h"
#include "../temp_db.h"

namespace kavrodb::store::testing_side {

// Every entry of every database, duplicates included, in key order.
using Dump = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

class Side {
 public:
  explicit Side(const char* tag) : dir_(tag) {
    auto s = GraphStore::open(dir_.path(), 1);
    EXPECT_TRUE(s.has_value());
    store_ = *s;
  }
  GraphStore& store() { return *store_; }

  // Runs `f(txn)`, committing when it succeeds; the error text, or "".
  template <class F>
  std::string write(F&& f) {
    auto txn = store_->write_txn();
    EXPECT_TRUE(txn.has_value());
    auto r = f(*txn);
    if (!r) return r.error().text();
    EXPECT_TRUE(txn->commit().has_value());
    return "";
  }

  Dump dump() {
    const std::pair<const char*, const DbHandle*> dbs[] = {
        {"nodes", &store_->nodes},
        {"edges", &store_->edges},
        {"out_adj", &store_->out_adj},
        {"in_adj", &store_->in_adj},
        {"label_idx", &store_->label_idx},
        {"type_idx", &store_->type_idx},
        {"node_prop_idx", &store_->node_prop_idx},
        {"edge_prop_idx", &store_->edge_prop_idx},
        {"fts_postings", &store_->fts_postings},
        {"fts_docs", &store_->fts_docs},
        {"meta", &store_->meta}};
    Dump out;
    auto t = store_->read_txn();
    for (const auto& [name, db] : dbs) {
      auto c = db->cursor(*t);
      for (auto ok = c->first(); *ok; ok = c->next()) out[name].emplace_back(c->key(), c->value());
    }
    return out;
  }

 private:
  testing::TempDir dir_;
  std::shared_ptr<GraphStore> store_;
};

}  // namespace kavrodb::store::testing_side
