// Read statements racing writers, for thousands of rounds. The writers keep
// invariants that hold in every committed state (members have both of their
// relationships or none, and say which in a property written in the same
// commit; coloured nodes carry at least one colour; a link names its ends);
// each statement checks them on its answer (a procedure's rows included), so
// an answer
// mixed from two states, or a read failing because a writer removed
// something meanwhile, fails the test. Once more with the background
// topology rebuild running beside them.
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "../exec/exec_fixture.h"
#include "cypher/query/query_entry.h"
#include "graph/rebuild.h"

namespace kavrodb::query {
namespace {

using exec::testing::json;
using graph::WriteTxn;
using value::JsonValue;

constexpr int kAnchors = 8;
constexpr int kColoured = 40;
constexpr int kReaders = 4;
// Under the sanitizers every statement costs many times more; fewer rounds
// still interleave readers with writers and rebuilds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRoundsPerReader = 60;
#else
constexpr int kRoundsPerReader = 1000;
#endif
// Commits of 400 nodes each, bounded so that the graph stays small.
constexpr int kFillerBatches = 40;

std::int64_t int_of(const JsonValue& v) {
  return v.is_integer() ? static_cast<std::int64_t>(v.to_double()) : -1;
}

class ConcurrentReadsTest : public exec::testing::ExecFixture, public ::testing::WithParamInterface<bool> {
 protected:
  template <class F>
  auto write(F&& change) {
    return graph::write_transaction(g(), [&](WriteTxn& w) { return change(w); });
  }
  // A member node {i: k, e: 0}; its two relationships come in one later
  // commit, which also sets its `e` to 2.
  std::optional<std::uint64_t> add_member(std::int64_t k) {
    const std::vector<std::string> labels{"P", "M"};
    const std::string i = std::to_string(k);
    auto m = write([&](WriteTxn& w) { return w.create_node(labels, json("{\"i\":" + i + ",\"e\":0}")); });
    if (!m) return std::nullopt;
    auto edges = write([&](WriteTxn& w) -> std::expected<void, store::GraphError> {
      if (auto p = w.set_node_properties(*m, json("{\"i\":" + i + ",\"e\":2}")); !p) return p;
      for (int d : {0, 3}) {
        auto e =
            w.create_edge(*m, anchors_[(k + d) % kAnchors], "HAS", json("{\"k\":" + std::to_string(k) + "}"));
        if (!e) return std::unexpected(e.error());
      }
      return {};
    });
    if (!edges) return std::nullopt;
    return *m;
  }

  // The first failed check of one statement, or none.
  std::optional<std::string> check(int which) {
    const auto run = [&](const char* text) -> std::expected<QueryResult, std::string> {
      auto r = execute_cypher(g(), text, {});
      if (!r) return std::unexpected(std::string(text) + ": " + r.error().message);
      return std::move(*r);
    };
    const auto fail = [](const char* what, const QueryResult& r) {
      std::string out = what;
      for (const auto& rec : r.records) out += " " + value::to_json(JsonValue::list(rec));
      return std::optional<std::string>(out.substr(0, 300));
    };
    switch (which) {
      case 0: {
        auto r = run("MATCH (p:P) RETURN p.i ORDER BY p.i DESC LIMIT 3");
        if (!r) return r.error();
        if (r->records.size() != 3 || int_of(r->records[0][0]) < int_of(r->records[1][0]) ||
            int_of(r->records[1][0]) < int_of(r->records[2][0]))
          return fail("order limit", *r);
        return std::nullopt;
      }
      case 1: {
        auto r = run("MATCH (m:M)-[r:HAS]->(a:A) RETURN m.i, m.e, count(r)");
        if (!r) return r.error();
        for (const auto& rec : r->records)
          if (int_of(rec[1]) != 2 || int_of(rec[2]) != 2) return fail("pairs", *r);
        return std::nullopt;
      }
      case 2: {
        auto r = run("MATCH (m:M) OPTIONAL MATCH (m)-[r:HAS]->(a) RETURN m.i, m.e, count(r)");
        if (!r) return r.error();
        for (const auto& rec : r->records)
          if (int_of(rec[2]) != int_of(rec[1])) return fail("optional pairs", *r);
        return std::nullopt;
      }
      case 3: {
        auto r = run("MATCH p = (m:M)-[r:HAS]->(a:A) RETURN m.i, r.k, p");
        if (!r) return r.error();
        std::map<std::int64_t, int> per_member;
        for (const auto& rec : r->records) {
          ++per_member[int_of(rec[0])];
          if (int_of(rec[0]) != int_of(rec[1]) || !rec[2].is_map()) return fail("path", *r);
        }
        for (const auto& [m, n] : per_member)
          if (n != 2) return fail("paths per member", *r);
        return std::nullopt;
      }
      case 4: {
        for (const char* text :
             {"MATCH (m:M)-[r:HAS]->(a:A) RETURN count(*)", "MATCH ()-[r:HAS]->() RETURN count(r)"}) {
          auto r = run(text);
          if (!r) return r.error();
          if (r->records.size() != 1 || int_of(r->records[0][0]) % 2 != 0) return fail(text, *r);
        }
        return std::nullopt;
      }
      case 5: {
        auto none = run("MATCH (n:N) WHERE NOT n:Red AND NOT n:Blue RETURN count(n)");
        if (!none) return none.error();
        if (none->records.size() != 1 || int_of(none->records[0][0]) != 0) return fail("colourless", *none);
        auto r = run("MATCH (r:Red) WITH count(r) AS c OPTIONAL MATCH (b:Blue) RETURN c, count(b)");
        if (!r) return r.error();
        const std::int64_t total =
            r->records.size() == 1 ? int_of(r->records[0][0]) + int_of(r->records[0][1]) : -1;
        if (total != kColoured && total != kColoured + 1) return fail("colours", *r);
        return std::nullopt;
      }
      case 7: {
        // The procedure runs in the statement's read transaction: the degrees
        // it yields are of the commit the MATCH reads.
        auto r = run(
            "CALL kavrodb.degree({direction: 'OUT'}) YIELD nodeId, score "
            "MATCH (m:M) WHERE id(m) = nodeId RETURN m.e, score");
        if (!r) return r.error();
        if (r->records.empty()) return fail("procedure rows", *r);
        for (const auto& rec : r->records)
          if (int_of(rec[0]) != int_of(rec[1])) return fail("procedure degrees", *r);
        return std::nullopt;
      }
      default: {
        auto r = run("MATCH (a:N)-[l:LINK]->(b:N) RETURN l.s, a.n, l.d, b.n");
        if (!r) return r.error();
        for (const auto& rec : r->records)
          if (int_of(rec[0]) != int_of(rec[1]) || int_of(rec[2]) != int_of(rec[3])) return fail("links", *r);
        return std::nullopt;
      }
    }
  }

  std::vector<std::uint64_t> anchors_, coloured_;
};

TEST_P(ConcurrentReadsTest, EveryAnswerIsOfOneCommittedState) {
  const bool with_rebuilds = GetParam();
  for (int j = 0; j < kAnchors; ++j) anchors_.push_back(node({"A"}));
  for (int j = 0; j < kColoured; ++j)
    coloured_.push_back(node({"N", "Red"}, "{\"n\":" + std::to_string(j) + "}"));
  std::vector<std::uint64_t> members;
  for (int k = 0; k < 80; ++k) members.push_back(*add_member(k));
  const std::uint64_t rebuilds_before = graph::background_rebuilds_started();

  std::atomic<bool> done{false};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  const auto failed = [&](std::string what) {
    std::lock_guard g(failures_lock);
    if (failures.size() < 10) failures.push_back(std::move(what));
  };
  std::vector<std::thread> writers;
  writers.emplace_back([&] {  // members come and go with both relationships
    std::mt19937 rng(1);
    for (std::int64_t k = 1000; !done; ++k) {
      auto m = add_member(k);
      if (!m) failed("member writer");
      else members.push_back(*m);
      if (members.empty()) continue;
      const std::size_t victim = rng() % members.size();
      if (!write([&](WriteTxn& w) { return w.delete_node(members[victim]); })) failed("member delete");
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(victim));
    }
  });
  writers.emplace_back([&] {  // the new colour first, then the old one goes
    std::mt19937 rng(2);
    std::vector<bool> blue(kColoured, false);
    while (!done) {
      const std::size_t n = rng() % kColoured;
      const char* now = blue[n] ? "Blue" : "Red";
      const char* next = blue[n] ? "Red" : "Blue";
      if (!write([&](WriteTxn& w) { return w.add_label(coloured_[n], next); }) ||
          !write([&](WriteTxn& w) { return w.remove_label(coloured_[n], now); }))
        failed("colour writer");
      blue[n] = !blue[n];
    }
  });
  writers.emplace_back([&] {  // links whose properties name their ends
    std::mt19937 rng(3);
    std::vector<std::uint64_t> links;
    while (!done) {
      if (links.size() < 30 || rng() % 2) {
        const int a = static_cast<int>(rng() % kColoured), b = static_cast<int>(rng() % kColoured);
        auto e = write([&](WriteTxn& w) {
          return w.create_edge(coloured_[a], coloured_[b], "LINK",
                               json("{\"s\":" + std::to_string(a) + ",\"d\":" + std::to_string(b) + "}"));
        });
        if (!e) failed("link writer");
        else links.push_back(*e);
      } else {
        const std::size_t victim = rng() % links.size();
        if (!write([&](WriteTxn& w) { return w.delete_edge(links[victim]); })) failed("link delete");
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(victim));
      }
    }
  });
  if (with_rebuilds) {
    writers.emplace_back([&] {  // large commits, so the background rebuild keeps starting
      for (int batch = 0; batch < kFillerBatches && !done; ++batch) {
        const std::vector<std::string> labels{"F"};
        auto r = write([&](WriteTxn& w) -> std::expected<void, store::GraphError> {
          for (int i = 0; i < 400; ++i) {
            if (auto n = w.create_node(labels, json("{}")); !n) return std::unexpected(n.error());
          }
          return {};
        });
        if (!r) failed("filler writer");
      }
    });
  }

  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      for (int round = 0; round < kRoundsPerReader; ++round) {
        if (auto f = check(static_cast<int>(rng() % 8))) failed(*f);
      }
    });
  }
  for (auto& r : readers) r.join();
  done = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  if (with_rebuilds) {
    EXPECT_GT(graph::background_rebuilds_started(), rebuilds_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentReadsTest, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "WithBackgroundRebuilds" : "WritersOnly";
});

}  // namespace
}  // namespace kavrodb::query
