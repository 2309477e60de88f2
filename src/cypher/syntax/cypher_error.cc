/*
 * Turns error kinds into printable prefixes and sorts plain messages into kinds by searching a
 * lower-cased copy for known words.
 */
#include "cypher/syntax/cypher_error.h"

#include <unicode/unistr.h>

#include <array>

namespace kavrodb::syntax {

std::string_view CypherError::prefix(Kind kind) {
  // Indexed by the numeric value of Kind, so the order must follow the enum.
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "parse error: ", "planner error: ", "type error: ", "variable not bound: ",
      "math error: ", "execution error: ", "storage dependency error: "};
  return kPrefixes[static_cast<std::size_t>(kind)];
}

std::string CypherError::to_string() const {
  std::string out(prefix(kind));
  out += message;
  return out;
}

CypherError CypherError::from_message(std::string message) {
  std::string lower;
  icu::UnicodeString::fromUTF8(message).toLower().toUTF8String(lower);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  Kind kind = Kind::Execution;
  // Order decides when several words occur: "storage key not found" becomes VariableNotBound,
  // since "not found" is tried before "storage". "ArithmeticError: division by zero" passes the
  // first two tests and becomes Math.
  if (has("type mismatch") || has("typeerror") || (has("expected") && has("got"))) {
    kind = Kind::Type;
  } else if (has("not bound") || has("undefined") || has("not found")) {
    kind = Kind::VariableNotBound;
  } else if (has("division by zero") || has("math") || has("overflow")) {
    kind = Kind::Math;
  } else if (has("storage") || has("lmdb")) {
    kind = Kind::StorageDependency;
  }
  return CypherError{kind, std::move(message)};
}

}  // namespace kavrodb::syntax
