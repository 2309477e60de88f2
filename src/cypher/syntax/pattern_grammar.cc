// The graph-pattern grammar: (n:L {k: v})-[r:T|U*1..2 {k: v}]->(m), with an
// optional path variable `p = ...`.
#include <limits>

#include "cypher/syntax/grammar.h"

namespace kavrodb::syntax::parser {
namespace {

using K = TokenKind;

// A hop count: an Integer token in 0..4294967295.
std::optional<std::uint32_t> count(Input& in) {
  // The token is consumed only when it fits; a negative or larger integer leaves the position
  // where it was, so the caller can try another reading.
  const Token* t = in.peek();
  if (t && t->kind == K::Integer && t->integer >= 0 &&
      t->integer <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    ++in.pos;
    return static_cast<std::uint32_t>(t->integer);
  }
  in.miss();
  return std::nullopt;
}

// Bounds after `*`.
RelRange range_bounds(Input& in) {
  // `*2` gives min and max 2, `*2..5` gives 2 and 5, `*2..` gives min 2 without a max, `*..3`
  // gives 1 and 3, and a bare `*` gives min 1 without a max. A missing count after `..` is not an
  // error.
  RelRange r;
  std::size_t start = in.pos;
  if (auto n = count(in)) {
    std::size_t after_n = in.pos;
    if (in.token(K::DotDot)) {
      r.min = *n;
      if (auto m = count(in)) r.max = *m;
      return r;
    }
    in.pos = after_n;
    r.min = *n;
    r.max = *n;
    return r;
  }
  in.pos = start;
  r.min = 1;
  if (in.token(K::DotDot)) {
    if (auto m = count(in)) r.max = *m;
  }
  return r;
}

// Optional `{...}`: absent (position restored) when incomplete.
std::optional<PropertyMap> optional_map(Input& in) {
  std::size_t start = in.pos;
  auto m = property_map(in);
  if (!m) in.pos = start;
  return m;
}

// `[variable :A|B *range {map}]` between the two ends.
std::optional<RelationshipPattern> bracket_detail(Input& in) {
  // Each part may be absent, but a `:` or `|` commits to a type name: without one the whole detail
  // fails. The position is then left midway, and relationship_pattern rewinds it.
  RelationshipPattern rel;
  std::size_t start = in.pos;
  if (auto v = in.ident()) {
    rel.variable = std::move(*v);
  } else {
    in.pos = start;
  }
  std::size_t before_types = in.pos;
  if (in.token(K::Colon)) {
    auto first = in.ident();
    if (!first) return std::nullopt;
    std::string types = std::move(*first);
    while (true) {
      std::size_t before = in.pos;
      if (!in.token(K::Pipe)) {
        in.pos = before;
        break;
      }
      // The colon may be repeated after the pipe, so `:A|:B` and `:A|B` both store "A|B".
      std::size_t after_pipe = in.pos;
      if (!in.token(K::Colon)) in.pos = after_pipe;
      auto next = in.ident();
      if (!next) return std::nullopt;
      types += "|" + *next;
    }
    rel.rel_type = std::move(types);
  } else {
    in.pos = before_types;
  }
  std::size_t before_range = in.pos;
  if (in.token(K::Star)) {
    rel.range = range_bounds(in);
  } else {
    in.pos = before_range;
  }
  rel.properties = optional_map(in);
  return rel;
}

// Tries three forms in turn, each from the same start, because `<-` and `-` open both the short
// and the bracketed forms. On failure the position is back at the start.
std::optional<RelationshipPattern> relationship_pattern(Input& in) {
  const std::size_t start = in.pos;
  // 1. `<-` `-`: incoming without detail.
  if (in.token(K::LArrow) && in.token(K::Minus)) {
    RelationshipPattern rel;
    rel.is_incoming = true;
    return rel;
  }
  in.pos = start;
  // 2. `-` then `->` (outgoing) or `-` (undirected).
  if (in.token(K::Minus)) {
    std::size_t after = in.pos;
    if (in.token(K::Arrow)) return RelationshipPattern{};
    in.pos = after;
    if (in.token(K::Minus)) {
      RelationshipPattern rel;
      rel.is_undirected = true;
      return rel;
    }
  }
  in.pos = start;
  // 3. Bracketed form.
  bool left_arrow = false;
  if (in.token(K::LArrow)) {
    left_arrow = true;
  } else if (!in.token(K::Minus)) {
    in.pos = start;
    return std::nullopt;
  }
  if (!in.token(K::LBrack)) {
    in.pos = start;
    return std::nullopt;
  }
  auto rel = bracket_detail(in);
  if (!rel || !in.token(K::RBrack)) {
    in.pos = start;
    return std::nullopt;
  }
  bool right_plain = false;
  if (in.token(K::Minus)) {
    right_plain = true;
  } else if (!in.token(K::Arrow)) {
    in.pos = start;
    return std::nullopt;
  }
  // The two ends alone decide the direction: `<-[]-` is incoming, `-[]->` leaves both flags false,
  // and `-[]-` as well as `<-[]->` are undirected. The two flags therefore cannot both be true.
  rel->is_incoming = left_arrow && right_plain;
  rel->is_undirected = left_arrow != right_plain;
  return rel;
}

}  // namespace

std::optional<NodePattern> node_pattern(Input& in) {
  const std::size_t start = in.pos;
  if (!in.token(K::LParen)) return std::nullopt;
  NodePattern node;
  std::size_t before_var = in.pos;
  if (auto v = in.ident()) {
    node.variable = std::move(*v);
  } else {
    in.pos = before_var;
  }
  // A colon without a label name after it is given back, and the check for the closing parenthesis
  // then fails, so `(n:)` is not a node.
  while (true) {
    std::size_t before = in.pos;
    if (in.token(K::Colon)) {
      if (auto label = in.ident()) {
        node.labels.push_back(std::move(*label));
        continue;
      }
    }
    in.pos = before;
    break;
  }
  node.properties = optional_map(in);
  if (!in.token(K::RParen)) {
    in.pos = start;
    return std::nullopt;
  }
  return node;
}

std::vector<PatternStep> relationship_chain(Input& in) {
  std::vector<PatternStep> steps;
  while (true) {
    // A relationship counts only together with the node after it; otherwise both are given back.
    // After the first node of `(a)-->(b)--` the chain has one step and stops before the last `--`.
    std::size_t start = in.pos;
    auto rel = relationship_pattern(in);
    if (rel) {
      if (auto node = node_pattern(in)) {
        steps.push_back(PatternStep{std::move(*rel), std::move(*node)});
        continue;
      }
    }
    in.pos = start;
    return steps;
  }
}

std::optional<Pattern> path_pattern(Input& in) {
  const std::size_t start = in.pos;
  Pattern pattern;
  // An identifier is a path name only when `=` follows; otherwise it is given back before the node
  // is tried.
  if (auto name = in.ident(); name && in.token(K::Eq)) {
    pattern.path_variable = std::move(*name);
  } else {
    in.pos = start;
  }
  auto node = node_pattern(in);
  if (!node) {
    in.pos = start;
    return std::nullopt;
  }
  pattern.node = std::move(*node);
  pattern.rels = relationship_chain(in);
  return pattern;
}

}  // namespace kavrodb::syntax::parser
