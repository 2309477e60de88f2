// The statement grammar: seven statement alternatives tried in order (five
// write forms ending in RETURN, the other statements, the general query), the
// UNION chain, and the clause and item sub-grammars they share.
#include "cypher/syntax/grammar.h"

namespace kavrodb::syntax::parser {
namespace {

using K = TokenKind;
using S = Statement;

// Reads "first, (sep item)*": a separator not followed by a complete item is
// left unread; fails only when the first item fails.
template <typename T, typename F>
std::optional<std::vector<T>> separated(Input& in, F&& item) {
  // The first item is mandatory, so a returned vector is never empty. For `a, b,` it holds two
  // items and the cursor stays on the second comma, which leaves the caller to accept or reject
  // what follows.
  std::vector<T> out;
  auto first = attempt(in, item);
  if (!first) return std::nullopt;
  out.push_back(std::move(*first));
  while (true) {
    // Saved ahead of the comma rather than after it, so that giving up on the next item also gives
    // the comma back.
    std::size_t before = in.pos;
    if (in.token(K::Comma)) {
      if (auto next = attempt(in, item)) {
        out.push_back(std::move(*next));
        continue;
      }
    }
    in.pos = before;
    return out;
  }
}

// ---- shared pieces ----

std::optional<std::vector<Pattern>> pattern_list(Input& in) {
  return separated<Pattern>(in, [&] { return path_pattern(in); });
}

// One or more "MATCH" pattern parts, no commas.
std::optional<std::vector<Pattern>> match_patterns(Input& in) {
  // `MATCH (a) MATCH (b)` yields two patterns. `MATCH (a), (b)` yields one and stops at the comma,
  // so the statement forms built on this helper fail there and the input falls through to the
  // general query, whose MATCH clause takes a comma list.
  std::vector<Pattern> out;
  while (true) {
    std::size_t start = in.pos;
    if (in.keyword("MATCH")) {
      if (auto p = path_pattern(in)) {
        out.push_back(std::move(*p));
        continue;
      }
    }
    // A MATCH without a valid pattern is given back, and the patterns read before it still count.
    in.pos = start;
    break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// An absent WHERE and a WHERE with a bad expression both give nullopt with the cursor unmoved. In
// the second case the keyword is still there for the caller's next step, which normally cannot
// accept it, so the malformed text is not silently dropped.
std::optional<WhereClause> optional_where(Input& in) {
  std::size_t start = in.pos;
  if (in.keyword("WHERE")) {
    if (auto e = expression(in)) return WhereClause::from_expr(std::move(*e));
  }
  in.pos = start;
  return std::nullopt;
}

// `KEYWORD expression`, optional.
std::optional<Expr> optional_keyword_expr(Input& in, std::string_view kw) {
  // Callers pass SKIP or LIMIT. As with WHERE, a keyword without a valid expression stays unread.
  std::size_t start = in.pos;
  if (in.keyword(kw)) {
    if (auto e = expression(in)) return e;
  }
  in.pos = start;
  return std::nullopt;
}

// Reads `AS name` or nothing. An AS with no identifier behind it is left for the caller, so the
// item before it still parses without an alias.
std::optional<std::string> alias(Input& in) {
  std::size_t start = in.pos;
  if (in.keyword("AS")) {
    if (auto name = in.ident()) return name;
  }
  in.pos = start;
  return std::nullopt;
}

// Direction is optional and defaults to ascending. Nothing is rewound on failure here; the list
// reader that calls it does that.
std::optional<SortItem> sort_item(Input& in) {
  auto e = expression(in);
  if (!e) return std::nullopt;
  bool ascending = true;
  if (in.keyword("ASCENDING") || in.keyword("ASC")) {
    ascending = true;
  } else if (in.keyword("DESCENDING") || in.keyword("DESC")) {
    ascending = false;
  }
  return SortItem{std::move(*e), ascending};
}

// ORDER alone, or ORDER BY without one valid sort item, counts as no ordering and restores the
// cursor to ORDER.
std::optional<OrderBy> optional_order_by(Input& in) {
  std::size_t start = in.pos;
  if (in.keyword("ORDER") && in.keyword("BY")) {
    if (auto items = separated<SortItem>(in, [&] { return sort_item(in); }))
      return OrderBy{std::move(*items)};
  }
  in.pos = start;
  return std::nullopt;
}

// Trims Unicode White_Space from both ends of a UTF-8 text.
std::string_view trim_space(std::string_view s) {
  // Returns the byte length of the white space character at the front, or 0 if there is none. The
  // text must not be empty, which the loops below check before each call.
  auto lead = [](std::string_view t) -> std::size_t {
    unsigned char c = static_cast<unsigned char>(t[0]);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    static constexpr std::string_view kMulti[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto m : kMulti)
      if (t.starts_with(m)) return m.size();
    // Covers a run of three-byte characters that differ only in their last byte, 0x80 to 0x8A. The
    // casts matter because plain char may be signed, and such a byte would then compare as
    // negative.
    if (t.size() >= 3 && t[0] == '\xE2' && t[1] == '\x80' && static_cast<unsigned char>(t[2]) >= 0x80 &&
        static_cast<unsigned char>(t[2]) <= 0x8A)
      return 3;
    return 0;
  };
  // Mirror of lead for the end of the text. Matching whole sequences backwards is sound because a
  // UTF-8 lead byte cannot occur inside another character, so a match cannot begin halfway through
  // one.
  auto trail = [](std::string_view t) -> std::size_t {
    unsigned char c = static_cast<unsigned char>(t.back());
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    static constexpr std::string_view kMulti[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto m : kMulti)
      if (t.ends_with(m)) return m.size();
    if (t.size() >= 3 && t[t.size() - 3] == '\xE2' && t[t.size() - 2] == '\x80' &&
        static_cast<unsigned char>(t.back()) >= 0x80 && static_cast<unsigned char>(t.back()) <= 0x8A)
      return 3;
    return 0;
  };
  while (!s.empty()) {
    std::size_t n = lead(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = trail(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

// Represents `*` as a call to the reserved name `__star__`, so a star travels through the same
// item vector as ordinary expressions.
ReturnItem star_item() { return ReturnItem{Expr::call("__star__"), std::nullopt, std::nullopt}; }

// expr [AS alias]; RETURN items keep their source text when they have no alias.
std::optional<ReturnItem> projection_item(Input& in, bool keep_source) {
  // Token indexes are noted around the expression alone, before the alias is tried, so that the
  // source text can be cut from the input by token spans.
  std::size_t first = in.pos;
  auto e = expression(in);
  if (!e) return std::nullopt;
  std::size_t last = in.pos;  // one past the expression's last token
  ReturnItem item{std::move(*e), alias(in), std::nullopt};
  // Spans are half-open byte ranges. In `RETURN n.age  + 1 , m` the first item runs from the start
  // of `n` to the end of `1`, giving `n.age  + 1` with its inner spacing kept. An item with an
  // alias gets no source text. The last > first test keeps toks[last - 1] inside the expression.
  if (keep_source && !item.alias && last > first) {
    const auto& toks = in.tokens();
    std::uint64_t begin = toks[first].span.start;
    // The range check below precedes the subtraction because both values are unsigned: an end
    // before begin would wrap to a huge length.
    std::uint64_t end = toks[last - 1].span.end;
    if (begin <= end && end <= in.text().size())
      item.source_text = std::string(trim_space(in.text().substr(begin, end - begin)));
  }
  return item;
}

// keep_source is true for RETURN lists and false for WITH lists, so only RETURN items can carry
// source text.
std::optional<std::vector<ReturnItem>> item_list(Input& in, bool keep_source) {
  return separated<ReturnItem>(in, [&] { return projection_item(in, keep_source); });
}

// `*` [`,` items] or items.
std::optional<std::vector<ReturnItem>> return_items(Input& in) {
  if (in.token(K::Star)) {
    std::vector<ReturnItem> items{star_item()};
    // The star is complete by itself. For `*, a` the result is the star followed by `a`; for `*,`
    // with no item after it, the cursor comes back here and the comma stays unread.
    std::size_t after_star = in.pos;
    if (in.token(K::Comma)) {
      if (auto more = attempt(in, [&] { return item_list(in, true); })) {
        for (auto& it : *more) items.push_back(std::move(it));
        return items;
      }
    }
    in.pos = after_star;
    return items;
  }
  return item_list(in, true);
}

// "RETURN" [DISTINCT] items [ORDER BY] [SKIP] [LIMIT].
std::optional<Projection> return_projection(Input& in) {
  // Unlike read_return_group this does not restore the cursor on failure, because the write
  // statements that use it are rewound as a whole by single_statement.
  if (!in.keyword("RETURN")) return std::nullopt;
  Projection p;
  p.distinct = in.keyword("DISTINCT");
  auto items = return_items(in);
  if (!items) return std::nullopt;
  p.return_items = std::move(*items);
  p.order_by = optional_order_by(in);
  p.skip = optional_keyword_expr(in, "SKIP");
  p.limit = optional_keyword_expr(in, "LIMIT");
  return p;
}

// ---- SET / REMOVE items and MERGE ----

std::optional<SetItem> set_item(Input& in) {
  // Tries `var.prop = expr` first and then `var:Label:Label`. Both begin with an identifier, so
  // the cursor must go back to the start between them. `n.a` without `=` matches neither and gives
  // nullopt.
  std::size_t start = in.pos;
  if (auto var = in.ident()) {
    if (in.token(K::Dot)) {
      if (auto prop = in.ident()) {
        if (in.token(K::Eq)) {
          if (auto e = expression(in))
            return SetItem{SetItem::Property{std::move(*var), std::move(*prop), std::move(*e)}};
        }
      }
    }
  }
  in.pos = start;
  if (auto var = in.ident()) {
    auto labels = collect_names(in, K::Colon, 1);
    if (labels) return SetItem{SetItem::Labels{std::move(*var), std::move(*labels)}};
  }
  in.pos = start;
  return std::nullopt;
}

// Shared by SET clauses, the MATCH ... SET statements and the ON CREATE / ON MATCH parts of MERGE,
// so a change to the item syntax reaches all of them.
std::optional<std::vector<SetItem>> set_items(Input& in) {
  return separated<SetItem>(in, [&] { return set_item(in); });
}

// One REMOVE item: a property, or one element per label.
std::optional<std::vector<RemoveItem>> remove_item(Input& in) {
  auto var = in.ident();
  if (!var) return std::nullopt;
  // Remembered after the variable, so a dot without a property name can be undone before the label
  // form is tried on the same variable.
  std::size_t q = in.pos;
  if (in.token(K::Dot)) {
    if (auto prop = in.ident())
      return std::vector<RemoveItem>{RemoveItem{RemoveItem::Property{*var, std::move(*prop)}}};
  }
  in.pos = q;
  if (!in.token(K::Colon)) return std::nullopt;
  auto first = in.ident();
  if (!first) return std::nullopt;
  std::vector<RemoveItem> out{RemoveItem{RemoveItem::Label{*var, std::move(*first)}}};
  // The first label is read by hand to make it mandatory; this call then takes zero or more
  // further ones. `n:A:B` becomes two Label elements that both name `n`, which is why the variable
  // is copied and not moved.
  auto more = collect_names(in, K::Colon, 0);
  for (auto& l : *more) out.push_back(RemoveItem{RemoveItem::Label{*var, std::move(l)}});
  return out;
}

// Each comma-separated item may expand to several elements, so the lists are flattened in source
// order: `n.a, m:X:Y` gives one property and two labels.
std::optional<std::vector<RemoveItem>> remove_items(Input& in) {
  auto lists = separated<std::vector<RemoveItem>>(in, [&] { return remove_item(in); });
  if (!lists) return std::nullopt;
  std::vector<RemoveItem> flat;
  for (auto& l : *lists)
    for (auto& it : l) flat.push_back(std::move(it));
  return flat;
}

// "MERGE" pattern (ON CREATE SET items | ON MATCH SET items)*.
std::optional<MergeStatement> merge_element(Input& in) {
  if (!in.keyword("MERGE")) return std::nullopt;
  auto pattern = path_pattern(in);
  if (!pattern) return std::nullopt;
  // The pattern alone makes a complete MERGE; both SET lists start empty and are filled by the
  // loop.
  MergeStatement m{std::move(*pattern), {}, {}};
  while (true) {
    // Each round must read a whole ON CREATE SET or ON MATCH SET part. Otherwise the cursor
    // returns to before ON and the merge read so far is returned, leaving the stray ON to be
    // rejected by whatever parses next.
    std::size_t start = in.pos;
    if (in.keyword("ON")) {
      bool on_create = false;
      bool kind_ok = false;
      if (in.keyword("CREATE")) {
        on_create = kind_ok = true;
      } else if (in.keyword("MATCH")) {
        kind_ok = true;
      }
      if (kind_ok && in.keyword("SET")) {
        if (auto items = set_items(in)) {
          auto& target = on_create ? m.on_create_set : m.on_match_set;
          // Appending lets parts repeat: two ON CREATE SET parts with one item each leave two
          // entries in on_create_set, in source order.
          for (auto& it : *items) target.push_back(std::move(it));
          continue;
        }
      }
    }
    in.pos = start;
    return m;
  }
}

// ---- clauses of the general query ----

std::optional<Clause> call_clause(Input& in) {
  // Builds a dotted procedure name, then an optional argument list, then an optional YIELD. Only
  // the CALL keyword and the first name are mandatory; the later parts are given back if they do
  // not parse.
  if (!in.keyword("CALL")) return std::nullopt;
  auto first = in.ident();
  if (!first) return std::nullopt;
  Clause::Call call;
  call.name = std::move(*first);
  auto parts = collect_names(in, K::Dot, 0);
  for (auto& part : *parts) call.name += "." + part;
  std::size_t before_args = in.pos;
  // Separates `CALL a.b` from `CALL a.b()`: both have no arguments, but only the first leaves
  // implicit_args true.
  call.implicit_args = true;
  if (in.token(K::LParen)) {
    auto args = collect_expressions(in, K::Comma, 0, false);
    if (args && in.token(K::RParen)) {
      call.args = std::move(*args);
      call.implicit_args = false;
    } else {
      // A list that is malformed or not closed is undone down to the parenthesis, and the call
      // stands with implicit arguments.
      in.pos = before_args;
    }
  }
  std::size_t before_yield = in.pos;
  if (in.keyword("YIELD")) {
    if (in.token(K::Star)) {
      call.yield_star = true;
    } else {
      auto items = separated<YieldItem>(in, [&]() -> std::optional<YieldItem> {
        auto name = in.ident();
        if (!name) return std::nullopt;
        return YieldItem{std::move(*name), alias(in)};
      });
      if (items) {
        call.yields = std::move(*items);
      } else {
        // YIELD without a star or a valid name is handed back, so the call clause itself still
        // succeeds.
        in.pos = before_yield;
      }
    }
  }
  return Clause{std::move(call)};
}

// Makes one MatchClause per pattern. `MATCH (a), (b) WHERE e` therefore becomes two entries that
// share the single WHERE held by the enclosing clause.
std::vector<MatchClause> to_match_clauses(std::vector<Pattern> patterns) {
  std::vector<MatchClause> out;
  out.reserve(patterns.size());
  for (auto& p : patterns) out.push_back(MatchClause{std::move(p)});
  return out;
}

// With optional set, the OPTIONAL keyword is required rather than merely allowed, so update_clause
// calls this twice, once for each form.
std::optional<Clause> match_clause(Input& in, bool optional) {
  if (optional && !in.keyword("OPTIONAL")) return std::nullopt;
  if (!in.keyword("MATCH")) return std::nullopt;
  auto patterns = pattern_list(in);
  if (!patterns) return std::nullopt;
  auto where = optional_where(in);
  if (optional)
    return Clause{Clause::OptionalMatch{to_match_clauses(std::move(*patterns)), std::move(where)}};
  return Clause{Clause::Match{to_match_clauses(std::move(*patterns)), std::move(where)}};
}

// Same star rule as for RETURN, but no source text is kept for its items.
std::optional<Clause> with_clause(Input& in) {
  if (!in.keyword("WITH")) return std::nullopt;
  Clause::With w;
  w.distinct = in.keyword("DISTINCT");
  if (in.token(K::Star)) {
    w.items.push_back(star_item());
    std::size_t after_star = in.pos;
    bool more_ok = false;
    if (in.token(K::Comma)) {
      if (auto more = attempt(in, [&] { return item_list(in, false); })) {
        for (auto& it : *more) w.items.push_back(std::move(it));
        more_ok = true;
      }
    }
    if (!more_ok) in.pos = after_star;
  } else {
    auto items = item_list(in, false);
    if (!items) return std::nullopt;
    w.items = std::move(*items);
  }
  // WHERE may stand on either side of the ordering and paging parts, and the two places are stored
  // apart. `WITH a WHERE x LIMIT 5` fills where_clause, while `WITH a LIMIT 5 WHERE x` fills
  // where_after. With none of those parts present, a single WHERE lands in where_clause.
  w.where_clause = optional_where(in);
  w.order_by = optional_order_by(in);
  w.skip = optional_keyword_expr(in, "SKIP");
  w.limit = optional_keyword_expr(in, "LIMIT");
  w.where_after = optional_where(in);
  return Clause{std::move(w)};
}

// The AS name is mandatory here, so alias(), which treats it as optional, is not used.
std::optional<Clause> unwind_clause(Input& in) {
  if (!in.keyword("UNWIND")) return std::nullopt;
  auto e = expression(in);
  if (!e || !in.keyword("AS")) return std::nullopt;
  auto var = in.ident();
  if (!var) return std::nullopt;
  return Clause{Clause::Unwind{std::move(*e), std::move(*var)}};
}

// Takes patterns only. CREATE INDEX and CREATE CONSTRAINT are handled by create_statement, not
// inside a general query.
std::optional<Clause> create_clause(Input& in) {
  if (!in.keyword("CREATE")) return std::nullopt;
  auto patterns = pattern_list(in);
  if (!patterns) return std::nullopt;
  return Clause{Clause::Create{std::move(*patterns)}};
}

// MERGE has to be repeated after each comma, as in `MERGE (a), MERGE (b)`, because merge_element
// reads the keyword itself. Without the comma, the second MERGE becomes a separate clause on the
// next round of query.
std::optional<Clause> merge_clause(Input& in) {
  auto merges = separated<MergeStatement>(in, [&] { return merge_element(in); });
  if (!merges) return std::nullopt;
  return Clause{Clause::Merge{std::move(*merges)}};
}

// One SET clause may mix property and label items; it fails if its first item does not parse.
std::optional<Clause> set_clause(Input& in) {
  if (!in.keyword("SET")) return std::nullopt;
  auto items = set_items(in);
  if (!items) return std::nullopt;
  return Clause{Clause::Set{std::move(*items)}};
}

// ["DETACH"] "DELETE" expressions.
std::optional<std::pair<std::vector<Expr>, bool>> delete_part(Input& in) {
  // DETACH may already be consumed when DELETE turns out to be missing, so callers have to rewind
  // on failure. At least one target expression is required.
  bool detach = in.keyword("DETACH");
  if (!in.keyword("DELETE")) return std::nullopt;
  auto targets = collect_expressions(in, K::Comma, 1, false);
  if (!targets) return std::nullopt;
  return std::make_pair(std::move(*targets), detach);
}

// Clause form of delete_part; the second member of the pair is the detach flag.
std::optional<Clause> delete_clause(Input& in) {
  auto d = delete_part(in);
  if (!d) return std::nullopt;
  return Clause{Clause::Delete{std::move(d->first), d->second}};
}

std::optional<Clause> remove_clause(Input& in) {
  if (!in.keyword("REMOVE")) return std::nullopt;
  auto items = remove_items(in);
  if (!items) return std::nullopt;
  return Clause{Clause::Remove{std::move(*items)}};
}

// The alternatives begin with different keywords, so no more than one can get past its first token
// and their order does not alter the result. The clause functions may stop partway through, which
// is why each runs under attempt.
std::optional<Clause> update_clause(Input& in) {
  if (auto c = attempt(in, [&] { return call_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return match_clause(in, true); })) return c;
  if (auto c = attempt(in, [&] { return match_clause(in, false); })) return c;
  if (auto c = attempt(in, [&] { return with_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return unwind_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return create_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return merge_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return set_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return delete_clause(in); })) return c;
  if (auto c = attempt(in, [&] { return remove_clause(in); })) return c;
  return std::nullopt;
}

// The final RETURN [DISTINCT] items (optional in alternative A).
bool read_return_group(Input& in, Query& q) {
  // The query is changed only after the items have parsed. On failure the cursor is back at RETURN
  // and both q.items and q.distinct keep their values.
  std::size_t start = in.pos;
  if (in.keyword("RETURN")) {
    bool distinct = in.keyword("DISTINCT");
    if (auto items = return_items(in)) {
      q.items = std::move(*items);
      q.distinct = distinct;
      return true;
    }
  }
  in.pos = start;
  return false;
}

// ORDER BY, SKIP and LIMIT are accepted in this order only, each of them optional.
void read_tail(Input& in, Query& q) {
  q.order_by = optional_order_by(in);
  q.skip = optional_keyword_expr(in, "SKIP");
  q.limit = optional_keyword_expr(in, "LIMIT");
}

std::optional<Query> query(Input& in) {
  // A: clauses, then the optional projection.
  std::size_t start = in.pos;
  Query q;
  while (auto c = update_clause(in)) q.clauses.push_back(std::move(*c));
  // At least one clause makes this the chosen form. The result of read_return_group is ignored
  // because the projection is optional here, and the tail is read in both cases.
  if (!q.clauses.empty()) {
    read_return_group(in, q);
    read_tail(in, q);
    // When the query opens with a plain MATCH, its patterns and WHERE are also copied into the
    // query itself. The clause stays in q.clauses, so the same data is present in both places. An
    // OPTIONAL MATCH in front does not trigger this.
    if (const auto* m = q.clauses.front().get_if<Clause::Match>()) {
      for (const auto& mc : m->match_clauses) q.patterns.push_back(mc.pattern);
      q.where_clause = m->where_clause;
    }
    return q;
  }
  // B: RETURN alone.
  in.pos = start;
  // Uses a fresh Query. Without clauses the RETURN is mandatory, so its failure fails the whole
  // rule.
  Query r;
  if (!read_return_group(in, r)) return std::nullopt;
  read_tail(in, r);
  return r;
}

// ---- write statements ending in RETURN ----

std::optional<Statement> create_pattern_return(Input& in) {
  // Covers `CREATE (a) RETURN a`. If a further clause stands between the two, return_projection
  // fails and the general query takes the text.
  if (!in.keyword("CREATE")) return std::nullopt;
  auto patterns = pattern_list(in);
  if (!patterns) return std::nullopt;
  auto proj = return_projection(in);
  if (!proj) return std::nullopt;
  return Statement(S::CreatePatternReturn{std::move(*patterns), std::move(*proj)});
}

// Serves two alternatives of single_statement: with_return demands a RETURN, while the other form
// stops after the SET items and leaves it to the end check there to refuse trailing text.
std::optional<Statement> match_then_set(Input& in, bool with_return) {
  auto patterns = match_patterns(in);
  if (!patterns) return std::nullopt;
  auto where = optional_where(in);
  if (!in.keyword("SET")) return std::nullopt;
  auto items = set_items(in);
  if (!items) return std::nullopt;
  if (!with_return)
    return Statement(S::MatchThenSet{std::move(*patterns), std::move(where), std::move(*items)});
  auto proj = return_projection(in);
  if (!proj) return std::nullopt;
  return Statement(
      S::MatchThenSetReturn{std::move(*patterns), std::move(where), std::move(*items), std::move(*proj)});
}

// The WHERE is optional, but DELETE and RETURN are both required; the form without RETURN is
// match_then_delete.
std::optional<Statement> match_then_delete_return(Input& in) {
  auto patterns = match_patterns(in);
  if (!patterns) return std::nullopt;
  auto where = optional_where(in);
  auto d = delete_part(in);
  if (!d) return std::nullopt;
  auto proj = return_projection(in);
  if (!proj) return std::nullopt;
  return Statement(S::MatchThenDeleteReturn{std::move(*patterns), std::move(where), std::move(d->first),
                                            d->second, std::move(*proj)});
}

// Same two-way use as match_then_set, with REMOVE items in place of SET items.
std::optional<Statement> match_then_remove(Input& in, bool with_return) {
  auto patterns = match_patterns(in);
  if (!patterns) return std::nullopt;
  auto where = optional_where(in);
  if (!in.keyword("REMOVE")) return std::nullopt;
  auto items = remove_items(in);
  if (!items) return std::nullopt;
  if (!with_return) return Statement(S::Remove{std::move(*patterns), std::move(where), std::move(*items)});
  auto proj = return_projection(in);
  if (!proj) return std::nullopt;
  return Statement(
      S::RemoveReturn{std::move(*patterns), std::move(where), std::move(*items), std::move(*proj)});
}

// Takes exactly one MERGE and wraps it in a vector. `MERGE (a), MERGE (b) RETURN a` fails at the
// comma and is parsed by the general query instead.
std::optional<Statement> merge_return(Input& in) {
  auto m = merge_element(in);
  if (!m) return std::nullopt;
  auto proj = return_projection(in);
  if (!proj) return std::nullopt;
  std::vector<MergeStatement> merges;
  merges.push_back(std::move(*m));
  return Statement(S::MergeReturn{std::move(merges), std::move(*proj)});
}

// ---- the other statements ----

// (variable:Label) or ()-[variable:TYPE]-().
std::optional<std::pair<std::string, bool>> schema_target(Input& in) {
  // The flag in the result is false for the node form and true for the relationship form. The
  // variable must be present but its name is not kept.
  std::size_t start = in.pos;
  if (in.token(K::LParen) && in.ident() && in.token(K::Colon)) {
    if (auto label = in.ident()) {
      if (in.token(K::RParen)) return std::make_pair(std::move(*label), false);
    }
  }
  in.pos = start;
  if (in.token(K::LParen) && in.token(K::RParen) && in.token(K::Minus) && in.token(K::LBrack) && in.ident() &&
      in.token(K::Colon)) {
    if (auto type = in.ident()) {
      if (in.token(K::RBrack) && in.token(K::Minus) && in.token(K::LParen) && in.token(K::RParen))
        return std::make_pair(std::move(*type), true);
    }
  }
  in.pos = start;
  return std::nullopt;
}

// ON ( variable . property ) of an index statement.
std::optional<std::string> index_property(Input& in) {
  // Only the property name is returned; the variable is required by the syntax and then dropped.
  if (!in.keyword("ON") || !in.token(K::LParen) || !in.ident() || !in.token(K::Dot)) return std::nullopt;
  auto prop = in.ident();
  if (!prop || !in.token(K::RParen)) return std::nullopt;
  return prop;
}

// Accepts `EXISTS(v.p)` or `v.p IS UNIQUE` and returns the property with the matching kind. The
// first form may consume several tokens before failing, hence the reset between the two.
std::optional<std::pair<std::string, ConstraintKind>> constraint_assertion(Input& in) {
  std::size_t start = in.pos;
  if (in.keyword("EXISTS") && in.token(K::LParen) && in.ident() && in.token(K::Dot)) {
    if (auto prop = in.ident()) {
      if (in.token(K::RParen)) return std::make_pair(std::move(*prop), ConstraintKind::Exists);
    }
  }
  in.pos = start;
  if (in.ident() && in.token(K::Dot)) {
    if (auto prop = in.ident()) {
      if (in.keyword("IS") && in.keyword("UNIQUE"))
        return std::make_pair(std::move(*prop), ConstraintKind::Unique);
    }
  }
  in.pos = start;
  return std::nullopt;
}

// What index and constraint statements have in common. For a relationship target, label holds the
// relationship type and is_relationship is true.
struct SchemaParts {
  std::string label;
  std::string property;
  bool is_relationship;
};

// "INDEX" "FOR" target ON (v.p), after CREATE or DROP.
std::optional<SchemaParts> index_parts(Input& in) {
  // Reads the part that CREATE INDEX and DROP INDEX share, so the two accept the same syntax.
  // Failure leaves the cursor partway, and the callers run it under attempt.
  if (!in.keyword("INDEX") || !in.keyword("FOR")) return std::nullopt;
  auto target = schema_target(in);
  if (!target) return std::nullopt;
  auto prop = index_property(in);
  if (!prop) return std::nullopt;
  return SchemaParts{std::move(target->first), std::move(*prop), target->second};
}

// "CONSTRAINT" "ON" target "ASSERT" assertion, after CREATE or DROP.
std::optional<std::pair<SchemaParts, ConstraintKind>> constraint_parts(Input& in) {
  if (!in.keyword("CONSTRAINT") || !in.keyword("ON")) return std::nullopt;
  auto target = schema_target(in);
  if (!target || !in.keyword("ASSERT")) return std::nullopt;
  auto a = constraint_assertion(in);
  if (!a) return std::nullopt;
  return std::make_pair(SchemaParts{std::move(target->first), std::move(a->first), target->second},
                        a->second);
}

// All three forms open with CREATE, so each lambda reads the keyword again from the start. The
// plain pattern comes last, after the INDEX and CONSTRAINT forms have been ruled out.
std::optional<Statement> create_statement(Input& in) {
  if (auto s = attempt(in, [&]() -> std::optional<Statement> {
        if (!in.keyword("CREATE")) return std::nullopt;
        auto p = index_parts(in);
        if (!p) return std::nullopt;
        return Statement(S::CreateIndex{std::move(p->label), std::move(p->property), p->is_relationship});
      }))
    return s;
  if (auto s = attempt(in, [&]() -> std::optional<Statement> {
        if (!in.keyword("CREATE")) return std::nullopt;
        auto p = constraint_parts(in);
        if (!p) return std::nullopt;
        return Statement(S::CreateConstraint{std::move(p->first.label), std::move(p->first.property),
                                             p->second, p->first.is_relationship});
      }))
    return s;
  return attempt(in, [&]() -> std::optional<Statement> {
    if (!in.keyword("CREATE")) return std::nullopt;
    auto patterns = pattern_list(in);
    if (!patterns) return std::nullopt;
    return Statement(S::CreatePattern{std::move(*patterns)});
  });
}

// Both forms need the full target and property, since neither syntax has a name by which to drop
// an index or constraint.
std::optional<Statement> drop_statement(Input& in) {
  if (auto s = attempt(in, [&]() -> std::optional<Statement> {
        if (!in.keyword("DROP")) return std::nullopt;
        auto p = index_parts(in);
        if (!p) return std::nullopt;
        return Statement(S::DropIndex{std::move(p->label), std::move(p->property), p->is_relationship});
      }))
    return s;
  return attempt(in, [&]() -> std::optional<Statement> {
    if (!in.keyword("DROP")) return std::nullopt;
    auto p = constraint_parts(in);
    if (!p) return std::nullopt;
    return Statement(S::DropConstraint{std::move(p->first.label), std::move(p->first.property), p->second,
                                       p->first.is_relationship});
  });
}

// Unlike match_then_delete_return, this takes one MATCH with a comma list. `MATCH (a), (b) DELETE
// a` matches here, while `MATCH (a) MATCH (b) DELETE a` goes on to the general query.
std::optional<Statement> match_then_delete(Input& in) {
  if (!in.keyword("MATCH")) return std::nullopt;
  auto patterns = pattern_list(in);
  if (!patterns) return std::nullopt;
  auto where = optional_where(in);
  auto d = delete_part(in);
  if (!d) return std::nullopt;
  return Statement(
      S::MatchThenDelete{std::move(*patterns), std::move(where), std::move(d->first), d->second});
}

// Reads a single MERGE with its ON parts. In `MERGE (a) MERGE (b)` it succeeds on the first, the
// end check then refuses the result, and the general query parses both.
std::optional<Statement> merge_statement(Input& in) {
  auto m = merge_element(in);
  if (!m) return std::nullopt;
  return Statement(S::Merge{std::move(*m)});
}

std::optional<Statement> foreach_statement(Input& in) {
  if (!in.keyword("FOREACH") || !in.token(K::LParen)) return std::nullopt;
  auto var = in.ident();
  if (!var || !in.keyword("IN")) return std::nullopt;
  auto list = expression(in);
  if (!list || !in.token(K::Pipe)) return std::nullopt;
  // The body goes through the full statement rule, so nesting recurses. A closing parenthesis does
  // not satisfy statement_end, so a body such as `SET x.a = 1` is accepted through the unguarded
  // general query and arrives as a query with one SET clause.
  auto body = statement(in);
  if (!body || !in.token(K::RParen)) return std::nullopt;
  S::Foreach f{std::move(*var), std::move(*list), {}};
  f.body.push_back(std::move(*body));
  return Statement(std::move(f));
}

// Optional WITH {options} after a path.
std::optional<PropertyMap> with_options(Input& in) {
  // A WITH that is not followed by a property map is left unread, which makes the end check after
  // the statement fail instead of losing the options.
  std::size_t start = in.pos;
  if (in.keyword("WITH")) {
    if (auto m = property_map(in)) return m;
  }
  in.pos = start;
  return std::nullopt;
}

// Form: `COPY name FROM 'path'` with optional options. The path must be a string literal, not an
// expression.
std::optional<Statement> copy_statement(Input& in) {
  if (!in.keyword("COPY")) return std::nullopt;
  auto target = in.ident();
  if (!target || !in.keyword("FROM")) return std::nullopt;
  auto path = in.string_literal();
  if (!path) return std::nullopt;
  auto options = with_options(in);
  return Statement(S::Copy{CopyStatement{std::move(*target), std::move(*path), std::move(options)}});
}

// Takes the same optional WITH map as COPY.
std::optional<Statement> export_statement(Input& in) {
  if (!in.keyword("EXPORT") || !in.keyword("DATABASE")) return std::nullopt;
  auto path = in.string_literal();
  if (!path) return std::nullopt;
  auto options = with_options(in);
  return Statement(S::ExportDatabase{std::move(*path), std::move(options)});
}

// Takes a path only; a WITH after it fails the end check.
std::optional<Statement> import_statement(Input& in) {
  if (!in.keyword("IMPORT") || !in.keyword("DATABASE")) return std::nullopt;
  auto path = in.string_literal();
  if (!path) return std::nullopt;
  return Statement(S::ImportDatabase{std::move(*path)});
}

// Returns the first form that parses, without looking at what follows. If the end check in
// single_statement then fails, the later forms are not tried and control passes to the general
// query.
std::optional<Statement> other_statement(Input& in) {
  if (auto s = attempt(in, [&] { return create_statement(in); })) return s;
  if (auto s = attempt(in, [&] { return match_then_delete(in); })) return s;
  if (auto s = attempt(in, [&] { return merge_statement(in); })) return s;
  if (auto s = attempt(in, [&] { return match_then_set(in, false); })) return s;
  if (auto s = attempt(in, [&] { return match_then_remove(in, false); })) return s;
  if (auto s = attempt(in, [&] { return foreach_statement(in); })) return s;
  if (auto s = attempt(in, [&] { return drop_statement(in); })) return s;
  if (auto s = attempt(in, [&] { return copy_statement(in); })) return s;
  if (auto s = attempt(in, [&] { return export_statement(in); })) return s;
  return attempt(in, [&] { return import_statement(in); });
}

// Look-ahead: end of input, ";" or "UNION"; consumes nothing.
bool statement_end(Input& in) {
  // Has to come before peek(), whose result is dereferenced without a check.
  if (in.at_end()) return true;
  const Token* t = in.peek();
  if (t->kind == K::Semi || t->is_ident_eq("union")) return true;
  // Records the three continuations that would have been accepted at this position, so an error
  // message can list them.
  in.record(in.pos, ErrorItem{ErrorItem::Kind::EndOfInput, {}, {}});
  in.record(in.pos, ErrorItem{ErrorItem::Kind::Token, Token::make(K::Semi), {}});
  in.record(in.pos, ErrorItem{ErrorItem::Kind::Token, Token::make_text(K::Ident, "UNION"), {}});
  return false;
}

std::optional<Statement> single_statement(Input& in) {
  using Alt = std::optional<Statement> (*)(Input&);
  // These count only if the statement ends right after them. `MATCH (n) SET n.a = 1 WITH n RETURN
  // n` parses as a MATCH ... SET statement up to WITH, is refused there and is read again from the
  // start as a general query. The RETURN forms stand ahead of other_statement.
  static constexpr Alt kGuarded[] = {
      create_pattern_return,
      [](Input& i) { return match_then_set(i, true); },
      match_then_delete_return,
      [](Input& i) { return match_then_remove(i, true); },
      merge_return,
      other_statement,
  };
  const std::size_t start = in.pos;
  for (Alt alt : kGuarded) {
    in.pos = start;
    if (auto s = alt(in); s && statement_end(in)) return s;
  }
  // The general query is the last resort and has no end check, so trailing tokens are left for the
  // caller to judge.
  in.pos = start;
  if (auto q = query(in)) return Statement(std::move(*q));
  in.pos = start;
  return std::nullopt;
}

}  // namespace

std::optional<Statement> statement(Input& in) {
  // Runs at each level of nesting, because this function calls itself for UNION and is called
  // again for FOREACH bodies.
  check_stack();
  auto s = single_statement(in);
  if (!s) return std::nullopt;
  while (true) {
    std::size_t q = in.pos;
    if (!in.keyword("UNION")) break;
    bool all = in.keyword("ALL");
    // The right side takes the rest of the chain, so unions nest to the right: `A UNION B UNION
    // ALL C` becomes A joined with (B UNION ALL C), where the outer node has all false and the
    // inner one true.
    auto right = statement(in);
    if (!right) {
      // A UNION without a valid statement after it is given back, and the left side is returned by
      // itself.
      in.pos = q;
      break;
    }
    s = Statement(S::Union{Box<Statement>(std::move(*s)), Box<Statement>(std::move(*right)), all});
  }
  return s;
}

}  // namespace kavrodb::syntax::parser
