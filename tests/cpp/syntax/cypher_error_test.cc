// CypherError: printable text and classification of messages.
#include <gtest/gtest.h>

#include "cypher/syntax/cypher_error.h"
#include "../param_text.h"

namespace kavrodb::syntax {
namespace {

// One message, the kind its words should lead to, and the prefix that kind prints.
struct Case {
  const char* message;
  CypherError::Kind kind;
  const char* printed_prefix;
};

// GoogleTest finds this overload by argument lookup and uses it to print the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.message); }

class Classify : public ::testing::TestWithParam<Case> {};

TEST_P(Classify, ByWords) {
  auto e = CypherError::from_message(GetParam().message);
  EXPECT_EQ(e.kind, GetParam().kind) << GetParam().message;
  // Classifying must leave the message as given; the prefix appears only in to_string, so it is
  // not doubled when the text is printed.
  EXPECT_EQ(e.message, GetParam().message);
  EXPECT_EQ(e.to_string(), std::string(GetParam().printed_prefix) + GetParam().message);
}

// The leading word does not decide alone: two messages starting with "SyntaxError" end up as an
// unbound variable and as a math error. "expected" needs more beside it, since "expected a list,
// got 3" is a type error but "expected something" is not. Letter case is ignored, and a message
// that matches nothing, the empty one included, counts as an execution error.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        Case{"TypeError: AND requires boolean operands, left operand is 1", CypherError::Kind::Type,
             "type error: "},
        Case{"expected a list, got 3", CypherError::Kind::Type, "type error: "},
        Case{"SyntaxError(ProcedureNotFound): procedure `x` not found", CypherError::Kind::VariableNotBound,
             "variable not bound: "},
        Case{"ArithmeticError: division by zero in x / 0", CypherError::Kind::Math, "math error: "},
        Case{"SyntaxError(IntegerOverflow): integer literal out of range", CypherError::Kind::Math,
             "math error: "},
        Case{"unknown function: foo", CypherError::Kind::Execution, "execution error: "},
        Case{"expected something", CypherError::Kind::Execution, "execution error: "},
        Case{"node not found in storage", CypherError::Kind::VariableNotBound, "variable not bound: "},
        Case{"storage: MDB_MAP_FULL", CypherError::Kind::StorageDependency, "storage dependency error: "},
        Case{"Type Mismatch HERE", CypherError::Kind::Type, "type error: "},
        Case{"", CypherError::Kind::Execution, "execution error: "}));

// These factories fix the kind themselves, whatever words the message holds.
TEST(CypherErrorText, Prefixes) {
  EXPECT_EQ(CypherError::planner("failed to generate MATCH plan").to_string(),
            "planner error: failed to generate MATCH plan");
  EXPECT_EQ(CypherError::parse("x").to_string(), "parse error: x");
}

}  // namespace
}  // namespace kavrodb::syntax
