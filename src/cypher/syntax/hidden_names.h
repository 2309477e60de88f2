// Names the system gives what a query leaves unnamed: the nodes and
// relationships of a pattern written without a variable, the path an
// expansion keeps, aggregate columns and the like. Each holds a backtick,
// which no identifier can: the lexer ends a backquoted name at the first
// backtick, and a plain name has none. So a hidden name never meets a
// name the query wrote, and hiding them (RETURN *) never hides a user's
// variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrodb::syntax {

// The mark every hidden name begins with.
inline constexpr char kHiddenMark = '`';

// "`" + `text`.
std::string hidden_name(std::string_view text);

// The node that starts path pattern `pattern` ("`seed_0").
std::string hidden_seed(std::uint64_t pattern);
// The relationship of hop `hop` of path pattern `pattern` ("`rel_0_1").
std::string hidden_rel(std::uint64_t pattern, std::uint64_t hop);
// The node at the end of hop `hop` of path pattern `pattern` ("`target_0_1").
std::string hidden_target(std::uint64_t pattern, std::uint64_t hop);
// The path an expansion binds for the pattern ending at `node` ("`path_b").
std::string path_name(std::string_view node);

// Whether `name` is a hidden name.
bool is_hidden_name(std::string_view name);
// Whether `name` is the hidden path of some node (see path_name).
bool is_path_name(std::string_view name);

}  // namespace kavrodb::syntax
