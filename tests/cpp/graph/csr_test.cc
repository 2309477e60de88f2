/*
 * Checks how node ids and edges are laid out as flat adjacency arrays, outgoing and incoming, and
 * how an edge's weight is chosen from its properties. The layout is tested on a small graph worked
 * out by hand and on a large generated one, for which the test builds the same arrays by a simpler
 * route. The weight rule is pinned on decoded values; the reader of stored blobs is then held to
 * it by comparison with decode followed by edge_weight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "store/props.h"
#include "topology/csr_build.h"
#include "topology_fixture.h"

namespace kavrodb::graph {

using topology::blob_weight;
using topology::edge_weight;
using topology::CsrEdge;
using topology::CsrSnapshot;
using topology::build_csr;
using topology::check_node_count;

namespace {

using testing::elements;
using value::JsonMap;
using value::JsonValue;

// Nodes 10, 20, 30, 40 (dense 0..3); 40 has no edges; 99 is not a node.
CsrSnapshot sample() {
  const std::vector<CsrEdge> edges = {
      {1, 30, 10, 7, 1.0},  // 30 -> 10
      {2, 10, 20, 7, 2.0},  // 10 -> 20
      {3, 10, 20, 8, 3.0},  // parallel 10 -> 20, other type
      {4, 20, 20, 7, 1.0},  // self-loop
      {5, 10, 99, 7, 1.0},  // dangling target
      {6, 20, 10, 7, 1.0},  // 20 -> 10
      {7, 10, 30, 7, 1.0},  // 10 -> 30
  };
  // The ids are passed out of order, so the dense order 10, 20, 30, 40 has to come from build_csr.
  return build_csr({40, 20, 10, 30}, edges);
}

// Dense indices are 32 bits and the largest value marks "no index": a store
// with more nodes than that is refused by name rather than wrapped.
TEST(CsrBuildTest, NodeCountLimit) {
  EXPECT_TRUE(check_node_count(0).has_value());
  // With 4294967295 nodes the indices run from 0 to 4294967294, which leaves the largest 32-bit
  // value free as the marker.
  EXPECT_TRUE(check_node_count(4294967295u).has_value());
  for (std::uint64_t count : {std::uint64_t{4294967296u}, std::numeric_limits<std::uint64_t>::max()}) {
    auto r = check_node_count(count);
    ASSERT_FALSE(r.has_value()) << count;
    EXPECT_EQ(r.error().text(),
              "storage: the adjacency snapshot holds at most 4294967295 nodes; the store has " +
                  std::to_string(count));
  }
}

TEST(CsrBuildTest, LaysOutBothDirections) {
  const CsrSnapshot s = sample();
  EXPECT_EQ(s.node_ids, (std::vector<std::uint64_t>{10, 20, 30, 40}));
  EXPECT_EQ(s.index_of.at(30), 2u);
  // Node i owns the positions from out_offsets[i] up to, but not including, out_offsets[i + 1]:
  // node 10 has 0 to 2, and node 40's equal bounds mean no edges. Seven edges went in and six are
  // laid out, since the one to 99 is dropped.
  EXPECT_EQ(s.out_offsets, (std::vector<std::uint64_t>{0, 3, 5, 6, 6}));
  // Outgoing runs in ascending edge id, parallel edges and loops kept.
  EXPECT_EQ(elements(s.out_edge_ids), (std::vector<std::uint64_t>{2, 3, 7, 4, 6, 1}));
  EXPECT_EQ(elements(s.out_targets), (std::vector<std::uint32_t>{1, 1, 2, 1, 0, 0}));
  EXPECT_EQ(elements(s.out_types), (std::vector<std::uint32_t>{7, 8, 7, 7, 7, 7}));
  EXPECT_EQ(elements(s.out_weights), (std::vector<double>{2, 3, 1, 1, 1, 1}));
  // Incoming runs in ascending source, then edge id, whatever the edge ids.
  EXPECT_EQ(s.in_offsets, (std::vector<std::uint64_t>{0, 2, 5, 6, 6}));
  EXPECT_EQ(elements(s.in_sources), (std::vector<std::uint32_t>{1, 2, 0, 0, 1, 0}));
  // For node 10, edge 6 comes before edge 1 because its source, 20, has the lower dense index.
  EXPECT_EQ(elements(s.in_edge_ids), (std::vector<std::uint64_t>{6, 1, 2, 3, 4, 7}));
  EXPECT_EQ(elements(s.in_types), (std::vector<std::uint32_t>{7, 7, 7, 8, 7, 7}));
}

// Enough edges for the layout to be split over threads: the result must be
// the plain per-node-list layout (outgoing runs in edge-id order, incoming
// runs by source then edge id), with parallel edges, loops and dangling ends.
TEST(CsrBuildTest, LargeInputMatchesPerNodeLists) {
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t id = 0; id < 3000; ++id) nodes.push_back(id * 3 + 1);
  std::vector<CsrEdge> edges;
  std::uint64_t state = 12345;
  const auto next = [&state] {
    return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33;
  };
  for (std::uint64_t id = 1; id <= 200000; ++id) {
    // Draws of 3000 to 3099 give ids past the last node, 8998, and so dangling ends.
    const std::uint64_t src = (next() % 3100) * 3 + 1;  // some ends are not nodes
    const std::uint64_t dst = id % 7 == 0 ? src : (next() % 3100) * 3 + 1;
    edges.push_back({id * 2, src, dst, static_cast<std::uint32_t>(next() % 5), static_cast<double>(id % 11)});
  }
  const CsrSnapshot s = build_csr(nodes, edges);

  const auto dense = [](std::uint64_t id) { return static_cast<std::uint32_t>((id - 1) / 3); };
  std::vector<std::vector<const CsrEdge*>> out(nodes.size()), in(nodes.size());
  for (const CsrEdge& e : edges) {
    if (dense(e.source) >= nodes.size() || dense(e.target) >= nodes.size()) continue;
    // The edges were generated in ascending id, so each list is already in the order wanted for
    // outgoing runs.
    out[dense(e.source)].push_back(&e);
  }
  // The loops push only the end of each run, so the comparison relies on a default snapshot whose
  // offset arrays already hold the leading 0.
  CsrSnapshot want;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const CsrEdge* e : out[i]) {
      want.out_targets.push_back(dense(e->target));
      want.out_types.push_back(e->type);
      want.out_edge_ids.push_back(e->edge_id);
      want.out_weights.push_back(e->weight);
      // Sources are visited in ascending order and their edges by id, so each incoming list comes
      // out ordered by source, then edge id, without a sort.
      in[dense(e->target)].push_back(e);
    }
    want.out_offsets.push_back(want.out_targets.size());
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const CsrEdge* e : in[i]) {
      want.in_sources.push_back(dense(e->source));
      want.in_types.push_back(e->type);
      want.in_edge_ids.push_back(e->edge_id);
    }
    want.in_offsets.push_back(want.in_sources.size());
  }
  ASSERT_GT(want.out_targets.size(), 100000u);
  EXPECT_EQ(s.node_ids, nodes);
  EXPECT_EQ(s.out_offsets, want.out_offsets);
  EXPECT_EQ(s.out_targets, want.out_targets);
  EXPECT_EQ(s.out_types, want.out_types);
  EXPECT_EQ(s.out_edge_ids, want.out_edge_ids);
  EXPECT_EQ(s.out_weights, want.out_weights);
  EXPECT_EQ(s.in_offsets, want.in_offsets);
  EXPECT_EQ(s.in_sources, want.in_sources);
  EXPECT_EQ(s.in_types, want.in_types);
  EXPECT_EQ(s.in_edge_ids, want.in_edge_ids);
}

TEST(CsrBuildTest, EmptyInputGivesEmptySnapshot) {
  const CsrSnapshot s = build_csr({}, {});
  EXPECT_EQ(s.out_offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(s.in_offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(s.edge_count(), 0u);
  EXPECT_TRUE(s.index_of.empty());
}

JsonValue props(std::vector<JsonMap::Entry> entries) {
  return JsonValue::map(JsonMap::from_entries(std::move(entries)));
}

// The first recognised key that is present decides, even when its value is not a number: weight
// "x" beside cost 5 gives 1.0, not 5. Cost 3 wins over capacity 7, distance is not recognised, and
// values that are not maps give 1.0.
TEST(CsrBuildTest, WeightRule) {
  struct Case {
    JsonValue props;
    double expected;
  };
  const Case cases[] = {
      {props({{"weight", JsonValue::from_u64(2)}}), 2.0},
      {props({{"weight", JsonValue::string("x")}, {"cost", JsonValue::from_u64(5)}}), 1.0},
      {props({{"cost", JsonValue::from_u64(3)}, {"capacity", JsonValue::from_u64(7)}}), 3.0},
      {props({{"cap", JsonValue::from_i64(-4)}}), -4.0},
      {props({{"distance", JsonValue::from_u64(9)}}), 1.0},
      {props({{"capacity", JsonValue::from_double(0.5)}}), 0.5},
      {props({{"weight", JsonValue::null()}}), 1.0},
      {props({{"weight", JsonValue::from_u64(UINT64_MAX)}}), 18446744073709551616.0},
      {JsonValue::list({}), 1.0},
      {JsonValue::null(), 1.0},
  };
  // The comparison is exact; UINT64_MAX has no exact double and rounds up to 2 to the power 64,
  // the literal in its case.
  for (const Case& c : cases) EXPECT_EQ(edge_weight(c.props), c.expected);
}

// Takes ints because values above 127, such as 0x81, would not fit a list of signed chars; zero
// bytes are kept as content.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

// The weight read from a stored blob is edge_weight of the decoded blob, or
// 1.0 when it does not decode, whatever shape the blob has.
TEST(CsrBuildTest, BlobWeightMatchesDecodedWeight) {
  std::vector<std::string> blobs;
  const JsonValue values[] = {
      props({{"weight", JsonValue::from_u64(2)}}),
      props({{"weight", JsonValue::string("x")}, {"cost", JsonValue::from_u64(5)}}),
      props({{"cost", JsonValue::from_u64(3)}, {"capacity", JsonValue::from_u64(7)}}),
      props({{"cap", JsonValue::from_i64(-4)}, {"name", JsonValue::string("caf\xc3\xa9")}}),
      props({{"cap", JsonValue::from_i64(-200)}, {"capacity", JsonValue::from_i64(-70000)}}),
      props({{"weight", JsonValue::from_i64(-5000000000LL)}}),
      props({{"weight", JsonValue::from_u64(UINT64_MAX)}}),
      props(
          {{"weight", JsonValue::from_u64(300)}, {"a", JsonValue::boolean(true)}, {"b", JsonValue::null()}}),
      props({{"weight", JsonValue::from_double(std::numeric_limits<double>::infinity())}}),
      props({{"weight", JsonValue::from_double(-0.25)}, {"z", JsonValue::string(std::string(300, 'q'))}}),
      props({{"weight", JsonValue::list({JsonValue::from_u64(1)})}, {"cost", JsonValue::from_u64(5)}}),
      props({{"cost", props({{"weight", JsonValue::from_u64(3)}})}}),
      props({{"distance", JsonValue::from_u64(9)}}),
      props({{"w\xc3\xa9ight", JsonValue::from_u64(9)}, {"cap", JsonValue::from_u64(6)}}),
      JsonValue::list({JsonValue::from_u64(1)}),
      JsonValue::from_u64(7),
  };
  for (const JsonValue& v : values) blobs.push_back(*store::props::encode(v));
  // The blobs from here on are built by hand to fix their exact bytes, damage included, rather
  // than take what encode produces.
  blobs.push_back(bytes({0x81, 0xa6, 'w', 'e', 'i', 'g', 'h', 't', 0xca, 0x3f, 0x80, 0, 0}));  // float32 1.0
  blobs.push_back(bytes({0x81, 0xa6, 'w', 'e', 'i', 'g', 'h', 't', 0xd0, 0x05}));  // signed form of 5
  blobs.push_back(bytes({0x82, 0xa3, 'c', 'a', 'p', 0x02, 0xa3, 'c', 'a', 'p', 0x03}));        // key twice
  // Here and in the next two blobs a readable cap of 2 comes before the damage, so a reader that
  // returned at the first match would give 2 where a decoder that refuses the blob leads to 1.0.
  blobs.push_back(bytes({0x82, 0xa3, 'c', 'a', 'p', 0x02, 0xa1, 0xff, 0x01}));  // bad UTF-8 key
  blobs.push_back(bytes({0x82, 0xa3, 'c', 'a', 'p', 0x02, 0xa1, 'x', 0xc1}));   // reserved marker
  blobs.push_back(bytes({0x82, 0xa3, 'c', 'a', 'p', 0x02}));                                   // ends early
  blobs.push_back(bytes({0x81, 0xa4, 'c', 'o', 's', 't', 0xcd, 0x01}));  // value cut short
  blobs.push_back(bytes({0x81, 0x01, 0x02}));                                                  // key not text
  blobs.push_back(bytes({0x81, 0xa3, 'c', 'a', 'p', 0x09, 0xc1}));  // trailing byte
  blobs.push_back(bytes({0x80}));
  blobs.push_back("");
  for (std::size_t k = 0; k < blobs.size(); ++k) {
    SCOPED_TRACE(k);
    const auto decoded = store::props::decode(blobs[k]);
    // The expected weight comes from the decoder, so both readers must treat damage and repeated
    // keys alike.
    const double want = decoded ? edge_weight(*decoded) : 1.0;
    const double got = blob_weight(blobs[k]);
    // NaN is unequal to itself, so a pair of NaN results is accepted separately.
    EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << got << " vs " << want;
  }
}

}  // namespace
}  // namespace kavrodb::graph
