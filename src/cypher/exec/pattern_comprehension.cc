// Pattern comprehensions: the matches of a pattern from the node bound to its
// first variable, expanded hop by hop with the expansion operator's routine.
#include <limits>
#include <string>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/store_reader.h"
#include "cypher/syntax/hidden_names.h"
#include "store/label_lists.h"
#include "value/tagged_map.h"

namespace kavrodb::exec {

namespace {

using eval::JsonValue;

// The rows whose `variable` is a node carrying every label and whose stored
// properties equal the pattern's values exactly (a null value matches a
// missing property).
ExecResult<std::vector<Row>> filter_node_pattern(eval::GraphReader& reader, std::vector<Row> rows,
                                                 const std::string& variable,
                                                 const std::vector<std::string>& labels,
                                                 const std::optional<syntax::PropertyMap>& properties,
                                                 const eval::Params& params) {
  // A pattern node without labels or properties lets the rows through untouched, without even
  // checking that the variable holds a node.
  if (labels.empty() && (!properties || properties->empty())) return rows;
  std::vector<Row> kept;
  for (auto& row : rows) {
    const eval::Value* v = row.get(variable);
    if (v == nullptr || !v->is_node()) continue;
    const eval::NodeId id = v->node_id();
    if (!labels.empty()) {
      auto have = reader.read_node_labels(id);
      if (!have) return std::unexpected(std::move(have.error()));
      if (!store::node::carries_all(*have, labels)) continue;
    }
    if (properties && !properties->empty()) {
      auto props = reader.read_node_properties(id);
      if (!props) return std::unexpected(std::move(props.error()));
      // A node that cannot be found is an error here, not a row that fails to match.
      if (!*props) return std::unexpected("node not found: " + std::to_string(id));
      bool pass = true;
      for (const auto& [name, expr] : *properties) {
        // The wanted value is evaluated for each row, so it may refer to names bound in that row.
        auto want = eval::eval_in_row(reader, row, expr, params);
        if (!want) return std::unexpected(std::move(want.error()));
        const JsonValue* have = (*props)->is_map() ? (*props)->as_map().find(name) : nullptr;
        // Properties that are not a map leave have null, so they count as lacking every name and
        // match only a wanted null.
        if (!(have ? *have == *want : want->is_null())) {
          pass = false;
          break;
        }
      }
      if (!pass) continue;
    }
    kept.push_back(std::move(row));
  }
  return kept;
}

// Whether every relationship bound to `variable` carries the expected values
// (Cypher equality: null never matches).
ExecResult<bool> relationship_matches(eval::GraphReader& reader, const Row& row, const std::string& variable,
                                      const syntax::PropertyMap& properties, const eval::Params& params) {
  // The expected values depend on the row and not on the single relationship, so they are
  // evaluated once, ahead of the loop. An error in one therefore surfaces even if the variable
  // binds no relationship.
  std::vector<std::pair<std::string, JsonValue>> expected;
  for (const auto& [name, expr] : properties) {
    auto v = eval::eval_in_row(reader, row, expr, params);
    if (!v) return std::unexpected(std::move(v.error()));
    expected.emplace_back(name, std::move(*v));
  }
  const eval::Value* v = row.get(variable);
  std::vector<eval::EdgeId> ids;
  // A variable-length hop can bind a list of relationships and a plain hop a single one; a row
  // binding anything else does not match. An empty list passes, as the loop finds nothing to
  // contradict it.
  if (v != nullptr && v->is_edge()) ids.push_back(v->edge_id());
  else if (v != nullptr && v->is_edge_list()) ids = v->edge_ids();
  else return false;
  for (eval::EdgeId id : ids) {
    auto edge = reader.read_edge(id);
    if (!edge) return std::unexpected(std::move(edge.error()));
    if (!*edge) return false;
    // Properties that could not be read end the comprehension with an error instead of counting as
    // a mismatch.
    if ((*edge)->properties_error) return std::unexpected(*(*edge)->properties_error);
    const JsonValue& props = (*edge)->properties;
    if (!props.is_map()) return false;
    for (const auto& [name, want] : expected) {
      const JsonValue* have = props.as_map().find(name);
      if (have == nullptr || eval::values_equal(*have, want) != eval::Truth::True) return false;
    }
  }
  return true;
}

// The start node of a comprehension: a node, or a node map with a usable id.
std::optional<eval::NodeId> start_node(const eval::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_node()) return v->node_id();
  if (!v->is_json() || !v->json().is_map()) return std::nullopt;
  const auto& map = v->json().as_map();
  const JsonValue* type = map.find(value::kTypeKey);
  const JsonValue* id = map.find("id");
  if (type == nullptr || !type->is_string() || type->as_string() != value::kNodeTag) return std::nullopt;
  // Only an unsigned id no greater than the signed 64-bit maximum is usable. Any other map gives
  // no start node, and so an empty list rather than an error.
  if (id == nullptr || !id->is_integer() || id->number_kind() != JsonValue::NumberKind::Unsigned)
    return std::nullopt;
  if (id->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return id->as_u64();
}

}  // namespace

// Builds one row from the outer bindings, filters the start node, then lets each hop replace the
// rows with their expansions before filtering those. What remains goes through the predicate, and
// each surviving row adds one transformed value to the list, duplicates included.
eval::Fallible<JsonValue> StoreReader::eval_pattern_comprehension(const eval::Bindings& context,
                                                                  const syntax::Pattern& pattern,
                                                                  const syntax::Expr* predicate,
                                                                  const syntax::Expr& transform,
                                                                  const eval::Params& params) {
  value::JsonList out;
  // Without a variable on the first node there is no bound node to start from, so the list is
  // empty.
  if (!pattern.node.variable) return JsonValue::list(std::move(out));
  const SchemaRef schema = std::make_shared<const eval::RowSchema>();
  Row row(schema);
  for (const auto& [name, value] : context) row.set(name, value);
  const std::string& first = *pattern.node.variable;
  auto start = start_node(row.get(first));
  if (!start) return JsonValue::list(std::move(out));
  // Replaces a node given as a map by a real node value, because filter_node_pattern drops rows
  // whose variable is not a node.
  row.set(first, eval::Value::node(*start));
  std::vector<Row> rows;
  rows.push_back(std::move(row));
  auto filtered = filter_node_pattern(*this, std::move(rows), first, pattern.node.labels,
                                      pattern.node.properties, params);
  if (!filtered) return std::unexpected(std::move(filtered.error()));
  rows = std::move(*filtered);
  const PullContext ctx{*graph_, *read_, *this, params, schema, nullptr};
  // One counter numbers unnamed relationships and nodes alike, so generated names never share a
  // number. Two hops with nothing named use pc_rel_1, pc_node_2, pc_rel_3 and pc_node_4.
  std::uint64_t counter = 0;
  std::vector<std::string> unique;
  std::string current = first;
  for (const auto& step : pattern.rels) {
    if (rows.empty()) break;
    plan::PlanOp::Expand hop;
    hop.src_var = current;
    hop.rel_var =
        step.rel.variable ? *step.rel.variable : syntax::hidden_name("pc_rel_" + std::to_string(++counter));
    hop.dst_var = step.node.variable ? *step.node.variable
                                     : syntax::hidden_name("pc_node_" + std::to_string(++counter));
    hop.rel_type = step.rel.rel_type;
    hop.is_incoming = step.rel.is_incoming;
    hop.is_undirected = step.rel.is_undirected;
    if (step.rel.range) {
      hop.is_var_length = true;
      // A range without a minimum starts at one hop, and one without a maximum gets the largest
      // 64-bit value. A range giving only a minimum of 2 thus runs from 2 hops with no practical
      // upper end.
      hop.min_hops = step.rel.range->min.value_or(1);
      hop.max_hops = step.rel.range->max ? *step.rel.range->max : std::numeric_limits<std::uint64_t>::max();
    }
    // Holds the relationship variables of the earlier hops only; this hop's own name is added
    // after its expansion.
    hop.unique_rels = unique;
    hop.needs_path = pattern.path_variable.has_value();
    auto expanded = read::expand_rows(ctx, std::move(rows), hop);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    rows = std::move(*expanded);
    unique.push_back(hop.rel_var);
    if (step.rel.properties && !step.rel.properties->empty()) {
      std::vector<Row> kept;
      for (auto& r : rows) {
        auto ok = relationship_matches(*this, r, hop.rel_var, *step.rel.properties, params);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (*ok) kept.push_back(std::move(r));
      }
      rows = std::move(kept);
    }
    auto nodes = filter_node_pattern(*this, std::move(rows), hop.dst_var, step.node.labels,
                                     step.node.properties, params);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    rows = std::move(*nodes);
    // The next hop starts at the node this one reached. After the loop, current names the last
    // node, from which the path's name is derived.
    current = hop.dst_var;
  }
  for (auto& r : rows) {
    // The path variable has to be set before the predicate and the transform run, since both may
    // refer to it.
    if (pattern.path_variable) {
      const eval::Value* path = r.get(syntax::path_name(current));
      if (path != nullptr && path->is_json()) r.set(*pattern.path_variable, path->json());
    }
    if (predicate != nullptr) {
      auto keep = eval::eval_in_row(*this, r, *predicate, params);
      if (!keep) return std::unexpected(std::move(keep.error()));
      // Only a boolean true keeps the row; null and values of other types drop it without an
      // error.
      if (!keep->is_bool() || !keep->as_bool()) continue;
    }
    auto v = eval::eval_in_row(*this, r, transform, params);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return JsonValue::list(std::move(out));
}

}  // namespace kavrodb::exec
