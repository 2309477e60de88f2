// MERGE: every occurrence of one pattern, read through the statement's write
// transaction, or the pattern created when there is none.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/write/write_executors.h"
#include "store/catalog.h"
#include "store/label_lists.h"
#include "store/node.h"

namespace kavrodb::exec::write {

namespace {

using eval::JsonValue;

// The required property map of a MERGE pattern element; a null value is refused.
WriteResult<JsonValue> eval_merge_properties(const WriteContext& ctx,
                                             const std::optional<syntax::PropertyMap>& map,
                                             const Bindings& bindings) {
  eval::JsonMap required;
  if (map) {
    for (const auto& [name, expr] : *map) {
      auto v = eval::eval_in_bindings(ctx.reader, bindings, expr, ctx.params);
      if (!v) return std::unexpected(std::move(v.error()));
      // Null equals nothing, so a pattern requiring it could never match and would create a new
      // element on each run. CREATE drops such a key instead.
      if (v->is_null()) {
        return std::unexpected(
            "SemanticError(InvalidArgumentValue): cannot merge using null property value for '" + name + "'");
      }
      required.insert_or_assign(name, std::move(*v));
    }
  }
  return JsonValue::map(std::move(required));
}

// A value that is not a map counts as no requirement, so callers can skip reading stored
// properties.
bool is_empty_requirement(const JsonValue& required) {
  return !required.is_map() || required.as_map().empty();
}

// One way of matching the pattern up to some hop: the nodes met so far
// (the last one is where the next hop starts) and the relationships between
// them.
struct Partial {
  // Holds only the variables the pattern has bound; the input binding is laid underneath when
  // expressions are evaluated.
  Bindings bindings;
  std::vector<eval::NodeId> nodes;
  // Relationships may not repeat within one occurrence, and this is the list checked for that. It
  // is always one shorter than `nodes`.
  std::vector<eval::EdgeId> used;
};

// Nothing is returned for a variable that is unnamed, unbound or bound to something other than a
// node; callers then search by labels and properties.
std::optional<eval::NodeId> bound_node(const Bindings& b, const std::optional<std::string>& variable) {
  if (!variable) return std::nullopt;
  auto it = b.find(*variable);
  if (it == b.end() || !it->second.is_node()) return std::nullopt;
  return it->second.node_id();
}

// Splits alternatives at each bar: "A|B" gives "A" and "B". No type gives an empty list, which
// extend_partial takes as any type.
std::vector<std::string> split_types(const std::optional<std::string>& rel_type) {
  std::vector<std::string> types;
  if (!rel_type) return types;
  std::string_view rest = *rel_type;
  for (;;) {
    const auto bar = rest.find('|');
    // On the last piece `bar` is npos, and substr then takes all that remains.
    types.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return types;
}

// Relationship type names, looked up once per id and call.
class TypeNames {
 public:
  explicit TypeNames(graph::WriteTxn& txn) : txn_(txn) {}
  // The pointer leads into the map, whose elements keep their address as others are inserted, so
  // it is valid as long as this object lives. An id without a name is remembered as an empty
  // string; a failed lookup is not remembered.
  WriteResult<const std::string*> name(std::uint32_t id) {
    auto it = names_.find(id);
    if (it != names_.end()) return &it->second;
    auto n = store::catalog::name_for_id(txn_.graph().store->meta, txn_.txn(), "type:", id);
    if (!n) return std::unexpected(n.error().text());
    return &names_.emplace(id, *n ? std::move(**n) : std::string()).first->second;
  }

 private:
  graph::WriteTxn& txn_;
  std::unordered_map<std::uint32_t, std::string> names_;
};

// The nodes the first node pattern may match, ascending. Labelled nodes
// carry property-index entries, also those the statement wrote itself, so
// with a label and an indexable required value the index narrows the
// candidates; otherwise every member of the first label, or every node.
// The caller re-checks each candidate.
WriteResult<std::vector<eval::NodeId>> merge_candidate_ids(graph::WriteTxn& txn,
                                                           std::span<const std::string> labels,
                                                           const JsonValue& required) {
  const store::GraphStore& s = *txn.graph().store;
  if (!labels.empty() && required.is_map()) {
    // Only the first key whose value can be indexed is used, with the first label. For labels A
    // and B and {x: 1, y: 2}, the lookup may cover just A with x = 1, leaving B and y to the
    // caller's check.
    for (const auto& [key, value] : required.as_map()) {
      auto probe = store::IndexValue::from_json(value);
      if (!probe) continue;
      auto ids = s.find_nodes_by_value(txn.txn(), labels.front(), key, *probe);
      if (!ids) return std::unexpected(ids.error().text());
      return std::move(*ids);
    }
  }
  auto ids = labels.empty() ? store::node::all_node_ids(s.nodes, txn.txn())
                            : store::index::nodes_with_label(s, txn.txn(), labels.front());
  if (!ids) return std::unexpected(ids.error().text());
  return std::move(*ids);
}

WriteResult<std::vector<eval::NodeId>> first_candidates(const WriteContext& ctx,
                                                        const syntax::NodePattern& node,
                                                        const Bindings& input, const JsonValue& required) {
  // A node bound by the input is the only candidate and is taken without checking the pattern's
  // labels or properties against it.
  if (auto id = bound_node(input, node.variable)) return std::vector<eval::NodeId>{*id};
  auto ids = merge_candidate_ids(ctx.txn, node.labels, required);
  if (!ids) return ids;
  std::vector<eval::NodeId> kept;
  // The lookup covered at most one label and one property, so each id is tested against the whole
  // node pattern.
  for (eval::NodeId id : *ids) {
    auto m = node_matches(ctx.txn, id, node.labels, required);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m) kept.push_back(id);
  }
  return kept;
}

// The extensions of `partial` over one hop, in incident-entry order; a
// relationship is taken once per reached node, so an undirected hop meets a
// self-loop once.
WriteResult<void> extend_partial(const WriteContext& ctx, const syntax::PatternStep& step,
                                 const std::vector<std::string>& types, const Bindings& input,
                                 const Partial& partial, TypeNames& type_names, std::vector<Partial>& out) {
  // Evaluated anew for each partial, since a hop's properties may refer to nodes and relationships
  // matched earlier in the pattern. Where a name is in both maps, the partial's binding wins.
  Bindings evaluation = input;
  extend(evaluation, partial.bindings);
  auto rel_required = eval_merge_properties(ctx, step.rel.properties, evaluation);
  if (!rel_required) return std::unexpected(std::move(rel_required.error()));
  auto node_required = eval_merge_properties(ctx, step.node.properties, evaluation);
  if (!node_required) return std::unexpected(std::move(node_required.error()));
  // Looks in the pattern's own bindings too, so (a)-[:R]->(b)-[:S]->(a) has to come back to the
  // same node a.
  const std::optional<eval::NodeId> fixed_end = bound_node(evaluation, step.node.variable);
  const store::GraphStore& s = *ctx.txn.graph().store;
  auto entries = store::node::incident_edges(s, ctx.txn.txn(), partial.nodes.back());
  if (!entries) return std::unexpected(entries.error().text());
  std::unordered_set<eval::EdgeId> seen;
  for (const auto& [entry, outgoing] : *entries) {
    if (std::find(partial.used.begin(), partial.used.end(), entry.edge) != partial.used.end()) continue;
    // For a directed step, drops entries running the wrong way: an incoming step (true) skips
    // outgoing entries (true), and an outgoing step (false) skips incoming ones (false).
    if (!step.rel.is_undirected && outgoing == step.rel.is_incoming) continue;
    if (!types.empty()) {
      auto name = type_names.name(entry.rel_type);
      if (!name) return std::unexpected(std::move(name.error()));
      if (std::find(types.begin(), types.end(), **name) == types.end()) continue;
    }
    // The stored properties are read only when something is required of them, and after the checks
    // that need no such read. The `false` argument selects relationships; node_matches passes true
    // for nodes.
    if (!is_empty_requirement(*rel_required)) {
      auto props = store::node::element_properties(s, ctx.txn.txn(), false, entry.edge);
      if (!props) return std::unexpected(props.error().text());
      if (!properties_match(*rel_required, *props ? **props : JsonValue())) continue;
    }
    if (fixed_end) {
      // With the end already bound, comparing ids is the whole test; the step's labels and
      // properties are not compared.
      if (entry.neighbour != *fixed_end) continue;
    } else {
      auto m = node_matches(ctx.txn, entry.neighbour, step.node.labels, *node_required);
      if (!m) return std::unexpected(std::move(m.error()));
      if (!*m) continue;
    }
    // A self-loop is listed once as outgoing and once as incoming, and an undirected step lets
    // both through. The second is dropped here.
    if (!seen.insert(entry.edge).second) continue;
    // Copied, not moved: one partial can branch into several, one for each matching relationship.
    Partial next{partial.bindings, partial.nodes, partial.used};
    if (step.rel.variable) next.bindings.insert_or_assign(*step.rel.variable, eval::Value::edge(entry.edge));
    if (step.node.variable)
      next.bindings.insert_or_assign(*step.node.variable, eval::Value::node(entry.neighbour));
    next.nodes.push_back(entry.neighbour);
    next.used.push_back(entry.edge);
    out.push_back(std::move(next));
  }
  return {};
}

}  // namespace

// Properties beyond the required ones do not matter: {age: 30} matches {age: 30, city: 'X'}. A
// comparison that comes out neither true nor false counts as a mismatch.
bool properties_match(const JsonValue& required, const JsonValue& props) {
  if (is_empty_requirement(required)) return true;
  if (!props.is_map()) return false;
  for (const auto& [key, want] : required.as_map()) {
    const JsonValue* have = props.as_map().find(key);
    if (have == nullptr || eval::values_equal(want, *have) != eval::Truth::True) return false;
  }
  return true;
}

// Labels are tested first, and properties are read only if something is required of them. With no
// labels and no requirement the answer is true without touching the store, so this is no test that
// the node exists.
WriteResult<bool> node_matches(graph::WriteTxn& txn, std::uint64_t id, std::span<const std::string> labels,
                               const JsonValue& required) {
  const store::GraphStore& s = *txn.graph().store;
  if (!labels.empty()) {
    auto have = store::node::labels_of(s, txn.txn(), id);
    if (!have) return std::unexpected(have.error().text());
    if (!store::node::carries_all(*have, labels)) return false;
  }
  if (is_empty_requirement(required)) return true;
  auto props = store::node::element_properties(s, txn.txn(), true, id);
  if (!props) return std::unexpected(props.error().text());
  // An element without stored properties is compared as null, which fails because the requirement
  // is known to be non-empty here.
  return properties_match(required, *props ? **props : JsonValue());
}

// Matches the pattern hop by hop over a growing set of partial matches. Whatever survives the last
// hop is an occurrence; if nothing does, the whole pattern is created.
WriteResult<std::vector<Bindings>> execute_merge(const WriteContext& ctx, const syntax::MergeStatement& merge,
                                                 const Bindings& input) {
  const syntax::Pattern& pattern = merge.pattern;
  // Evaluated before the candidates are looked up, so a null here is refused even when the input
  // already binds the start node.
  auto required = eval_merge_properties(ctx, pattern.node.properties, input);
  if (!required) return std::unexpected(std::move(required.error()));
  auto candidates = first_candidates(ctx, pattern.node, input, *required);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::vector<Partial> partials;
  partials.reserve(candidates->size());
  for (eval::NodeId id : *candidates) {
    Partial p{{}, {id}, {}};
    if (pattern.node.variable) p.bindings.insert_or_assign(*pattern.node.variable, eval::Value::node(id));
    partials.push_back(std::move(p));
  }
  // Shared by all hops and partials, so a type id met many times is looked up in the catalog once.
  TypeNames type_names(ctx.txn);
  for (const auto& step : pattern.rels) {
    if (partials.empty()) break;
    const std::vector<std::string> types = split_types(step.rel.rel_type);
    std::vector<Partial> next;
    for (const Partial& partial : partials) {
      if (auto r = extend_partial(ctx, step, types, input, partial, type_names, next); !r)
        return std::unexpected(std::move(r.error()));
    }
    // Each hop replaces the set: 2 partials with 3 fitting relationships each become 6, and a
    // partial with none disappears.
    partials = std::move(next);
  }
  std::vector<Bindings> occurrences;
  occurrences.reserve(partials.size());
  for (Partial& p : partials) {
    // The path needs the partial's nodes and relationships in order, so it is built before the
    // bindings are moved out.
    if (pattern.path_variable) {
      auto path = eval::path_to_json(ctx.reader, p.nodes, p.used);
      if (!path) return std::unexpected(std::move(path.error()));
      p.bindings.insert_or_assign(*pattern.path_variable, eval::Value(std::move(*path)));
    }
    occurrences.push_back(std::move(p.bindings));
  }
  // All occurrences are found before the first SET runs, so a change made for one cannot add or
  // remove another.
  if (!occurrences.empty()) {
    if (!merge.on_match_set.empty()) {
      for (const Bindings& occurrence : occurrences) {
        // SET items may use input variables as well, so they run on a merged copy; the returned
        // occurrence keeps just the pattern's variables.
        Bindings b = input;
        extend(b, occurrence);
        if (auto r = execute_set(ctx, b, merge.on_match_set); !r)
          return std::unexpected(std::move(r.error()));
      }
    }
    return occurrences;
  }
  // Reached when the pattern as a whole has no occurrence, even if parts of it do. For
  // (a:A)-[:R]->(b:B) with an A node but no such relationship, a second A node is created unless
  // the input binds a.
  auto created = create_pattern(ctx, pattern, input);
  if (!created) return std::unexpected(std::move(created.error()));
  if (!merge.on_create_set.empty()) {
    // As on a match, the items see the input together with the new variables, path included.
    Bindings b = input;
    extend(b, *created);
    if (auto r = execute_set(ctx, b, merge.on_create_set); !r) return std::unexpected(std::move(r.error()));
  }
  std::vector<Bindings> out;
  out.push_back(std::move(*created));
  return out;
}

}  // namespace kavrodb::exec::write
