// The names the query check accepts and the names the evaluator can run are
// kept in two tables; a name in one and not the other is either refused
// although it runs, or accepted and then fails as "unknown function" mid-way
// through a statement.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cypher/eval/eval_env.h"
#include "cypher/eval/evaluator.h"
#include "cypher/semantic/known_functions.h"

namespace kavrodb {
namespace {

std::set<std::string> evaluator_names() {
  std::set<std::string> names;
  for (auto family : {eval::detail::math_functions(), eval::detail::string_functions(),
                      eval::detail::conversion_functions(), eval::detail::list_functions(),
                      eval::detail::operator_functions(), eval::detail::vector_functions(),
                      eval::detail::temporal_functions()}) {
    for (const auto& e : family) names.emplace(e.name);
  }
  return names;
}

TEST(FunctionNamesTest, CheckerAndEvaluatorKnowTheSameNames) {
  const std::set<std::string> evaluated = evaluator_names();
  for (std::string_view name : semantic::known_function_names()) {
    // Two markers never reach the evaluator: the integer literal one past
    // the largest, which the check refuses as an overflow, and the `*` item,
    // which the projection expands.
    if (name == "__neg_min_int__" || name == "__star__") continue;
    EXPECT_TRUE(eval::is_known_function(name)) << "accepted by the check, unknown to the evaluator: " << name;
  }
  for (const std::string& name : evaluated) {
    EXPECT_TRUE(semantic::is_known_function(name)) << "run by the evaluator, refused by the check: " << name;
  }
}

}  // namespace
}  // namespace kavrodb
