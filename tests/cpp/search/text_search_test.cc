#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "search/text_index.h"
#include "search/text_search.h"
#include "topology/write_txn.h"

namespace kavrodb::search::text {
namespace {

using store::GraphError;
using value::JsonMap;
using value::JsonValue;

class TextSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng(std::random_device{}());
    dir_ = (std::filesystem::temp_directory_path() / ("kavrodb-text-" + std::to_string(rng()))).string();
    auto s = store::GraphStore::open(dir_, 1);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    graph_.emplace(topology::Graph::create(*s));
  }
  void TearDown() override {
    graph_.reset();
    std::filesystem::remove_all(dir_);
  }
  store::NodeId doc(const std::string& body) {
    const std::vector<std::string> labels = {"Doc"};
    const JsonValue props = JsonValue::map(JsonMap::from_entries({{"body", JsonValue::string(body)}}));
    auto r = topology::write_transaction(*graph_, [&](topology::WriteTxn& w) { return w.create_node(labels, props); });
    EXPECT_TRUE(r.has_value());
    return r.value_or(0);
  }
  std::vector<TextHit> find(std::string_view q, TermMode mode = TermMode::Any) {
    TextSearchOptions o;
    o.term_mode = mode;
    auto r = search(*graph_->store, q, o);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r.value_or(std::vector<TextHit>{});
  }
  std::string dir_;
  std::optional<topology::Graph> graph_;
};

TEST_F(TextSearchTest, OneDocumentScoreIsExact) {
  const auto id = doc("Run, RUN; run!");
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  const auto hits = find("running");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (TextHit{"Doc", "body", id, 0.45207196f}));
}

TEST_F(TextSearchTest, AllTermsModeKeepsDocumentsWithEveryTermAndFullIdf) {
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  const auto both = doc("cat dog");
  doc("cat alone here");
  doc("dog and bird");
  const auto all = find("cat dog", TermMode::All);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].node, both);
  // The idf of each term still counts every posting: the score is the one
  // the node gets in Any mode.
  const auto any = find("cat dog", TermMode::Any);
  ASSERT_EQ(any.size(), 3u);
  EXPECT_EQ(any[0].node, both);
  EXPECT_EQ(any[0].score, all[0].score);
  // A term without postings leaves nothing in All mode.
  EXPECT_TRUE(find("cat zebra", TermMode::All).empty());
  // One distinct term: All acts like Any.
  EXPECT_EQ(find("cat cat", TermMode::All).size(), 2u);
}

}  // namespace
}  // namespace kavrodb::search::text
