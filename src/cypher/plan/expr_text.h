// The Cypher text of an expression, as it names an unaliased column. The
// planner keeps its own copy of this rendering so that it does not depend on
// the evaluator's result rendering; both follow the same rules and must stay
// in step.
#pragma once

#include <string>

#include "cypher/syntax/expr.h"

namespace kavrodb::plan {

// The expression written back in Cypher notation (no parentheses around
// operators; CASE is "case"; see expr_text.cc). Never fails.
std::string expr_text(const syntax::Expr& e);

// A literal as written in a column name: strings in single quotes unescaped,
// floats shortest and without exponent ("2" for 2.0), lists joined by ",".
std::string literal_text(const syntax::Literal& l);

// The shortest decimal text of `v` that reads back as `v`, never in exponent
// notation, without a fractional part when integral.
std::string plain_float_text(double v);

}  // namespace kavrodb::plan
