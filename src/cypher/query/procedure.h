// Procedures as a CALL clause sees them: the complete result of one call
// (`Procedure`), the registry of procedures that are not built in, and the
// binding of a result to the clause's arguments and YIELD part.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/eval/value.h"
#include "cypher/semantic/name_set.h"
#include "cypher/syntax/statement.h"
#include "value/json_value.h"

namespace kavrodb::query {

// What a parameter accepts, or what an output column holds. Null is accepted
// by every kind; a float parameter accepts any number, as a number one does.
enum class FieldKind : std::uint8_t { Boolean, Integer, Float, Number, String, Any };

// A parameter or output column.
struct ProcedureField {
  std::string name;
  FieldKind kind = FieldKind::Any;
};

// The whole result of a procedure. A registered procedure's rows start with
// the argument values they answer, followed by one value per output; a
// built-in procedure declares no parameters and its rows hold outputs only.
// A procedure without parameters may answer by column instead: one column
// per output, all of one length, and no `rows`.
struct Procedure {
  std::string name;
  std::vector<ProcedureField> parameters;
  std::vector<ProcedureField> outputs;
  std::vector<std::vector<value::JsonValue>> rows;
  syntax::CallRows::Columns columns;
};

// Procedures that are not built in, by exact name. The engine keeps it empty.
using ProcedureRegistry = std::unordered_map<std::string, Procedure>;

namespace procedure {

// What the CALL clause tells the binder.
struct CallShape {
  bool implicit_args = false;
  bool in_query = false;  // every call but a standalone one
  const std::optional<std::vector<syntax::YieldItem>>* yields = nullptr;
  bool yield_star = false;
};

// Checks the arguments (passing mode, count, kinds; an implicit standalone
// call takes them from `params` by parameter name), keeps the rows whose
// leading values equal the arguments (numbers compared as doubles), and binds
// the outputs named by YIELD (or all of them) to variables that `bound` does
// not hold. Fails with one of the binder's seven "SyntaxError(...)" /
// "ParameterMissing(...)" texts. `proc` is left unchanged.
std::expected<syntax::ResolvedCall, std::string> bind_call(const Procedure& proc,
                                                           const std::vector<value::JsonValue>& args,
                                                           const CallShape& shape,
                                                           const semantic::NameSet& bound,
                                                           const eval::Params& params);

// The same for a procedure the caller gives up: when every output is bound in
// declared order and no argument selects rows, the rows are moved, not copied.
std::expected<syntax::ResolvedCall, std::string> bind_call(Procedure&& proc,
                                                           const std::vector<value::JsonValue>& args,
                                                           const CallShape& shape,
                                                           const semantic::NameSet& bound,
                                                           const eval::Params& params);

}  // namespace procedure
}  // namespace kavrodb::query
