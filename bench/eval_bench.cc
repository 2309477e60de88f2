// Evaluator cost per row: a filter `n.x > 1 AND n.name STARTS WITH 'a'` over
// slot rows, and group-key construction, each against hand-written C++ doing
// the same work in this process on plain structs (no engine code: the
// baseline reads the two values, copies them as a property read would, and
// tests them; or builds a key text of the three values). Property reads come
// from memory, so the figures are the evaluator's own. One thread each.
//
// Checked: the filter keeps the same rows, and the grouping keys split the
// rows into the same groups as the baseline's keys.
//
// Options: --rows=N
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_common.h"
#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"

namespace {

using namespace kavrodb;
using eval::JsonValue;
using syntax::BinOp;
using syntax::Expr;

struct Item {
  std::int64_t x;
  std::string name;
};

// Serves node properties from a vector; node id = index.
class VectorGraph : public eval::GraphReader {
 public:
  explicit VectorGraph(const std::vector<Item>& items) : items_(items) {}
  eval::Fallible<std::optional<JsonValue>> read_node_properties(eval::NodeId id) override {
    if (id >= items_.size()) return std::optional<JsonValue>();
    value::JsonMap m;
    m.insert_or_assign("name", JsonValue::string(items_[id].name));
    m.insert_or_assign("x", JsonValue::from_i64(items_[id].x));
    return std::optional<JsonValue>(JsonValue::map(std::move(m)));
  }
  eval::Fallible<std::optional<eval::StoredEdge>> read_edge(eval::EdgeId) override {
    return std::optional<eval::StoredEdge>();
  }
  eval::Fallible<std::vector<std::string>> read_node_labels(eval::NodeId) override {
    return std::vector<std::string>();
  }
  eval::Fallible<std::optional<std::string>> type_name(std::uint32_t) override {
    return std::optional<std::string>();
  }
  eval::Fallible<std::optional<JsonValue>> node_property(eval::NodeId id, std::string_view key) override {
    if (id >= items_.size()) return std::optional<JsonValue>();
    const Item& it = items_[id];
    if (key == "x") return std::optional<JsonValue>(JsonValue::from_i64(it.x));
    if (key == "name") return std::optional<JsonValue>(JsonValue::string(it.name));
    return std::optional<JsonValue>(JsonValue());
  }

 private:
  const std::vector<Item>& items_;
};

// The number of distinct keys, and whether `keys` and `other` split the rows
// alike (equal keys in one exactly where equal keys in the other).
bool same_groups(const std::vector<std::string>& keys, const std::vector<std::string>& other) {
  std::unordered_map<std::string, std::string> one_way, other_way;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (one_way.try_emplace(keys[i], other[i]).first->second != other[i]) return false;
    if (other_way.try_emplace(other[i], keys[i]).first->second != keys[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"rows"});
  const std::size_t kRows =
      static_cast<std::size_t>(std::max(1L, bench::option(argc, argv, "rows", 1'000'000)));
  std::vector<Item> items;
  items.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    items.push_back(
        {static_cast<std::int64_t>(i % 5), (i % 3 == 0 ? "alice" : "bob") + std::to_string(i % 97)});
  }
  VectorGraph graph(items);
  eval::Params params;

  auto schema = std::make_shared<eval::RowSchema>();
  schema->add_variable("n");
  std::vector<eval::Row> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    rows.emplace_back(schema);
    rows.back().set_slot(0, eval::Value::node(i));
  }

  // n.x > 1 AND n.name STARTS WITH 'a'
  Expr filter = Expr::binary(BinOp::And, Expr::binary(BinOp::Gt, Expr::property("n", "x"), Expr::integer(1)),
                             Expr::call("__starts_with__", {Expr::property("n", "name"), Expr::string("a")}));

  std::size_t kept_base = 0, kept_eval = 0;
  const bench::Timing base = bench::best_of(3, [&] {
    for (std::size_t i = 0; i < kRows; ++i) {
      // The baseline also copies the two property values per row.
      const std::int64_t x = items[i].x;
      const std::string name = items[i].name;
      if (x > 1 && name.starts_with("a")) ++kept_base;
    }
  });
  const bench::Timing evaluated = bench::best_of(3, [&] {
    for (const auto& row : rows) {
      auto r = eval::eval_in_row(graph, row, filter, params);
      if (!r) bench::fail("the filter failed to evaluate");
      if (r->is_bool() && r->as_bool()) ++kept_eval;
    }
  });
  bench::expect_equal("rows kept by the filter", kept_eval, kept_base);
  std::printf("eval_bench: %zu rows, one thread each side (answers checked)\n", kRows);
  bench::report("filter", evaluated, 1, base, 1);
  std::printf("  %-46s %.1f ns per row\n", "", evaluated.wall / kRows * 1e9);

  // Group keys of (n, n.name, n.x * 1.0): an entity, a text and a float.
  std::vector<std::vector<JsonValue>> values;
  values.reserve(kRows);
  for (const auto& it : items) {
    values.push_back({JsonValue::string(it.name), JsonValue::from_double(static_cast<double>(it.x))});
  }
  std::size_t total_base = 0, total_keys = 0;
  const auto base_key = [&](std::string& k, std::size_t i) {
    k += items[i].name;
    k += '\x1f';
    k += std::to_string(items[i].x);
  };
  const bench::Timing key_base = bench::best_of(3, [&] {
    std::string k;
    for (std::size_t i = 0; i < kRows; ++i) {
      k.clear();
      k += std::to_string(i);
      k += '\x1f';
      base_key(k, i);
      total_base += k.size();
    }
  });
  const bench::Timing key_time = bench::best_of(3, [&] {
    std::string k;
    for (std::size_t i = 0; i < kRows; ++i) {
      k.clear();
      eval::append_value_key(k, &rows[i].slot(0).value());
      k += '\x1f';
      eval::append_json_key(k, values[i][0]);
      k += '\x1f';
      eval::append_json_key(k, values[i][1]);
      total_keys += k.size();
    }
  });
  bench::report("grouping key (3 values)", key_time, 1, key_base, 1);
  std::printf("  %-46s %.1f ns per row (key bytes %zu, baseline %zu)\n", "", key_time.wall / kRows * 1e9,
              total_keys, total_base);
  // The node makes every key distinct; the two other values split the rows
  // into groups that both kinds of key must agree on.
  std::vector<std::string> keys(kRows), base_keys(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    eval::append_json_key(keys[i], values[i][0]);
    keys[i] += '\x1f';
    eval::append_json_key(keys[i], values[i][1]);
    base_key(base_keys[i], i);
  }
  if (!same_groups(keys, base_keys))
    bench::fail("answers differ: the grouping keys split the rows differently");
  return 0;
}
