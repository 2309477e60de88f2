// Internal to the syntax folder: the parse state shared by the expression,
// pattern and statement grammars, and the grammar entry points they call in
// each other. Not for use outside src/cypher/syntax.
//
// The grammars are hand-written recursive descent with ordered choice and full
// backtracking: an alternative that fails restores `Input::pos` and drops what
// it built. Every failed token test records into one furthest-failure register
// that backtracking never rewinds; the parse driver renders it as the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/syntax/expr.h"
#include "cypher/syntax/pattern.h"
#include "cypher/syntax/statement.h"
#include "cypher/syntax/token.h"

namespace kavrodb::syntax::parser {

// One item of a grammar error's expected list.
struct ErrorItem {
  enum class Kind : std::uint8_t { Token, Label, Name, Any, SomethingElse, EndOfInput };
  Kind kind = Kind::SomethingElse;
  Token token;       // for Token
  std::string text;  // for Label and Name
  friend bool operator==(const ErrorItem&, const ErrorItem&) = default;
};

// Thrown when the stack runs low; the driver turns it into the nesting error.
struct TooDeeplyNested {};

class Input {
 public:
  // With `record_failures` off no failure is recorded: a parse that succeeds
  // needs none, and a failed one is run again with recording on.
  Input(std::string_view text, const TokenList& tokens, bool record_failures)
      : text_(text), tokens_(tokens), recording_(record_failures) {}

  std::size_t pos = 0;

  std::string_view text() const { return text_; }
  const TokenList& tokens() const { return tokens_; }
  bool at_end() const { return pos >= tokens_.size(); }
  // The token `ahead` places after the current one, or null past the end.
  const Token* peek(std::size_t ahead = 0) const {
    return pos + ahead < tokens_.size() ? &tokens_[pos + ahead].token : nullptr;
  }

  // Token tests: consume the token on success; on failure consume nothing
  // and record "something else" (or "any" at the end of the input).
  bool token(TokenKind kind);
  bool keyword(std::string_view upper_keyword);
  std::optional<std::string> ident();
  std::optional<std::string> string_literal();
  // Records a failed test at the current position.
  void miss();
  void record(std::size_t at, ErrorItem item);

  // The furthest failure rendered as "found ... at s..e expected ...".
  std::string render_error() const;

  // Memo of the expression entry by token position.
  struct MemoEntry {
    bool visited = false;
    bool ok = false;
    std::size_t end = 0;
    std::optional<Expr> tree;
  };
  std::unordered_map<std::size_t, MemoEntry>& memo() { return memo_; }

 private:
  std::string_view text_;
  const TokenList& tokens_;
  bool recording_;
  bool has_error_ = false;
  std::size_t error_pos_ = 0;
  std::vector<ErrorItem> error_items_;
  std::unordered_map<std::size_t, MemoEntry> memo_;
};

// Runs the alternative `alt` (returning an optional or a bool) from the
// current position; when it fails, restores the position.
template <typename F>
auto attempt(Input& in, F&& alt) -> decltype(alt()) {
  std::size_t start = in.pos;
  auto r = alt();
  if (!r) in.pos = start;
  return r;
}

// Sets the stack bound of the calling thread for `check_stack`.
void init_stack_guard();
// Throws TooDeeplyNested when less than a safety margin of stack remains.
void check_stack();

// ---- expression grammar ----
// One complete expression at the lowest binding power (memoised by position).
std::optional<Expr> expression(Input& in);
// `{` entries `}` of a pattern's property map; nothing consumed on failure.
std::optional<PropertyMap> property_map(Input& in);
// Separated expression list (`collect_expressions`).
std::optional<std::vector<Expr>> collect_expressions(Input& in, TokenKind separator, std::size_t min,
                                                     bool trailing);
// Runs of punctuation-introduced names (`collect_names`).
std::optional<std::vector<std::string>> collect_names(Input& in, TokenKind punctuation, std::size_t min);

// ---- pattern grammar ----
std::optional<NodePattern> node_pattern(Input& in);
std::vector<PatternStep> relationship_chain(Input& in);
// Optional `p =`, a node pattern, then the relationship chain.
std::optional<Pattern> path_pattern(Input& in);

// ---- statement grammar ----
// One statement with its UNION chain (the recursive entry).
std::optional<Statement> statement(Input& in);

}  // namespace kavrodb::syntax::parser
