// The one error value of the database's calls: its display text, and whether
// the caller's argument was refused (an unknown name, a missing query) or the
// work failed. The engine's own error values (store, query, text, vector,
// retrieval) arrive here as their display texts.
#pragma once

#include <string>
#include <utility>

namespace kavrodb::database {

class Error {
 public:
  enum class Kind { Failure, Argument };

  static Error failure(std::string text) { return Error(Kind::Failure, std::move(text)); }
  static Error argument(std::string text) { return Error(Kind::Argument, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace kavrodb::database
