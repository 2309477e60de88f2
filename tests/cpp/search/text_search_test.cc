/*
 * Checks full-text indexing and search against a store opened in a fresh temporary directory for
 * each test. Tests commit nodes through write transactions, build an index on the property body of
 * label Doc, then compare hits, postings, lengths and statistics with numbers worked out in the
 * test or read before a change. Some tests overwrite stored bytes directly, so the search meets
 * damage that ordinary writes did not make. The lookup of label and property ids expects both
 * names in the catalog already, so it comes after the nodes or the index are created.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "graph/write_txn.h"
#include "search/text_index.h"
#include "search/text_search.h"
#include "store/bytes.h"
#include "store/catalog.h"
#include "store/fts_index.h"
#include "store/fts_upkeep.h"
#include "store/index_key.h"

namespace kavrodb::search::text {
namespace {

using store::GraphError;
using value::JsonMap;
using value::JsonValue;

class TextSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generator is static, so it is seeded once per process and each later test draws the next
    // number for its directory name. Seeding from the random device keeps test processes that run
    // side by side out of each other's directories.
    static std::mt19937_64 rng(std::random_device{}());
    dir_ = (std::filesystem::temp_directory_path() / ("kavrodb-text-" + std::to_string(rng()))).string();
    auto s = store::GraphStore::open(dir_, 1);
    // A fatal failure here leaves graph_ empty; googletest then skips the test body but still
    // calls TearDown, which copes with an empty graph_.
    ASSERT_TRUE(s.has_value()) << s.error().text();
    graph_.emplace(graph::Graph::create(*s));
  }
  void TearDown() override {
    // The graph is destroyed first, so that it no longer uses the store when the files under it
    // are deleted.
    graph_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Commits one Doc node in a transaction of its own, so n calls make n commits. A failed write is
  // recorded as a test failure and returns 0, because a function with a return value cannot use
  // the ASSERT macros.
  store::NodeId doc(const std::string& body) {
    const std::vector<std::string> labels = {"Doc"};
    const JsonValue props = JsonValue::map(JsonMap::from_entries({{"body", JsonValue::string(body)}}));
    auto r =
        graph::write_transaction(*graph_, [&](graph::WriteTxn& w) { return w.create_node(labels, props); });
    EXPECT_TRUE(r.has_value());
    return r.value_or(0);
  }
  // Leaves the limit at its default, so a query that matches more documents returns only the best
  // 10.
  std::vector<TextHit> find(std::string_view q, TermMode mode = TermMode::Any) {
    TextSearchOptions o;
    o.term_mode = mode;
    auto r = search(*graph_->store, q, o);
    // The streamed error text is evaluated only when the check fails, so error() is not reached
    // while r holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r.value_or(std::vector<TextHit>{});
  }
  // A search that succeeds yields "no error", so comparing the result with an expected text fails
  // with a readable difference instead of reading an error that is not there.
  std::string search_error(std::string_view q, TextSearchOptions o = {}) {
    auto r = search(*graph_->store, q, o);
    return r ? std::string("no error") : r.error().text();
  }
  // Puts a raw value into one of the store's databases.
  void put(const store::DbHandle& db, const std::string& key, const std::string& value) {
    // The value goes in under a write transaction of its own and replaces what the key held,
    // without any upkeep of related entries. An ASSERT that fails here ends this helper only; the
    // calling test runs on.
    auto t = graph_->store->write_txn();
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(db.put(*t, key, value).has_value());
    ASSERT_TRUE(t->commit().has_value());
  }
  std::pair<store::LabelId, store::PropKeyId> ids(std::string_view label, std::string_view property) {
    auto t = graph_->store->read_txn();
    auto l = store::catalog::label_id(graph_->store->meta, *t, label);
    auto p = store::catalog::prop_key_id(graph_->store->meta, *t, property);
    // Each lookup has two layers: the outer one fails on a storage error, the inner one is empty
    // when the name has no id. Both must hold, otherwise the 0 returned below would address the
    // wrong keys.
    EXPECT_TRUE(l && *l && p && *p);
    return {l->value_or(0), p->value_or(0)};
  }
  store::fts_mod::IndexStats stats() {
    auto [l, p] = ids("Doc", "body");
    // A new read transaction for each call, so the numbers are those of the latest commit.
    auto t = graph_->store->read_txn();
    return store::fts_mod::index_stats(*graph_->store, *t, l, p).value();
  }
  std::string dir_;
  // Optional because the graph can be built only once SetUp has a store, and must be gone before
  // TearDown deletes the directory.
  std::optional<graph::Graph> graph_;
};

// Small integer scores, exact in any order and often tied; with lengths, an
// odd length adds one.
class CountScorer final : public Scorer {
 public:
  explicit CountScorer(bool by_length) : by_length_(by_length) {}
  // Depends on the document frequency alone and cycles through 1, 2 and 3: a frequency of 1 gives
  // 2, 3 gives 1, 5 gives 3. A rarer term therefore does not have to weigh more, and the
  // collection size plays no part.
  float idf(float, float doc_freq) const override {
    return 1.0f + static_cast<float>(static_cast<int>(doc_freq) % 3);
  }
  // The term frequency counts up to 3. With idf 2, weight 1, frequency 5 and length 7 the score is
  // 2 * (3 + 1) = 8 by length, and 2 * 3 = 6 without.
  float score(float tf, float doc_len, float, float idf, float qw) const override {
    const float odd = by_length_ ? static_cast<float>(static_cast<int>(doc_len) % 2) : 0.0f;
    return idf * qw * (std::min(tf, 3.0f) + odd);
  }
  // The bracket in score reaches at most 3 + 1 = 4, so this bounds the score of a term with query
  // weight 1. Raise it together with score: a bound below a real score could make a search that
  // skips by it lose hits.
  float max_score(float idf, std::uint32_t) const override { return idf * 4.0f; }
  bool uses_doc_length() const override { return by_length_; }

 private:
  bool by_length_;
};

// Created on several threads (a part per 256 records at most), an index
// holds what one thread stores: statistics, lengths and postings.
TEST_F(TextSearchTest, CreationOnThreadsStoresWhatOneThreadDoes) {
  // The fixed seed gives the same texts on each run; each text has 1 to 30 words.
  std::mt19937 rng(4);
  const std::vector<std::string> words = {"graph", "vector", "index", "node", "edge", "query", "the", "rank"};
  std::vector<store::NodeId> nodes;
  for (int i = 0; i < 1500; ++i) {
    std::string body;
    for (std::uint32_t n = 1 + rng() % 30; n > 0; --n) body += words[rng() % words.size()] + " ";
    nodes.push_back(doc(body));
  }
  // Flattens statistics, the length of every node and the postings of every word into one string,
  // so a single comparison covers them all. A node without a stored length is written as 0.
  const auto stored = [&] {
    std::ostringstream out;
    out << stats().n << " " << stats().sum_dl << "\n";
    for (store::NodeId n : nodes)
      out << store::fts_mod::doc_length(*graph_->store, "Doc", "body", n).value().value_or(0) << " ";
    for (const auto& w : words) {
      // Postings are keyed by term, not by word, so each word goes through the tokenizer first; a
      // word that yields no term adds nothing.
      for (const auto& [term, count] : store::fts_mod::tokenize(w, 1)) {
        const auto postings = store::fts_mod::postings(*graph_->store, "Doc", "body", term).value();
        for (const auto& [node, tf] : postings) out << term << ":" << node << ":" << tf << " ";
      }
    }
    return out.str();
  };
  graph_->thread_count->store(1);
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  const std::string one = stored();
  ASSERT_TRUE(fts_mod::drop_text_index(*graph_, "Doc", "body").has_value());
  // 1500 records at up to 256 a part make more than four parts, enough to give each of the four
  // threads work. The index was dropped just before, so this build starts anew.
  graph_->thread_count->store(4);
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  EXPECT_EQ(stored(), one);
  // Two empty indexes would compare equal as well; this makes sure that nearly all of the 1500
  // texts were counted.
  EXPECT_GT(stats().n, 1400u);
}

TEST_F(TextSearchTest, DamagedStatisticsAndPostingsFailTheSearch) {
  doc("cat dog");
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  auto [l, p] = ids("Doc", "body");
  // No document holds "zebra", so this is the only posting value under that term, one byte short
  // of the 12 a posting takes.
  put(graph_->store->fts_postings, store::graph::scoped_key(l, p, "zebra"), std::string(11, '\0'));
  EXPECT_EQ(store::fts_mod::postings(*graph_->store, "Doc", "body", "zebra").error().text(),
            "corrupt storage: fts posting value must be 12 bytes");
  // The search passes on the same storage error with its own prefix in front.
  EXPECT_EQ(search_error("zebra"), "core storage error: corrupt storage: fts posting value must be 12 bytes");
  // The statistics are 8-byte numbers, so 7 bytes cannot be read. The postings of "cat" are
  // intact, which shows that the failure comes from the statistics.
  put(graph_->store->meta, store::fts_mod::stats_key(l, p, ":sum_dl"), std::string(7, '\0'));
  EXPECT_EQ(search_error("cat"), "core storage error: corrupt storage: fts stats sum_dl: wrong byte length");
  put(graph_->store->meta, store::fts_mod::stats_key(l, p, ":N"), std::string(7, '\0'));
  // Both statistics are damaged by now and the error names n, so the count is checked before the
  // sum of lengths.
  EXPECT_EQ(search_error("cat"), "core storage error: corrupt storage: fts stats n: wrong byte length");
}

TEST_F(TextSearchTest, DamagedLengthFailsTheSearchThatScoresItsNode) {
  // The 40 texts match "cat" and "dog", while the node with the damaged length matches "cat" and
  // "bird". A search for "dog" therefore has no reason to score the damaged node.
  for (int i = 0; i < 40; ++i) doc("cat dog");
  const auto odd = doc("cat bird");
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  auto [l, p] = ids("Doc", "body");
  put(graph_->store->fts_docs, store::fts_mod::doc_key(l, p, odd), std::string(3, '\0'));
  const std::string damaged = "core storage error: corrupt storage: fts doc val must be 4 bytes";
  // The first search after a write reads few lengths one at a time, a
  // repeated one the whole table; both fail alike, and only when the node
  // is scored.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(search_error("bird"), damaged) << pass;
    EXPECT_EQ(search_error("cat"), damaged) << pass;
    // 40 documents match and the default limit keeps 10.
    EXPECT_EQ(find("dog").size(), 10u) << pass;
  }
  // A scorer that reads no lengths scores the node without failing.
  TextSearchOptions o;
  o.scorer = std::make_shared<CountScorer>(false);
  auto bird = search(*graph_->store, "bird", o);
  ASSERT_TRUE(bird.has_value()) << bird.error().text();
  // One document holds "bird", so its idf is 1 + 1 % 3 = 2; with frequency 1 and weight 1, and no
  // length added, the score is 2.
  EXPECT_EQ(*bird, (std::vector<TextHit>{{"Doc", "body", odd, 2.0f}}));
  // The same scorer with lengths switched on has to read the damaged value, so the search fails
  // again.
  o.scorer = std::make_shared<CountScorer>(true);
  EXPECT_EQ(search_error("bird", o), damaged);
}

TEST_F(TextSearchTest, ConcurrentSearchesSeeOneCommitEach) {
  // Every write sets all three texts to one of two states, whose lengths,
  // statistics and postings all differ: a search that mixed what two commits
  // hold would score neither state's way.
  const std::vector<std::vector<std::string>> states = {{"cat", "cat cat dog bird", "dog"},
                                                        {"cat cat dog bird", "cat", "dog dog"}};
  const std::vector<store::NodeId> nodes = {doc(states[0][0]), doc(states[0][1]), doc(states[0][2])};
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  const std::vector<std::string> labels = {"Doc"};
  // All three texts change in one transaction, so no commit ever holds a mix of the two states. An
  // error on any node is returned from the callback and the write fails as a whole.
  auto set_state = [&](const std::vector<std::string>& texts) {
    return graph::write_transaction(*graph_, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto r = w.set_node_properties(
            nodes[i], JsonValue::map(JsonMap::from_entries({{"body", JsonValue::string(texts[i])}})));
        if (!r) return r;
      }
      return {};
    });
  };
  const std::vector<std::string> queries = {"cat dog", "cat", "bird dog"};
  // BM25 of a state worked out here (the words are their own terms), terms
  // added in byte order as the search adds them.
  auto brute = [&](const std::vector<std::string>& texts, const std::string& query) {
    std::vector<std::map<std::string, int>> docs;
    float sum = 0.0f;
    for (const std::string& t : texts) {
      std::map<std::string, int> counts;
      std::istringstream words(t);
      // Counts the word in its document and in the total length: state 0 has lengths 1, 4 and 1,
      // an average of 6 / 3 = 2, and state 1 has 4, 1 and 2, an average of 7 / 3.
      for (std::string w; words >> w;) ++counts[w], sum += 1.0f;
      docs.push_back(counts);
    }
    // A repeated query word becomes the weight of one term. The ordered map also fixes the order
    // of the float additions, on which the last bits of a score can depend.
    std::map<std::string, int> terms;
    std::istringstream words(query);
    for (std::string w; words >> w;) ++terms[w];
    const Bm25 bm25;
    const float n = static_cast<float>(docs.size()), avg = sum / n;
    std::vector<float> scores(docs.size(), 0.0f);
    for (const auto& [term, weight] : terms) {
      float df = 0.0f;
      for (const auto& d : docs) df += d.contains(term) ? 1.0f : 0.0f;
      const float idf = bm25.idf(n, df);
      for (std::size_t i = 0; i < docs.size(); ++i) {
        if (!docs[i].contains(term)) continue;
        float len = 0.0f;
        for (const auto& [w, c] : docs[i]) len += static_cast<float>(c);
        scores[i] = scores[i] + bm25.score(static_cast<float>(docs[i].at(term)), len, avg, idf,
                                           static_cast<float>(weight));
      }
    }
    std::vector<TextHit> hits;
    for (std::size_t i = 0; i < docs.size(); ++i)
      if (scores[i] > 0.0f) hits.push_back({"Doc", "body", nodes[i], scores[i]});
    std::sort(hits.begin(), hits.end(), [](const TextHit& a, const TextHit& b) {
      return a.score > b.score || (a.score == b.score && a.node < b.node);
    });
    return hits;
  };
  std::vector<std::vector<std::vector<TextHit>>> expected(2);  // per state, per query
  // Each state is checked without other threads first, so a later mismatch points at concurrency
  // and not at the formula. State 0 comes last because the first write of the loop below sets
  // state 1, so every write there changes the texts.
  for (int st : {1, 0}) {
    ASSERT_TRUE(set_state(states[st]).has_value());
    for (const std::string& q : queries) {
      expected[st].push_back(brute(states[st], q));
      ASSERT_EQ(find(q), expected[st].back()) << st << " " << q;
    }
  }
  std::atomic<bool> done = false;
  std::atomic<int> wrong = 0, searched = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      // Each reader starts at a different query and then goes round all of them until the writer
      // is done.
      for (std::size_t i = t; !done.load(); ++i) {
        const std::size_t q = i % queries.size();
        auto hits = search(*graph_->store, queries[q], {});
        // The whole list must equal that of a single state. Two hits that are each right for a
        // different state still count as wrong.
        if (!hits || (*hits != expected[0][q] && *hits != expected[1][q])) ++wrong;
        ++searched;
      }
    });
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(set_state(states[i % 2]).has_value());
  done = true;
  // The readers use local variables of this test by reference, so they are joined before the
  // counters are read and the locals go away.
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << searched.load();
}

TEST_F(TextSearchTest, OtherScorersRankAsWorkedOutHere) {
  // Every word is its own term; lengths are word counts.
  const std::vector<std::string> words = {"cat", "dog", "bird", "fish", "wolf"};
  std::mt19937 rng(5);
  std::vector<std::map<std::string, int>> docs;
  std::vector<store::NodeId> nodes;
  for (int i = 0; i < 150; ++i) {
    std::map<std::string, int> counts;
    std::string body;
    for (int n = std::uniform_int_distribution<int>(1, 7)(rng); n > 0; --n) {
      const std::string& w = words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
      ++counts[w];
      body += w + " ";
    }
    // docs[i] and nodes[i] describe the same document; the brute-force scoring pairs them by
    // position.
    docs.push_back(counts);
    nodes.push_back(doc(body));
  }
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  // Every document scored in ascending id and kept by the search's top-k
  // rules: once `limit` are kept a newcomer must beat the weakest, and
  // pushes out the smallest id among the weakest.
  auto brute = [&](const Scorer& scorer, const std::string& query, TermMode mode, std::uint64_t limit) {
    std::map<std::string, int> terms;
    std::istringstream in(query);
    for (std::string w; in >> w;) ++terms[w];
    // With a single distinct term, All mode asks for nothing beyond Any mode, so the filter
    // applies from two terms on.
    const bool every_term = mode == TermMode::All && terms.size() >= 2;
    std::vector<float> scores(docs.size(), 0.0f);
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (every_term && !std::ranges::all_of(terms, [&](const auto& t) { return docs[i].contains(t.first); }))
        continue;
      float len = 0.0f;
      for (const auto& [w, c] : docs[i]) len += static_cast<float>(c);
      for (const auto& [term, weight] : terms) {
        if (!docs[i].contains(term)) continue;
        float df = 0.0f;
        for (const auto& d : docs) df += d.contains(term) ? 1.0f : 0.0f;
        // The average length 0 and the fixed count 150 are harmless because CountScorer ignores
        // both. A scorer that used them would need the real values, including the "otter"
        // documents added below.
        scores[i] += scorer.score(static_cast<float>(docs[i].at(term)), len, 0.0f, scorer.idf(150.0f, df),
                                  static_cast<float>(weight));
      }
    }
    // Ordered by score, then id, so the first entry is the smallest id among the weakest. With
    // limit 2, ids 1 and 2 at score 2 and then id 3 at score 4, id 1 is pushed out and 2 and 3
    // stay.
    std::set<std::pair<float, store::NodeId>> kept;
    float threshold = 0.0f;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      // The threshold stays 0 until the limit is reached, so documents that match nothing are
      // never kept. Afterwards a score equal to the weakest is turned away, which favours the
      // smaller id.
      if (!(scores[i] > threshold)) continue;
      kept.insert({scores[i], nodes[i]});
      if (kept.size() > limit) kept.erase(kept.begin());
      if (kept.size() == limit) threshold = kept.begin()->first;
    }
    std::vector<TextHit> hits;
    for (const auto& [score, node] : kept) hits.push_back({"Doc", "body", node, score});
    std::sort(hits.begin(), hits.end(), [](const TextHit& a, const TextHit& b) {
      return a.score > b.score || (a.score == b.score && a.node < b.node);
    });
    return hits;
  };
  // The queries cover one term, a repeated word that weighs 2, four terms at once, and a word
  // without postings, which empties the result in All mode.
  const std::vector<std::string> queries = {"cat", "cat dog", "dog dog bird", "fish wolf cat bird",
                                            "zebra fish"};
  for (bool by_length : {true, false}) {
    // A fresh commit (its document matches no query): its first search reads
    // lengths one at a time, the later ones the whole table.
    doc("otter");
    auto scorer = std::make_shared<CountScorer>(by_length);
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& q : queries)
        for (TermMode mode : {TermMode::Any, TermMode::All})
          for (std::uint64_t limit : {1, 7, 1000}) {
            TextSearchOptions o;
            o.scorer = scorer;
            o.term_mode = mode;
            o.limit = limit;
            auto hits = search(*graph_->store, q, o);
            ASSERT_TRUE(hits.has_value()) << hits.error().text();
            EXPECT_EQ(*hits, brute(*scorer, q, mode, limit))
                << by_length << " " << pass << " " << q << " " << static_cast<int>(mode) << " " << limit;
          }
  }
}

TEST_F(TextSearchTest, StoredLanguageBytesOutsideTheTableReadAsEnglish) {
  doc("running dogs");
  // Created as German so that reading the damaged marker as English makes a visible difference.
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", fts_mod::Language{fts_mod::Language::German})
                  .has_value());
  auto [l, p] = ids("Doc", "body");
  for (const std::string& marker : {std::string(1, '\0'), std::string(1, '\x09'), std::string()}) {
    // Only the language marker changes; the postings stay as the German build stored them.
    put(graph_->store->meta, store::fts_mod::marker_key(l, p), marker);
    auto listed = store::fts_mod::list_text_indexes(*graph_->store);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].tag, 1);
    // German stored "running"; an English query stems to "run".
    EXPECT_TRUE(find("running").empty());
  }
}

TEST_F(TextSearchTest, FailedWriteLeavesTheIndexAsItWas) {
  doc("cat dog");
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  const auto before = find("cat dog bird");
  const std::vector<std::string> labels = {"Doc"};
  // The node is created before the callback returns its error, so the transaction already holds
  // changes that have to be thrown away.
  auto r = graph::write_transaction(*graph_, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
    auto a = w.create_node(labels,
                           JsonValue::map(JsonMap::from_entries({{"body", JsonValue::string("cat bird")}})));
    if (!a) return std::unexpected(a.error());
    return std::unexpected(GraphError::invalid_argument("refused"));
  });
  ASSERT_FALSE(r.has_value());
  // A leftover of the refused text would show as a second hit, or as a changed score through the
  // document count and frequencies.
  EXPECT_EQ(find("cat dog bird"), before);
  EXPECT_EQ(stats().n, 1u);
  EXPECT_EQ(stats().sum_dl, 2u);
}

TEST_F(TextSearchTest, StatisticsNeverGoBelowZero) {
  const auto a = doc("cat dog bird");
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  EXPECT_EQ(stats().n, 1u);
  EXPECT_EQ(stats().sum_dl, 3u);
  auto [l, p] = ids("Doc", "body");
  // The stored numbers are set below what the node accounts for. Deleting it takes 1 from 0 and 3
  // from 1, and both must stop at 0 rather than wrap round to huge unsigned values.
  put(graph_->store->meta, store::fts_mod::stats_key(l, p, ":N"), store::be64(0));
  put(graph_->store->meta, store::fts_mod::stats_key(l, p, ":sum_dl"), store::be64(1));
  auto r = graph::write_transaction(*graph_, [&](graph::WriteTxn& w) { return w.delete_node(a); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(stats().n, 0u);
  EXPECT_EQ(stats().sum_dl, 0u);
  // The low statistics must not keep the deletion from removing the postings and the length of the
  // node.
  EXPECT_TRUE(store::fts_mod::postings(*graph_->store, "Doc", "body", "cat")->empty());
  EXPECT_FALSE(store::fts_mod::doc_length(*graph_->store, "Doc", "body", a)->has_value());
}

TEST_F(TextSearchTest, CatalogEffectsOfAskingCreatingAndDropping) {
  // Tells whether the label has an id in the catalog, in a transaction of its own so that it sees
  // the latest commit.
  auto known = [&](std::string_view label) {
    auto t = graph_->store->read_txn();
    return store::catalog::label_id(graph_->store->meta, *t, label)->has_value();
  };
  EXPECT_FALSE(store::fts_mod::has_text_index(*graph_->store, "Ghost", "body").value());
  EXPECT_FALSE(known("Ghost"));
  // Dropping an index that does not exist succeeds, and unlike the question above it gives the
  // label an id.
  ASSERT_TRUE(fts_mod::drop_text_index(*graph_, "Ghost", "body").has_value());
  EXPECT_TRUE(known("Ghost"));
  // An index on a label without nodes: marker, N 0 and sum_dl 0.
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  auto [l, p] = ids("Doc", "body");
  auto t = graph_->store->read_txn();
  EXPECT_EQ(graph_->store->meta.get(*t, store::fts_mod::stats_key(l, p, ":N"))->value(), store::be64(0));
  EXPECT_EQ(graph_->store->meta.get(*t, store::fts_mod::stats_key(l, p, ":sum_dl"))->value(), store::be64(0));
  EXPECT_TRUE(find("cat").empty());
}

TEST_F(TextSearchTest, LongPostingListsAndLengthsReadWhole) {
  const std::vector<std::string> labels = {"Doc"};
  std::vector<store::NodeId> ids;
  auto r = graph::write_transaction(*graph_, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
    for (int i = 0; i < 3000; ++i) {
      // Every third text has three words: 1000 * 3 + 2000 * 1 = 5000 words in 3000 documents, the
      // totals expected below.
      const std::string body = i % 3 == 0 ? "cat cat dog" : "cat";
      auto id =
          w.create_node(labels, JsonValue::map(JsonMap::from_entries({{"body", JsonValue::string(body)}})));
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    return {};
  });
  ASSERT_TRUE(r.has_value());
  // Both passes build over nodes that are already stored. The second drops the first index
  // beforehand, so entries that survived the drop would spoil the counts.
  for (bool backfilled : {false, true}) {
    if (backfilled) {
      ASSERT_TRUE(fts_mod::drop_text_index(*graph_, "Doc", "body").has_value());
    }
    ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
    auto cat = store::fts_mod::postings(*graph_->store, "Doc", "body", "cat");
    ASSERT_TRUE(cat.has_value());
    ASSERT_EQ(cat->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ((*cat)[i], (store::fts_mod::Posting{ids[i], i % 3 == 0 ? 2u : 1u}));
    EXPECT_EQ(store::fts_mod::postings(*graph_->store, "Doc", "body", "dog")->size(), 1000u);
    EXPECT_EQ(stats().n, 3000u);
    EXPECT_EQ(stats().sum_dl, 5000u);
    // Every document scored: lengths read in ascending order, with gaps.
    TextSearchOptions o;
    // Above the 3000 matches, so that the limit cuts nothing off.
    o.limit = 5000;
    auto hits = search(*graph_->store, "cat dog", o);
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(hits->size(), 3000u);
    EXPECT_EQ(store::fts_mod::doc_length(*graph_->store, "Doc", "body", ids[3]).value(), 3u);
    EXPECT_EQ(store::fts_mod::doc_length(*graph_->store, "Doc", "body", ids[4]).value(), 1u);
  }
  // The top hits hold both words; ties at equal score by ascending id.
  auto top = search(*graph_->store, "cat dog", {});
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 10u);
  // The 1000 texts "cat cat dog" score alike, so the smallest ids win: positions 0, 3, 6 and so on
  // up to 27.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*top)[i].node, ids[3 * i]);
}

TEST_F(TextSearchTest, OneDocumentScoreIsExact) {
  const auto id = doc("Run, RUN; run!");
  ASSERT_TRUE(fts_mod::create_text_index(*graph_, "Doc", "body", {}).has_value());
  const auto hits = find("running");
  ASSERT_EQ(hits.size(), 1u);
  // The text is one term three times. With one document the idf is ln(1 + 0.5 / 1.5), about
  // 0.2877; the length equals the average, so the frequency part is 3 * 2.2 / (3 + 1.2), about
  // 1.5714, and the product about 0.4521. The exact comparison also pins the single-precision
  // rounding.
  EXPECT_EQ(hits[0], (TextHit{"Doc", "body", id, 0.45207196f}));
}

TEST_F(TextSearchTest, AllTermsModeKeepsDocumentsWithEveryTermAndFullIdf) {
  // The index exists before the documents here, so each of the writes below has to keep it up to
  // date.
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
  // Each of the three texts holds at least one of the two words; the one with both adds two term
  // scores and comes first.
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
