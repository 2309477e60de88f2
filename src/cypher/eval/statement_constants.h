// Calls that give one value for a whole statement, evaluated once.
//
// A call of a deterministic built-in function whose arguments are literals,
// parameters or such calls themselves (`duration('P1M3D')`, `toUpper($name)`,
// `date()`, which reads the statement clock) has the same value or error in
// every row of a statement. While a `StatementConstants` scope is alive on a
// thread, the evaluator keeps the first outcome of each such call and gives
// it back for every later evaluation of the same call in the statement.
//
// Nothing is evaluated ahead of time: a call is evaluated when a row first
// reaches it, so a call that no row reaches never fails, and an error
// surfaces exactly where and when the unshared evaluation would raise it.
// A kept outcome is reused only for a structurally equal call under equal
// parameter values, so rebuilt or temporary expressions and changed
// parameters (FOREACH binds its element as a parameter) never see another
// call's outcome. Functions that read the store, the system clock or a
// random source are never shared.
#pragma once

#include <memory>

namespace kavrodb::eval {

namespace detail {
struct ConstantTable;
}  // namespace detail

// Shares constant calls on the calling thread for its lifetime; scopes nest
// (an inner statement starts afresh, the outer one's outcomes come back when
// it ends). Evaluation on a thread without a scope shares nothing. Made
// inside the statement's clock scope (the current-time calls are shared).
class StatementConstants {
 public:
  StatementConstants();
  ~StatementConstants();
  StatementConstants(const StatementConstants&) = delete;
  StatementConstants& operator=(const StatementConstants&) = delete;

 private:
  std::unique_ptr<detail::ConstantTable> table_;
  detail::ConstantTable* previous_;
};

}  // namespace kavrodb::eval
