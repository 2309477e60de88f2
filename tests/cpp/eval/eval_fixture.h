// Test helpers: an in-memory graph behind GraphReader, and short builders of
// expression trees.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cypher/eval/evaluator.h"
#include "cypher/eval/graph_reader.h"
#include "cypher/eval/render.h"
#include "value/json_read.h"

namespace kavrodb::eval::testing {

using syntax::BinOp;
using syntax::Expr;

// JSON text to value (test input only; aborts the test on bad text).
inline JsonValue J(std::string_view text) {
  auto v = value::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : JsonValue();
}

class MemoryGraph : public GraphReader {
 public:
  struct Node {
    std::vector<std::string> labels;
    JsonValue props;
  };
  struct Edge {
    NodeId src, dst;
    std::uint32_t type;
    JsonValue props;
  };
  std::map<NodeId, Node> nodes;
  std::map<EdgeId, Edge> edges;
  std::map<std::uint32_t, std::string> types;
  int node_reads = 0;
  int label_reads = 0;

  Fallible<std::optional<JsonValue>> read_node_properties(NodeId id) override {
    ++node_reads;
    auto it = nodes.find(id);
    if (it == nodes.end()) return std::optional<JsonValue>();
    return std::optional<JsonValue>(it->second.props);
  }
  Fallible<std::optional<StoredEdge>> read_edge(EdgeId id) override {
    auto it = edges.find(id);
    if (it == edges.end()) return std::optional<StoredEdge>();
    return std::optional<StoredEdge>(
        StoredEdge{it->second.src, it->second.dst, it->second.type, it->second.props, {}});
  }
  Fallible<std::vector<std::string>> read_node_labels(NodeId id) override {
    ++label_reads;
    auto it = nodes.find(id);
    if (it == nodes.end()) return std::vector<std::string>();
    return it->second.labels;
  }
  Fallible<std::optional<std::string>> type_name(std::uint32_t t) override {
    auto it = types.find(t);
    if (it == types.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
};

inline Expr lit(std::int64_t v) { return Expr::integer(v); }
inline Expr litf(double v) { return Expr::literal(syntax::Literal::float_(v)); }
inline Expr str(std::string s) { return Expr::string(std::move(s)); }
inline Expr litb(bool b) { return Expr::literal(syntax::Literal::boolean(b)); }
inline Expr null_() { return Expr::null(); }
inline Expr var(std::string n) { return Expr::variable(std::move(n)); }
inline Expr prop(std::string v, std::string k) { return Expr::property(std::move(v), std::move(k)); }
inline Expr param(std::string n) { return Expr::Param{std::move(n)}; }
inline Expr call(std::string name, std::vector<Expr> args = {}) {
  return Expr::call(std::move(name), std::move(args));
}
inline Expr bin(BinOp op, Expr l, Expr r) { return Expr::binary(op, std::move(l), std::move(r)); }
inline Expr list(std::vector<Expr> items) { return call("__list__", std::move(items)); }
// A value as an expression: a parameter bound in the fixture's params.
struct Fixture : ::testing::Test {
  MemoryGraph graph;
  Bindings bindings;
  Params params;

  // Evaluates over the bindings; a value given as JSON text is bound to $name.
  EvalResult run(const Expr& e) { return eval_in_bindings(graph, bindings, e, params); }
  Expr val(std::string_view json) {
    std::string name = "v" + std::to_string(params.size());
    params.insert_or_assign(name, J(json));
    return param(name);
  }
  Expr val(JsonValue v) {
    std::string name = "v" + std::to_string(params.size());
    params.insert_or_assign(name, std::move(v));
    return param(name);
  }
  // Evaluates and renders the result as compact JSON (Cypher float layout),
  // or "ERR:" + the error text.
  std::string show(const Expr& e) {
    auto r = run(e);
    if (!r) return "ERR:" + r.error();
    return message_json(*r);
  }
};

}  // namespace kavrodb::eval::testing
