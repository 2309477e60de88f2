// The parse entry: lexing, the nesting pre-scan, the statement loop with its
// error rendering, and the large-stack parse thread for deeply nested texts.
#include <new>

#include "cypher/syntax/grammar.h"
#include "cypher/syntax/lexer.h"
#include "cypher/syntax/parser.h"
#include "value/stack_thread.h"

namespace kavrodb::syntax::parser {
namespace {

using K = TokenKind;

// Weights of the nesting score. Bracket, CASE and operator costs are given back when their part
// ends; a UNION keeps its cost until the next semicolon.
constexpr std::uint64_t kBracketCost = 70;
constexpr std::uint64_t kCaseCost = 14;
constexpr std::uint64_t kUnionCost = 14;
constexpr std::uint64_t kOperatorCost = 21;

// Shared by the check before parsing and the stack guard, so the user sees one message whichever
// stops the query.
constexpr const char* kTooDeep =
    "SyntaxError: query is too deeply nested; reduce nesting of brackets, CASE expressions, UNION clauses, "
    "or chained operators";

// One open bracket or CASE, holding what its closing must take off the totals. `is_case` lets END
// close only a CASE.
struct NestingFrame {
  std::uint64_t cost;
  std::uint64_t operators;
  bool is_case;
};

bool is_operator_word(const Token& t) {
  for (auto w : {"or", "in", "is", "and", "xor", "not", "ends", "starts", "contains"})
    if (t.is_ident_eq(w)) return true;
  return false;
}

bool is_clause_word(const Token& t) {
  for (auto w : {"set", "with", "call", "skip", "match", "merge", "where", "yield", "order", "limit",
                 "create", "delete", "detach", "remove", "return", "unwind", "foreach", "optional"})
    if (t.is_ident_eq(w)) return true;
  return false;
}

}  // namespace

// Walks the tokens once with a stack of open brackets and CASEs and keeps the peak of each total.
// At every step the score is the cost of the open frames, plus 21 per counted operator, plus 14
// per UNION. For "(a + (b))" it goes 70, 91, 161, then back to 91 and 0, so the peak is 161 at
// depth 2.
NestingProfile nesting_profile(const TokenList& tokens) {
  NestingProfile p;
  // The bottom frame stands for the statement itself and is never popped; a closing bracket with
  // no open one is ignored.
  std::vector<NestingFrame> frames{{0, 0, false}};
  std::uint64_t score = 0, chain = 0, unions = 0;
  bool prev_dot = false;

  auto pop = [&] {
    const NestingFrame& f = frames.back();
    score -= f.cost + kOperatorCost * f.operators;
    chain -= f.operators;
    frames.pop_back();
  };
  // Forgets only the innermost frame's operators, since those of outer frames are still waiting
  // for their operand. In "f(a + b, c + d)" the comma brings the score from 91 back to 70, so the
  // second plus peaks at 91 again.
  auto reset_top = [&] {
    NestingFrame& f = frames.back();
    score -= kOperatorCost * f.operators;
    chain -= f.operators;
    f.operators = 0;
  };
  auto add_operator = [&] {
    frames.back().operators += 1;
    chain += 1;
    score += kOperatorCost;
  };

  for (const SpannedToken& st : tokens) {
    const Token& t = st.token;
    switch (t.kind) {
      case K::Ident:
        // A word after a dot is a property key: n.end closes no CASE.
        if (prev_dot) break;
        if (t.is_ident_eq("end")) {
          if (frames.size() > 1 && frames.back().is_case) pop();
        } else if (t.is_ident_eq("union")) {
          unions += 1;
          score += kUnionCost;
        } else if (t.is_ident_eq("case")) {
          frames.push_back({kCaseCost, 0, true});
          score += kCaseCost;
        } else if (is_operator_word(t)) {
          add_operator();
        } else if (is_clause_word(t)) {
          // A clause starts new expressions, so operators before it don't nest with those after
          // it.
          reset_top();
        }
        break;
      case K::Eq: case K::Ne: case K::Lt: case K::Gt: case K::Le: case K::Ge: case K::RegexEq:
      case K::Plus: case K::Minus: case K::Star: case K::Slash: case K::Percent: case K::Caret:
        add_operator();
        break;
      // Accessor steps (.key, :Label, [index]) chain like operators: without
      // this a.b.b.b... or a[0][0]... could build arbitrarily deep trees.
      case K::Dot: case K::Colon:
        add_operator();
        break;
      case K::Comma:
        reset_top();
        break;
      case K::Semi:
        while (frames.size() > 1) frames.pop_back();
        // The next statement starts from nothing, so frames left open are dropped without taking
        // off their costs one by one.
        frames.back().operators = 0;
        score = chain = unions = 0;
        break;
      case K::LBrack:
        // Counted before the push, so it belongs to the outer frame and outlives the closing
        // bracket: a[0][0] ends with a chain of 2.
        add_operator();
        frames.push_back({kBracketCost, 0, false});
        score += kBracketCost;
        break;
      case K::LParen: case K::LBrace:
        frames.push_back({kBracketCost, 0, false});
        score += kBracketCost;
        break;
      case K::RParen: case K::RBrace: case K::RBrack:
        if (frames.size() > 1) pop();
        break;
      default:
        break;
    }
    p.max_score = std::max(p.max_score, score);
    p.max_depth = std::max<std::uint64_t>(p.max_depth, frames.size() - 1);
    p.max_chain = std::max(p.max_chain, chain);
    p.max_unions = std::max(p.max_unions, unions);
    // Set for every token, so a dot affects only the word right after it.
    prev_dot = t.kind == K::Dot;
  }
  return p;
}

// Decides where to parse, not whether: "((a))" has depth 2 and stays on the caller's stack, while
// "(((a)))" goes to a thread with a large one.
bool needs_parse_thread(const NestingProfile& p) {
  return p.max_chain > 48 || p.max_depth > 2 || p.max_unions >= 17;
}

namespace {

// One run of the statement loop; on failure the rendered furthest error.
std::expected<Statement, std::string> run_statements(std::string_view text, const TokenList& tokens,
                                                     bool record_failures) {
  Input in(text, tokens, record_failures);
  std::vector<Statement> statements;
  if (auto first = statement(in)) {
    statements.push_back(std::move(*first));
    while (true) {
      bool separated = false;
      while (in.token(K::Semi)) separated = true;
      if (!separated) break;
      // A failed statement may have moved `pos`. Going back here makes trailing semicolons valid,
      // as in "RETURN 1;;", and leaves real leftovers for the check below.
      std::size_t after_semis = in.pos;
      auto next = statement(in);
      if (!next) {
        in.pos = after_semis;
        break;
      }
      statements.push_back(std::move(*next));
    }
  }
  if (!in.at_end()) {
    // Adds the end as one more expected item, unless a test already failed further on.
    in.record(in.pos, ErrorItem{ErrorItem::Kind::EndOfInput, {}, {}});
    return std::unexpected(in.render_error());
  }
  // A lone statement isn't wrapped, even when a semicolon follows it.
  if (statements.size() == 1) return std::move(statements.front());
  return Statement(Statement::Pipeline{std::move(statements)});
}

}  // namespace

std::expected<Statement, CypherError> parse_statements(std::string_view text, const TokenList& tokens) {
  try {
    // Has to run here, on the thread that will recurse, because each thread has its own floor.
    init_stack_guard();
    auto fast = run_statements(text, tokens, false);
    if (fast) return std::move(*fast);
    // The text does not parse: run again recording every failed test, so the
    // furthest failure can be rendered.
    auto slow = run_statements(text, tokens, true);
    // Recording must not change what is accepted, so a success now contradicts the first run.
    if (slow) return std::unexpected(CypherError::parse("internal error: inconsistent parse"));
    return std::unexpected(CypherError::parse(std::move(slow.error())));
  } catch (const TooDeeplyNested&) {
    return std::unexpected(CypherError::parse(kTooDeep));
  } catch (const std::bad_alloc&) {
    return std::unexpected(CypherError::parse("out of memory while parsing the query"));
  }
}

namespace {

// Turns failures of the thread itself into parse errors, so parse() handles both routes alike.
std::expected<Statement, CypherError> parse_on_thread(std::string_view text, const TokenList& tokens) {
  auto outcome = value::run_with_stack<std::expected<Statement, CypherError>>(
      value::kLargeStackBytes, [&] { return parse_statements(text, tokens); });
  if (outcome.failure == value::StackThreadFailure::SpawnFailed)
    return std::unexpected(CypherError::parse("failed to spawn parse thread: " + outcome.spawn_error));
  if (outcome.failure == value::StackThreadFailure::OutOfMemory)
    return std::unexpected(CypherError::parse("out of memory while parsing the query"));
  if (!outcome.result) return std::unexpected(CypherError::parse("parse thread panicked"));
  return std::move(*outcome.result);
}

}  // namespace

// Lexes, measures the nesting and only then parses, so a text over the limit is refused before any
// recursion starts.
std::expected<ParsedQuery, CypherError> parse(std::string_view text) {
  try {
    auto tokens = lex(text);
    if (!tokens) {
      std::string message;
      // The user gets all lexer errors in one message, joined with "; ".
      for (const auto& e : tokens.error()) {
        if (!message.empty()) message += "; ";
        message += e.render();
      }
      return std::unexpected(CypherError::parse(std::move(message)));
    }
    NestingProfile profile = nesting_profile(*tokens);
    if (profile.max_score > kNestingLimit) return std::unexpected(CypherError::parse(kTooDeep));
    auto statement =
        needs_parse_thread(profile) ? parse_on_thread(text, *tokens) : parse_statements(text, *tokens);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The flag rests on the peak score of the whole text, not on whether a thread was used.
    return ParsedQuery{std::move(*statement), profile.max_score > kDeepThreshold};
  } catch (const std::bad_alloc&) {
    // Covers lexing and the nesting scan, which run outside the handler in parse_statements().
    return std::unexpected(CypherError::parse("out of memory while parsing the query"));
  }
}

}  // namespace kavrodb::syntax::parser
