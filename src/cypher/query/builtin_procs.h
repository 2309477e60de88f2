// The built-in procedures reached by CALL kavrodb.*: the table of names and
// argument counts, the readers of the optional configuration map, and the
// graph-algorithm bodies that run a topology routine and shape its rows.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/query/procedure.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"
#include "value/json_value.h"

namespace kavrodb::query::builtin_procs {

// Not built in (nullopt), a complete result, or an error text. The name is
// compared exactly; the argument count is checked before anything else,
// then the configuration keys in the procedure's order, then the graph work
// runs. The graph algorithms compute over `read`'s commit, so a statement
// that calls them and reads through `read` sees one committed state; the
// retrieval procedures search in transactions of their own. Takes no write
// lock; keeps nothing between calls.
using Outcome = std::expected<std::optional<Procedure>, std::string>;
Outcome call_builtin(const graph::ReadTxn& read, std::string_view name,
                     const std::vector<value::JsonValue>& args);

// The order of the members of one community: higher score first, a NaN
// score after every number, then ascending node id (a strict weak order).
bool member_before(const std::pair<std::uint64_t, float>& a, const std::pair<std::uint64_t, float>& b);

// "ProcedureCallFailed: " and the error's text.
std::string graph_error(const store::GraphError& error);

// Configuration readers. `config` is the configuration argument (absent when
// the call has none); absent, null or a null entry reads as absent. Their
// failures are the "ProcedureCallFailed: procedure `{procedure}` ..." texts.
using Config = const value::JsonValue*;
std::expected<const value::JsonValue*, std::string> config_field(std::string_view procedure, Config config,
                                                                 std::string_view key);
std::expected<std::uint64_t, std::string> config_uint(std::string_view procedure, Config config,
                                                      std::string_view key, std::uint64_t fallback);
std::expected<std::optional<std::uint64_t>, std::string> config_opt_uint(std::string_view procedure,
                                                                         Config config, std::string_view key);
std::expected<float, std::string> config_number(std::string_view procedure, Config config,
                                                std::string_view key, float fallback);
std::expected<std::optional<std::string>, std::string> config_opt_string(std::string_view procedure,
                                                                         Config config, std::string_view key);
// Up to three strings or nulls, each filling the slot of its position; the
// messages name kavrodb.triangleCount.
std::expected<std::array<std::optional<std::string>, 3>, std::string> config_string_list(
    Config config, std::string_view key);

}  // namespace kavrodb::query::builtin_procs
