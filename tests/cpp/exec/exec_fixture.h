// The topology fixture's graph and writers (properties also as JSON text), and
// a runner that takes a query text through parse, checks, planning and
// optimisation into the row pipeline.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../graph/topology_fixture.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_pipeline.h"
#include "cypher/exec/row_tools.h"
#include "cypher/plan/plan_chain.h"
#include "cypher/semantic/check.h"
#include "cypher/syntax/parser.h"
#include "graph/read_txn.h"
#include "store/graph_store.h"
#include "value/json_read.h"
#include "value/json_write.h"

namespace kavrodb::exec::testing {

using value::JsonValue;

inline JsonValue json(std::string_view text) {
  auto v = value::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : JsonValue();
}

// One value as compact text: nodes "(id)", relationships "[id]", lists of
// relationships "[id,id]", JSON values as JSON.
inline std::string value_text(const eval::Value* v) {
  if (!v) return "unbound";
  switch (v->kind()) {
    case eval::Value::Kind::Node: return "(" + std::to_string(v->node_id()) + ")";
    case eval::Value::Kind::Edge: return "[" + std::to_string(v->edge_id()) + "]";
    case eval::Value::Kind::EdgeList: {
      std::string out = "[";
      for (std::size_t i = 0; i < v->edge_ids().size(); ++i)
        out += (i ? "," : "") + std::to_string(v->edge_ids()[i]);
      return out + "]";
    }
    case eval::Value::Kind::Json: return value::to_json(v->json());
  }
  return "?";
}

struct QueryRun {
  std::vector<std::string> rows;  // "a|b|c" per row, in result order
  std::optional<std::string> error;
};

class ExecFixture : public graph::testing::TopologyFixture {
 protected:
  using TopologyFixture::edge;
  using TopologyFixture::node;
  std::uint64_t node(std::vector<std::string> labels, std::string_view props) {
    return node(std::move(labels), json(props));
  }
  std::uint64_t edge(std::uint64_t s, std::uint64_t t, std::string type, std::string_view props) {
    return edge(s, t, std::move(type), json(props));
  }
  // A read transaction of the database's last commit.
  graph::ReadTxn read_txn() const {
    auto txn = graph::ReadTxn::begin(g());
    if (!txn) ADD_FAILURE() << txn.error().text();
    return std::move(*txn);
  }

  // The optimised plan of a read query, planned in `at` (a read transaction
  // of the last commit when null), with the fused counting operators when
  // `fused`.
  std::optional<plan::PlanOp> plan_of(std::string_view text, std::string* error,
                                      const graph::ReadTxn* at = nullptr, bool fused = false) {
    auto parsed = syntax::parser::parse(text);
    if (!parsed) {
      *error = parsed.error().to_string();
      return std::nullopt;
    }
    if (auto c = semantic::check_statement(parsed->statement); !c) {
      *error = c.error();
      return std::nullopt;
    }
    const auto* q = parsed->statement.get_if<syntax::Query>();
    if (!q) {
      *error = "not a query";
      return std::nullopt;
    }
    query_ = *q;
    std::optional<graph::ReadTxn> own;
    if (!at) at = &own.emplace(read_txn());
    auto planned = plan::build_plan(*q, at, plan::ChainOptions{!fused});
    if (!planned) {
      *error = planned.error().to_string();
      return std::nullopt;
    }
    return std::move(*planned);
  }

  // Runs `text` (in `at` when given, else in a read transaction of the last
  // commit) and renders the RETURN columns of every row.
  QueryRun run(std::string_view text, const eval::Params& params = {}, const graph::ReadTxn* at = nullptr,
               bool fused = false) {
    QueryRun out;
    std::string error;
    std::optional<graph::ReadTxn> own;
    if (!at) at = &own.emplace(read_txn());
    auto plan = plan_of(text, &error, at, fused);
    if (!plan) {
      out.error = "planning failed: " + error;
      return out;
    }
    SchemaRef schema = read::row_schema_of(*plan);
    auto rows = read::run_row_pipeline(*at, *plan, params, schema, nullptr);
    if (!rows) {
      out.error = rows.error();
      return out;
    }
    std::vector<std::string> columns;
    for (const auto& item : query_.items) columns.push_back(projection_column_name(item.expr, item.alias));
    for (const auto& row : *rows) {
      std::string line;
      for (std::size_t i = 0; i < columns.size(); ++i)
        line += (i ? "|" : "") + value_text(row.get(columns[i]));
      out.rows.push_back(std::move(line));
    }
    return out;
  }

  // Rows of `text`, failing the test on an error.
  std::vector<std::string> rows(std::string_view text, const eval::Params& params = {}) {
    QueryRun r = run(text, params);
    EXPECT_FALSE(r.error.has_value()) << text << ": " << r.error.value_or("");
    return r.rows;
  }

  syntax::Query query_;
};

using Rows = std::vector<std::string>;

}  // namespace kavrodb::exec::testing
