// The parts of the retrieval procedures kavrodb.retrieve.vector and
// kavrodb.retrieve.hybrid that turn call arguments into retrieval inputs and
// a retrieval result into rows. Failures are the procedures' final
// "ProcedureCallFailed: ..." texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/query/builtin_procs.h"
#include "graph/graph.h"
#include "search/retrieve.h"
#include "value/json_value.h"

namespace kavrodb::query::builtin_procs {

// Null: the empty vector. A list of numbers (any kind) as float32, each
// through a 64-bit float. Another list: "... query vector must contain only
// numbers"; any other value: "... query vector must be a list of numbers".
std::expected<std::vector<float>, std::string> parse_query_vector(std::string_view procedure,
                                                                  const value::JsonValue& arg);
// Null: the empty text; a string: itself; else "... text query argument must
// be a string".
std::expected<std::string, std::string> parse_text_query(std::string_view procedure,
                                                         const value::JsonValue& arg);
// The `fusion` configuration value (null when absent): "rrf" in any case or
// absent gives Rrf 60; a map with both numeric weights gives WeightedSum, else
// one with an unsigned-integer rrfK gives Rrf with its low 32 bits.
std::expected<search::retrieve::FusionStrategy, std::string> config_fusion(const value::JsonValue* fusion);
// One row per result node, (id, value): seeds first by score (higher first
// when `higher_first`; NaN after every number), equal scores by ascending id,
// then unscored nodes by ascending id. The value is the score as a float, or null when
// there is none or it is not finite.
std::vector<std::vector<value::JsonValue>> retrieval_rows(search::retrieve::RetrievalResult result,
                                                          bool higher_first);
// "ProcedureCallFailed: " + the retrieval error's text.
std::string retrieval_error(const search::retrieve::RetrievalError& error);

// The bodies of kavrodb.retrieve.vector (query vector; keys k, hops,
// maxDistance, maxNodes; rows nodeId, distance, nearest first) and
// kavrodb.retrieve.hybrid (query vector, text; keys vectorK, textK, textLabel,
// textProperty, hops, maxDistance, maxNodes, vectorLabel, fusion; rows nodeId,
// score, best first). The argument count is checked by the caller.
Outcome retrieve_vector_procedure(const graph::Graph& graph, std::string_view name,
                                  const std::vector<value::JsonValue>& args, Config config);
Outcome retrieve_hybrid_procedure(const graph::Graph& graph, std::string_view name,
                                  const std::vector<value::JsonValue>& args, Config config);

}  // namespace kavrodb::query::builtin_procs
