// Shape rules for the patterns of CREATE and MERGE.
#include "cypher/semantic/passes.h"

namespace kavrodb::semantic {

using syntax::NodePattern;
using syntax::Pattern;

namespace {

// Only the presence of the map counts, so a map that is present but empty still makes the node
// declaring.
bool is_declaring(const NodePattern& node) { return !node.labels.empty() || node.properties.has_value(); }

// Fails both for a missing type and for alternatives: "A|B" contains the bar, "A" does not.
bool single_type(const syntax::RelationshipPattern& rel) {
  return rel.rel_type && rel.rel_type->find('|') == std::string::npos;
}

// Sees only a null written directly as the value. A parameter or expression that turns out null at
// run time passes, and so does a list literal containing null.
bool has_null_literal(const std::optional<syntax::PropertyMap>& map) {
  if (!map) return false;
  for (const auto& [key, value] : *map) {
    const auto* lit = value.get_if<syntax::Literal>();
    if (lit && lit->kind() == syntax::Literal::Kind::Null) return true;
  }
  return false;
}

std::string node_already_bound(const std::string& v) {
  return "SyntaxError(VariableAlreadyBound): variable '" + v + "' is already bound";
}

CheckResult rel_already_bound(const syntax::RelationshipPattern& rel, const NameSet& bound) {
  if (rel.variable && bound.contains(*rel.variable))
    return "SyntaxError(VariableAlreadyBound): relationship variable '" + *rel.variable +
           "' is already bound";
  return std::nullopt;
}

const std::string kMergeNull = "SyntaxError(InvalidArgumentValue): cannot merge on a null property value";

}  // namespace

// A name bound before the clause may be reused only bare and only as the end of a relationship.
// With `a` bound, CREATE (a) fails because `may_reference` is false, CREATE (a)-[:R]->(b) passes,
// and CREATE (a:X)-[:R]->(b) fails because the label makes `a` declaring.
CheckResult check_written_node(const NodePattern& node, const NameSet& bound, NameSet& clause_nodes,
                               bool may_reference) {
  if (!node.variable) return std::nullopt;
  const std::string& v = *node.variable;
  bool declaring = is_declaring(node);
  if (bound.contains(v)) {
    if (declaring || !may_reference) return node_already_bound(v);
  }
  // Bare and declaring mentions are both recorded, so later nodes of the same clause are checked
  // against either.
  bool seen = clause_nodes.insert(v);
  if (seen && declaring) return node_already_bound(v);
  return std::nullopt;
}

CheckResult check_create_patterns(std::span<const Pattern> patterns, NameSet& bound) {
  const NameSet before = bound;
  // Shared by all patterns of the clause, so a node name carries over from one comma-separated
  // pattern to the next.
  NameSet clause_nodes;
  for (const Pattern& p : patterns) {
    // A pattern without relationships would only repeat a bound node, so its node may not be a
    // reference.
    if (auto r = check_written_node(p.node, before, clause_nodes, !p.rels.empty())) return r;
    for (const auto& step : p.rels) {
      if (!single_type(step.rel))
        return std::string(
            "SyntaxError(NoSingleRelationshipType): a created relationship must have a single type");
      if (step.rel.is_undirected)
        return std::string(
            "SyntaxError(RequiresDirectedRelationship): a created relationship must be directed");
      if (step.rel.range)
        return std::string("SyntaxError(CreatingVarLength): cannot create a variable-length relationship");
      if (auto r = rel_already_bound(step.rel, before)) return r;
      if (auto r = check_written_node(step.node, before, clause_nodes, true)) return r;
    }
  }
  // Names are published only after every pattern has passed; on an error `bound` is left as it
  // was.
  for (const Pattern& p : patterns) insert_pattern_variables(p, bound);
  return std::nullopt;
}

// Follows the CREATE checks for a single pattern, except that an undirected relationship is
// accepted and literal null properties are refused. Checks run from left to right, so the leftmost
// offending element decides the message.
CheckResult check_merge_pattern(const syntax::MergeStatement& merge, NameSet& bound) {
  const Pattern& p = merge.pattern;
  const NameSet before = bound;
  NameSet clause_nodes;
  if (auto r = check_written_node(p.node, before, clause_nodes, !p.rels.empty())) return r;
  // An equality with null is never true in Cypher, so the matching half of MERGE could never find
  // such a node.
  if (has_null_literal(p.node.properties)) return kMergeNull;
  for (const auto& step : p.rels) {
    if (!single_type(step.rel))
      return std::string(
          "SyntaxError(NoSingleRelationshipType): a merged relationship must have a single type");
    if (step.rel.range)
      return std::string("SyntaxError(CreatingVarLength): cannot merge a variable-length relationship");
    if (auto r = rel_already_bound(step.rel, before)) return r;
    if (has_null_literal(step.rel.properties)) return kMergeNull;
    if (auto r = check_written_node(step.node, before, clause_nodes, true)) return r;
    if (has_null_literal(step.node.properties)) return kMergeNull;
  }
  insert_pattern_variables(p, bound);
  return std::nullopt;
}

// Expects `bound` to hold the merged pattern's own variables already, so it belongs after a
// successful check_merge_pattern; otherwise a new `n` in MERGE (n) ON CREATE SET n.x = 1 would be
// reported as undefined.
CheckResult check_merge_set_items(const syntax::MergeStatement& merge, const NameSet& bound) {
  for (const auto* list : {&merge.on_create_set, &merge.on_match_set}) {
    for (const auto& item : *list) {
      // Each alternative of the item must have a `variable` string. The explicit return type keeps
      // the result a reference into the statement instead of a copy.
      const std::string& v =
          std::visit([](const auto& i) -> const std::string& { return i.variable; }, item.item);
      if (!bound.contains(v)) return "SyntaxError(UndefinedVariable): variable '" + v + "' not defined";
    }
  }
  return std::nullopt;
}

}  // namespace kavrodb::semantic
