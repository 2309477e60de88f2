// CypherError: the one error value of the Cypher layers, a kind and a message.
// Its printable text (`to_string`) is the kind's prefix followed by the
// message unchanged; that text is what a caller of a query finally sees.
//
// The parser and its semantic checks make kind Parse, the logical planner kind
// Planner. Every other layer reports a plain message carrying its own class
// words ("TypeError: ...", "ArithmeticError: ..."), which the statement layers
// turn into a CypherError with `from_message`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrodb::syntax {

struct CypherError {
  enum class Kind : std::uint8_t {
    Parse,              // "parse error: "
    Planner,            // "planner error: "
    Type,               // "type error: "
    VariableNotBound,   // "variable not bound: "
    Math,               // "math error: "
    Execution,          // "execution error: "
    StorageDependency,  // "storage dependency error: "
  };

  Kind kind = Kind::Execution;
  std::string message;

  static CypherError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
  static CypherError planner(std::string message) { return {Kind::Planner, std::move(message)}; }

  // Sorts a message into a kind by words in its lower-cased copy, first rule
  // wins: Type ("type mismatch", "typeerror", or both "expected" and "got");
  // VariableNotBound ("not bound", "undefined", "not found"); Math ("division
  // by zero", "math", "overflow"); StorageDependency ("storage", "lmdb");
  // otherwise Execution. The message is kept unchanged. Never fails.
  static CypherError from_message(std::string message);

  // The prefix of a kind, e.g. "parse error: ".
  static std::string_view prefix(Kind kind);

  // Prefix followed by the message; nothing else is added.
  std::string to_string() const;

  friend bool operator==(const CypherError&, const CypherError&) = default;
};

}  // namespace kavrodb::syntax
