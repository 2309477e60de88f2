// Evaluator cost per row: a filter `n.x > 1 AND n.name STARTS WITH 'a'` over
// slot rows, and group-key construction, each reported per million rows and
// as a ratio against hand-written C++ doing the same work in this process.
// Property reads come from memory, so the numbers are the evaluator's own.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* what, double s, double base, std::size_t rows) {
  double per_million = s / static_cast<double>(rows) * 1e6 * 1e3;
  std::printf("%-28s %8.1f ms per million rows  %6.1f ns/row  %6.1fx hand-written\n", what, per_million,
              s / static_cast<double>(rows) * 1e9, s / base);
}

}  // namespace

int main() {
  constexpr std::size_t kRows = 1'000'000;
  std::vector<Item> items;
  items.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    items.push_back({static_cast<std::int64_t>(i % 5), (i % 3 == 0 ? "alice" : "bob") + std::to_string(i % 97)});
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
  double base = seconds([&] {
    for (std::size_t i = 0; i < kRows; ++i) {
      // The baseline also materialises the two property values per row.
      JsonValue x = JsonValue::from_i64(items[i].x);
      JsonValue name = JsonValue::string(items[i].name);
      if (x.as_u64() > 1 && name.as_string().starts_with("a")) ++kept_base;
    }
  });
  double evaluated = seconds([&] {
    for (const auto& row : rows) {
      auto r = eval::eval_in_row(graph, row, filter, params);
      if (r && r->is_bool() && r->as_bool()) ++kept_eval;
    }
  });
  if (kept_base != kept_eval) {
    std::fprintf(stderr, "filter mismatch: %zu vs %zu\n", kept_base, kept_eval);
    return 1;
  }
  report("filter", evaluated, base, kRows);

  // Group keys of (n, n.name, n.x * 1.0): an entity, a text and a float.
  std::vector<std::vector<JsonValue>> values;
  values.reserve(kRows);
  for (const auto& it : items) {
    values.push_back({JsonValue::string(it.name), JsonValue::from_double(static_cast<double>(it.x))});
  }
  std::size_t total_base = 0, total_keys = 0;
  double key_base = seconds([&] {
    std::string k;
    for (std::size_t i = 0; i < kRows; ++i) {
      k.clear();
      k += std::to_string(i);
      k += '\x1f';
      k += values[i][0].as_string();
      k += '\x1f';
      k += std::to_string(static_cast<std::int64_t>(values[i][1].as_float()));
      total_base += k.size();
    }
  });
  double key_time = seconds([&] {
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
  report("grouping key (3 values)", key_time, key_base, kRows);
  std::printf("(checksums %zu %zu)\n", total_base, total_keys);
  return 0;
}
