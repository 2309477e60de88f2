/*
 * Checks relationship counts by source label, by target label and by whole pattern, together with
 * the cache that holds them. Small hand-built graphs pin exact numbers; the later tests commit
 * writes and compare what a reader gets with a fresh count of the same store. The state they share
 * is g().pattern_stats->stats: reading statistics fills it, and a following commit either replaces
 * it with updated counts or leaves it as it was. A test that asks which of the two happened must
 * therefore look at the cached pointer before the next statistics read can change it. The
 * parameterised suite at the end uses larger random graphs and takes its expected values from the
 * decoded node and edge records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "graph/pattern_stats.h"
#include "store/bytes.h"
#include "topology_fixture.h"
#include "value/hash_table.h"

namespace kavrodb::graph {
namespace {

class PatternStatsTest : public testing::TopologyFixture {
 protected:
  // Both names must already be known to the store. An unknown one records a failure here, and the
  // value() calls then throw instead of handing back made-up ids.
  std::pair<store::LabelId, store::RelTypeId> ids(std::string_view label, std::string_view type) {
    auto r = label_and_type_ids(*g().store, label, type);
    EXPECT_TRUE(r && *r);
    return r.value().value();
  }
  // Compares the three count maps and leaves out generation and commit, because the recounts in
  // these tests are given arbitrary generation numbers.
  void expect_equal(const store::PatternStats& a, const store::PatternStats& b) {
    EXPECT_EQ(a.by_source_label, b.by_source_label);
    EXPECT_EQ(a.by_target_label, b.by_target_label);
    EXPECT_EQ(a.by_pattern, b.by_pattern);
  }
};

TEST_F(PatternStatsTest, CountsBySourceTargetAndPattern) {
  const auto a = node({"Person"}), b = node({"Person"}), c = node({"City"});
  // An edge counts once for each label at an end: the one from multi adds to both A and B. The one
  // from plain has no source label, so it can appear under its target alone.
  const auto multi = node({"A", "B"}), plain = node();
  edge(a, b, "KNOWS");
  edge(a, c, "LIVES_IN");
  edge(b, c, "LIVES_IN");
  edge(multi, c, "Y");
  edge(plain, a, "Y");
  edge(c, c, "Y");  // self-loop
  const auto [person, knows] = ids("Person", "KNOWS");
  const auto [city, lives] = ids("City", "LIVES_IN");
  const auto [label_a, y] = ids("A", "Y");
  const auto label_b = ids("B", "Y").first;

  // The number passed in is not checked against the store; it comes back as the generation of the
  // result.
  auto s = compute_pattern_counts(*g().store, 42);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->generation, 42u);
  using Pattern = PatternKey;
  // Six edges give five patterns with a total of six: plain -> a contributes none, multi -> c
  // contributes two, and the other four contribute one each.
  const value::HashMap<Pattern, std::uint64_t> patterns = {
      {{person, knows, person}, 1}, {{person, lives, city}, 2}, {{label_a, y, city}, 1},
      {{label_b, y, city}, 1},      {{city, y, city}, 1},
  };
  EXPECT_EQ(s->by_pattern, patterns);
  const value::HashMap<std::pair<store::LabelId, store::RelTypeId>, std::uint64_t> sources = {
      {{person, knows}, 1}, {{person, lives}, 2}, {{label_a, y}, 1}, {{label_b, y}, 1}, {{city, y}, 1}};
  EXPECT_EQ(s->by_source_label, sources);
  // {city, y} is 2 from multi -> c and the self-loop. {person, y} is the edge from plain, which
  // has no counterpart in the source or pattern maps.
  const value::HashMap<std::pair<store::LabelId, store::RelTypeId>, std::uint64_t> targets = {
      {{person, knows}, 1}, {{city, lives}, 2}, {{city, y}, 2}, {{person, y}, 1}};
  EXPECT_EQ(s->by_target_label, targets);

  // Two LIVES_IN edges against a last argument of 2 give 1.0. The reversed pattern below has no
  // edges and gives an empty optional, not 0.
  auto ratio = pattern_count(g(), {person, lives, city}, 2);
  ASSERT_TRUE(ratio);
  EXPECT_EQ(*ratio, 1.0);
  auto none = pattern_count(g(), {city, lives, person}, 2);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(PatternStatsTest, UnknownNamesAndUnlabelledGraphGiveNone) {
  const auto a = node(), b = node();
  edge(a, b, "R");
  // Makes L a known label, so that the lookup below comes back empty because of the type alone.
  // That outcome is a success without a value, not an error.
  node({"L"});
  auto unknown_type = label_and_type_ids(*g().store, "L", "NOPE");
  ASSERT_TRUE(unknown_type);
  EXPECT_FALSE(unknown_type->has_value());
  auto s = compute_pattern_counts(*g().store, 1);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->by_pattern.empty());
  EXPECT_TRUE(s->by_source_label.empty());
}

TEST_F(PatternStatsTest, CachedPerGenerationAndEqualToRecountAfterWrites) {
  const auto a = node({"P"}), b = node({"P"});
  edge(a, b, "R");
  auto first = current_pattern_stats(g());
  ASSERT_TRUE(first);
  auto again = current_pattern_stats(g());
  ASSERT_TRUE(again);
  // Compares the pointers, not the counts: a second computation would give equal numbers in a
  // different object.
  EXPECT_EQ(*first, *again);  // one computation per generation
  EXPECT_EQ((*first)->generation, topo().generation.load());

  // A label change touches no edge but still raises the generation.
  auto labelled = write_transaction(g(), [&](WriteTxn& w) { return w.add_label(b, "Q"); });
  ASSERT_TRUE(labelled);
  edge(b, a, "R");
  auto after = current_pattern_stats(g());
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *first);
  EXPECT_EQ((*after)->generation, topo().generation.load());
  auto recount = compute_pattern_counts(*g().store, 0);
  ASSERT_TRUE(recount);
  expect_equal(**after, *recount);
  const auto [p, r] = ids("P", "R");
  const auto q = ids("Q", "R").first;
  // With b labelled P and Q, a -> b counts as P-P and P-Q, while b -> a counts as P-P and Q-P.
  // That makes P-P 2 and the mixed patterns 1 each.
  EXPECT_EQ((*after)->by_pattern.at({p, r, q}), 1u);
  EXPECT_EQ((*after)->by_pattern.at({q, r, p}), 1u);
  EXPECT_EQ((*after)->by_pattern.at({p, r, p}), 2u);
}

TEST_F(PatternStatsTest, FailedRecomputationKeepsTheCache) {
  const auto a = node({"P"});
  edge(a, a, "R");
  auto first = current_pattern_stats(g());
  ASSERT_TRUE(first);
  {
    // A label index key of the wrong length.
    auto txn = g().store->write_txn();
    ASSERT_TRUE(txn);
    // The explicit length is needed because the literal begins with a zero byte; without it the
    // string would end before its first character.
    ASSERT_TRUE(g().store->label_idx.put(*txn, std::string("\x00\x00\x00\x09\x00", 5), ""));
    ASSERT_TRUE(txn->commit());
  }
  // This commit makes the cached statistics out of date. The direct put above already separated
  // them from the latest commit, so they cannot be carried forward and the next read has to count,
  // which is where it meets the bad key.
  node();
  auto failed = current_pattern_stats(g());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "storage: label index key is not 12 bytes");
  EXPECT_EQ(g().pattern_stats->stats, *first);
}

// Each write commits after the statistics of the commit before it were read;
// the cache then holds the counts a fresh count of the new commit makes,
// carried forward without a count where the write is one the commit follows.
TEST_F(PatternStatsTest, FollowedAcrossCommitsEqualToRecount) {
  const auto a = node({"P"}), b = node({"P", "Q"}), c = node({"C"});
  const auto ab = edge(a, b, "R");
  edge(b, c, "S");
  std::uint64_t made = 0;  // a node made by one step, used by later ones
  std::uint64_t kept = 0;  // an edge made by one step, removed by a later one
  // One write and whether its commit is expected to carry the cached statistics forward by itself.
  // The description names the step in failure messages.
  struct Step {
    const char* what;
    std::function<std::expected<void, store::GraphError>(WriteTxn&)> write;
    bool followed;
  };
  // Drops the id or other value of a successful result and keeps the error, so that writes with
  // different result types fit the one signature in Step.
  auto done = [](auto r) -> std::expected<void, store::GraphError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The order matters: made and kept are filled in by the second step when it runs, and later
  // steps read them through the captured references. The node behind made is deleted last.
  const std::vector<Step> steps = {
      {"edge between labelled nodes",
       [&](WriteTxn& w) { return done(w.create_edge(a, c, "R", testing::object())); }, true},
      {"new node with an edge in one write",
       [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
         // The node's labels are not committed yet when its edges are made, so following this
         // write needs labels from the same transaction. The edge to b, labelled P and Q, adds
         // four R patterns, and the self-loop adds four T patterns over C and N.
         auto n = w.create_node(std::vector<std::string>{"C", "N"}, testing::object());
         if (!n) return std::unexpected(n.error());
         made = *n;
         auto e = w.create_edge(made, b, "R", testing::object());
         if (!e) return std::unexpected(e.error());
         kept = *e;
         return done(w.create_edge(made, made, "T", testing::object()));
       },
       true},
      {"edge made and removed in one write",
       [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
         // Adding and removing must cancel out: C-R-P stands at 1 from the step before and has to
         // be 1 again after this commit.
         auto e = w.create_edge(c, a, "R", testing::object());
         if (!e) return std::unexpected(e.error());
         return done(w.delete_edge(*e));
       },
       true},
      {"edge removed", [&](WriteTxn& w) { return done(w.delete_edge(ab)); }, true},
      {"last edge of a pattern removed", [&](WriteTxn& w) { return done(w.delete_edge(kept)); }, true},
      {"node without edges",
       [&](WriteTxn& w) { return done(w.create_node(std::vector<std::string>{"P"}, testing::object())); },
       true},
      {"property change",
       [&](WriteTxn& w) {
         return w.set_node_properties(a, testing::object({{"x", value::JsonValue::from_u64(1)}}));
       },
       true},
      {"label added", [&](WriteTxn& w) { return w.add_label(a, "Q"); }, false},
      {"label removed", [&](WriteTxn& w) { return w.remove_label(b, "P"); }, false},
      {"edge after a recount", [&](WriteTxn& w) { return done(w.create_edge(b, a, "S", testing::object())); },
       true},
      {"node deleted with its edges", [&](WriteTxn& w) { return w.delete_node(made); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    {
      // Brings the cache to the current commit before the write, which is the condition for
      // following it. The scope ends this read transaction before the write starts.
      auto read = ReadTxn::begin(g());
      ASSERT_TRUE(read);
      ASSERT_TRUE(pattern_stats_at(*read));
    }
    const auto before = g().pattern_stats->stats;
    auto r = write_transaction(g(), step.write);
    ASSERT_TRUE(r) << r.error().text();
    auto read = ReadTxn::begin(g());
    ASSERT_TRUE(read);
    // Taken before pattern_stats_at, which may count and replace the cache; afterwards a followed
    // commit could not be told from a recount.
    const auto cached = g().pattern_stats->stats;
    // Followed means a new object that also carries the commit this reader sees. A step that is
    // not followed must fail at least one of the two conditions.
    EXPECT_EQ(cached != before && cached->commit == read->commit(), step.followed);
    auto now = pattern_stats_at(*read);
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)->commit, read->commit());
    auto recount = compute_pattern_counts(*g().store, 0);
    ASSERT_TRUE(recount);
    // The maps must match entry for entry, so a pattern whose last edge is gone has to disappear.
    // An entry left at 0 would differ from the recount, which has none.
    expect_equal(**now, *recount);
  }
}

// A write that begins while the cache holds an older commit's statistics
// (here after a commit outside the protocol) leaves them alone; the next
// plan counts afresh.
TEST_F(PatternStatsTest, NotFollowedFromAnOlderCommit) {
  const auto a = node({"P"});
  const auto e = edge(a, a, "S");
  {
    auto read = ReadTxn::begin(g());
    ASSERT_TRUE(read && pattern_stats_at(*read));
  }
  // Writes the same bytes back: the counts do not change, but the cached statistics now belong to
  // an older commit.
  put_edge_bytes(e, edge_bytes(e));
  const auto before = g().pattern_stats->stats;
  edge(a, a, "R");
  EXPECT_EQ(g().pattern_stats->stats, before);
  auto read = ReadTxn::begin(g());
  ASSERT_TRUE(read);
  auto now = pattern_stats_at(*read);
  ASSERT_TRUE(now);
  auto recount = compute_pattern_counts(*g().store, 0);
  ASSERT_TRUE(recount);
  expect_equal(**now, *recount);
  // The self-loops of type S and R, P-S-P and P-R-P. Statistics still lacking the second edge
  // would have one pattern.
  EXPECT_EQ((*now)->by_pattern.size(), 2u);
}

// The statistics counted the plain way: the labels of every node record, then
// every edge record with the labels of its two ends.
store::PatternStats count_from_records(const store::GraphStore& store) {
  store::PatternStats out;
  auto txn = store.read_txn();
  EXPECT_TRUE(txn);
  value::HashMap<std::uint64_t, std::vector<store::LabelId>> labels;
  auto nodes = store.nodes.cursor(*txn);
  for (auto at = nodes->first(); at.value(); at = nodes->next())
    labels[store::read_be64(nodes->key().data())] = store::NodeRecord::decode(nodes->value()).value().labels;
  auto edges = store.edges.cursor(*txn);
  for (auto at = edges->first(); at.value(); at = edges->next()) {
    const auto e = store::EdgeRecord::decode(edges->value()).value();
    const auto& from = labels[e.src];
    const auto& to = labels[e.dst];
    // The source and target counts are independent of each other: an edge from a labelled node to
    // an unlabelled one still adds to the source map, while the pattern loop runs zero times.
    for (const auto l : from) ++out.by_source_label[{l, e.edge_type}];
    for (const auto m : to) ++out.by_target_label[{m, e.edge_type}];
    for (const auto l : from)
      for (const auto m : to) ++out.by_pattern[{l, e.edge_type, m}];
  }
  return out;
}

struct Shape {
  const char* what;
  int nodes;
  int labelled_every;  // every k-th node carries labels, the others none
  // 0 means no node gets labels and 1 means each node does. 6000 nodes at 500 start with 12
  // labelled ones.
  int edges;
  // These come on top of edges: the hub shape makes 1500 from the first node and then 500 with
  // random ends.
  int hub_edges;  // outgoing relationships of the first node, over several pages
};

class PatternStatsShapes : public PatternStatsTest, public ::testing::WithParamInterface<Shape> {};

// A random graph written through the commit protocol, labels given in any
// order, then changed and removed, relationships and nodes deleted: every
// statistic equals the plain count of the records.
TEST_P(PatternStatsShapes, EqualToAPlainCountOfTheRecords) {
  const Shape& shape = GetParam();
  const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
  const std::vector<std::string> types = {"R", "S", "T"};
  // The fixed seed makes the generator repeat its sequence on each run, so a failing shape can be
  // run again.
  std::mt19937 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::uint64_t> ids, labelled;
  auto made = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
    for (int i = 0; i < shape.nodes; ++i) {
      std::vector<std::string> labels;
      // Testing for 0 first avoids a remainder by zero. The one to three names are drawn
      // independently, so a list may be unsorted and may name a label twice.
      if (shape.labelled_every != 0 && i % shape.labelled_every == 0)
        for (std::size_t k = 1 + pick(3); k > 0; --k) labels.push_back(names[pick(names.size())]);
      auto id = w.create_node(labels, testing::object());
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
      if (!labels.empty()) labelled.push_back(*id);
    }
    return {};
  });
  ASSERT_TRUE(made) << made.error().text();
  std::vector<std::uint64_t> edge_ids;
  auto linked = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
    // Ends among the labelled nodes half of the time, so that sparse labels
    // still meet.
    auto end = [&] {
      // With 12 labelled nodes among 6000, uniform choice would join two of them about 0.01 times
      // in 3000 edges. Choosing from labelled half of the time joins them in at least a quarter,
      // about 750.
      return pick(2) == 0 && !labelled.empty() ? labelled[pick(labelled.size())] : ids[pick(ids.size())];
    };
    for (int i = 0; i < shape.edges + shape.hub_edges; ++i) {
      const std::uint64_t from = i < shape.hub_edges ? ids[0] : end();
      // The order in which the arguments draw from rng is up to the compiler, so the exact graph
      // may vary; the expected values are counted from what was stored.
      auto id = w.create_edge(from, end(), types[pick(types.size())], testing::object());
      if (!id) return std::unexpected(id.error());
      edge_ids.push_back(*id);
    }
    return {};
  });
  ASSERT_TRUE(linked) << linked.error().text();
  auto changed = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
    for (int i = 0; shape.labelled_every != 0 && i < 20; ++i) {
      if (auto r = w.add_label(ids[pick(ids.size())], names[pick(names.size())]); !r) return r;
      if (auto r = w.remove_label(ids[pick(ids.size())], names[pick(names.size())]); !r) return r;
    }
    // Ids are drawn with replacement and may repeat. An error from any of these calls ends the
    // write and fails the assertion after it.
    for (int i = 0; i < 20; ++i)
      if (auto r = w.delete_edge(edge_ids[pick(edge_ids.size())]); !r) return std::unexpected(r.error());
    // The index starts at 1, so the hub and its many relationships survive.
    for (int i = 0; i < 5; ++i)
      if (auto r = w.delete_node(ids[1 + pick(ids.size() - 1)]); !r) return r;
    return {};
  });
  ASSERT_TRUE(changed) << changed.error().text();
  const store::PatternStats expected = count_from_records(*g().store);
  // Guards against comparing nothing with nothing: the shapes with labels must really produce
  // patterns, and the one without must produce none.
  EXPECT_EQ(expected.by_pattern.empty(), shape.labelled_every == 0);
  auto counted = compute_pattern_counts(*g().store, 5);
  ASSERT_TRUE(counted) << counted.error().text();
  expect_equal(*counted, expected);
  auto read = ReadTxn::begin(g());
  ASSERT_TRUE(read);
  auto at = pattern_stats_at(*read);
  ASSERT_TRUE(at) << at.error().text();
  expect_equal(**at, expected);
}

// The last argument turns what into the test name, so it must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Graphs, PatternStatsShapes,
                         ::testing::Values(Shape{"labels_on_most_nodes", 300, 1, 2000, 0},
                                           Shape{"a_hub_with_many_relationships", 200, 1, 500, 1500},
                                           Shape{"few_labelled_among_many_nodes", 6000, 500, 3000, 0},
                                           Shape{"no_labels", 100, 0, 300, 0}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.what; });

}  // namespace
}  // namespace kavrodb::graph
