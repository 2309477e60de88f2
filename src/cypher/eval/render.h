// Values as the caller sees them, and expressions as text.
//
//  - value_to_json: the JSON value of a result column. A column holding one
//    node or relationship shows its property map, one holding the
//    relationships a variable-length pattern bound shows their tagged maps;
//    nodes and relationships inside lists and maps that expressions built
//    become short Cypher-like texts.
//  - node_text / edge_text / json_text: those Cypher-like texts, e.g.
//    (:Person {name: 'Ann'}) and :KNOWS {since: 2020}; floats use the
//    toString layout (1e+16, 2.0).
//  - expr_text: default column names written from expressions.
//  - message_json: compact JSON of a value quoted inside an error message.
#pragma once

#include <span>
#include <string>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/value.h"
#include "cypher/syntax/expr.h"

namespace kavrodb::eval {

// Compact JSON text (no spaces, keys in order, JSON string escapes) with
// floats in the toString layout.
std::string message_json(const JsonValue& v);
void append_message_json(const JsonValue& v, std::string& out);

// Tagged maps of entities inside expression results.
JsonValue node_map(NodeId id, JsonValue properties);
JsonValue edge_map(EdgeId id, NodeId start, NodeId end, JsonValue properties);
// {"__type__": "__Path__", "nodes": …, "relationships": …}.
JsonValue path_map(JsonList nodes, JsonList relationships);

// Result value of a column (`v` null for Unbound). One node or relationship
// shows as its property map; a relationship list (a variable-length
// pattern's) as the List of their tagged maps (edge_list_to_json); any JSON
// value through render_entity_refs. Fails with "node not found: <id>",
// "edge not found: <id>" or the store's / decoder's text.
Fallible<JsonValue> value_to_json(GraphReader& graph, const Value* v);
// The tagged map of a node as expressions see it (the statement's written
// state first); "node not found: <id>" when it does not exist.
Fallible<JsonValue> node_to_json(GraphReader& graph, NodeId id);
// The tagged map of a relationship: written snapshot first, then the store.
Fallible<JsonValue> edge_to_json(GraphReader& graph, EdgeId id);
// The List of edge_to_json of each id, in order; fails with the first error.
Fallible<JsonValue> edge_list_to_json(GraphReader& graph, std::span<const EdgeId> ids);
// The path map of `nodes` joined by `relationships` (one fewer), each entity
// as node_to_json / edge_to_json give it; fails with the first error.
Fallible<JsonValue> path_to_json(GraphReader& graph, std::span<const NodeId> nodes,
                                 std::span<const EdgeId> relationships);
// Replaces tagged nodes by their text and tagged relationships by a
// one-element List holding their text, at any depth. Never fails.
JsonValue render_entity_refs(GraphReader& graph, JsonValue v);

// "(:L1:L2 {k: v})"; "()" for a missing node. Never fails.
std::string node_text(GraphReader& graph, NodeId id);
// ":TYPE {k: v}"; empty for a missing relationship. Never fails.
std::string edge_text(GraphReader& graph, EdgeId id);
// Cypher-literal text: 'it\'s', [1, 2], {a: 1}, 1.0, 1e+16.
std::string json_text(const JsonValue& v);

std::string expr_text(const syntax::Expr& e);
std::string literal_text(const syntax::Literal& l);
std::string node_pattern_text(const syntax::NodePattern& n);

}  // namespace kavrodb::eval
