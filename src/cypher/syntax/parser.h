// The parse entry: the one way from a query text to a parsed statement.
//
// parser::parse lexes the text, measures its nesting with one pre-scan over
// the tokens, refuses texts nested too deeply, and runs the statement grammar
// on the calling thread or, for deeply nested texts, on a parse thread with a
// 256 MiB stack that is joined before it returns. It takes no lock, touches no
// database and keeps no state between calls; any number of threads may call it.
//
// The semantic passes (scope checks, RETURN * expansion, clause checks) are
// NOT run here: they live in a higher layer (cypher/semantic), and the query
// layer runs them on `ParsedQuery::statement` after a successful parse, turning
// their single message into CypherError::parse(message).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"
#include "cypher/syntax/token.h"

namespace kavrodb::syntax::parser {

struct ParsedQuery {
  // One statement, or a Pipeline for a text of zero or several statements.
  Statement statement;
  // The text's highest nesting score is above 1000: the query driver should
  // run this statement on a large-stack (256 MiB) thread as well.
  bool deep = false;
};

// Parses `text` (UTF-8). Every failure is a CypherError of kind Parse:
//  - lexer errors, rendered and joined with "; ";
//  - "SyntaxError: query is too deeply nested; reduce nesting of brackets,
//    CASE expressions, UNION clauses, or chained operators";
//  - grammar errors ("found 'Ident(\"x\")' at 9..10 expected ..."), joined
//    with "; ";
//  - "failed to spawn parse thread: ..." / "parse thread panicked";
//  - "out of memory while parsing".
std::expected<ParsedQuery, CypherError> parse(std::string_view text);

// Figures of the nesting pre-scan over a token list.
struct NestingProfile {
  std::uint64_t max_score = 0;
  std::uint64_t max_depth = 0;
  std::uint64_t max_chain = 0;
  std::uint64_t max_unions = 0;
};

inline constexpr std::uint64_t kNestingLimit = 100'000;
inline constexpr std::uint64_t kDeepThreshold = 1000;

NestingProfile nesting_profile(const TokenList& tokens);

// True when the profile asks for the large-stack parse thread.
bool needs_parse_thread(const NestingProfile& profile);

// The statement grammar over a token list (no lexing, no pre-scan, no thread):
// statements separated by ';', one statement returned itself, zero or several
// wrapped into a Pipeline. Grammar errors come back as CypherError (Parse).
std::expected<Statement, CypherError> parse_statements(std::string_view text, const TokenList& tokens);

}  // namespace kavrodb::syntax::parser
