// Helpers shared by the syntax tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cypher/syntax/parser.h"
#include "tree_printer.h"

namespace kavrodb::syntax::testing {

// The printed statement, or "ERR " and the error's full text.
inline std::string parse_text(std::string_view query) {
  auto r = parser::parse(query);
  if (!r) return "ERR " + r.error().to_string();
  return print(r->statement);
}

// The printed expression of `RETURN <expr>` (its only item).
inline std::string expr_text(const std::string& expr) {
  auto r = parser::parse("RETURN " + expr);
  if (!r) return "ERR " + r.error().message;
  const auto* q = r->statement.get_if<Query>();
  if (q == nullptr || q->items.size() != 1) return "NOT ONE ITEM: " + print(r->statement);
  return print(q->items[0].expr);
}

// The parse error message, or "OK" when the text parses.
inline std::string error_of(std::string_view query) {
  auto r = parser::parse(query);
  return r ? std::string("OK") : r.error().message;
}

}  // namespace kavrodb::syntax::testing
