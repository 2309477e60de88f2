// The write executors: CREATE of patterns, MERGE, SET, REMOVE and DELETE
// applied to variable bindings inside the running statement's write
// transaction, and the write part of the row pipeline that drives them.
//
// Every executor reads the graph through the statement's write transaction,
// so it sees what the statement itself wrote; expressions are evaluated with
// the context's reader, which sees committed data plus the thread's
// written-entity caches. Every create, SET and REMOVE therefore records the
// entity's new state in those caches (entity_cache.h). DELETE never removes a
// cache entry: a deleted entity keeps its last written state until the
// statement ends.
//
// Failures are message texts. The executors never commit or abort: changes
// made before a failure stay in the transaction, which the statement's driver
// then aborts, so no statement is ever half applied.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/value.h"
#include "cypher/syntax/pattern.h"
#include "cypher/syntax/statement.h"
#include "graph/write_txn.h"

namespace kavrodb::exec::write {

using eval::Bindings;
template <class T>
using WriteResult = std::expected<T, std::string>;

// What every executor works with: the open transaction, the evaluator's
// reader and the statement's parameters. Borrowed for one call.
struct WriteContext {
  graph::WriteTxn& txn;
  eval::GraphReader& reader;
  const eval::Params& params;
};

// The stored property object of a CREATE pattern's map: every entry
// evaluated over `bindings`; null values are left out. Absent map: {}.
WriteResult<eval::JsonValue> eval_property_map(const WriteContext& ctx, const syntax::PropertyMap* map,
                                               const Bindings& bindings);

// Creates the pattern's nodes (reusing those its variables bind to nodes in
// `bindings`) and all its relationships, records them in the written-entity
// caches and returns the variables it bound, its path variable included.
// `bindings` is not changed.
WriteResult<Bindings> create_pattern(const WriteContext& ctx, const syntax::Pattern& pattern,
                                     const Bindings& bindings);

// Inserts every entry of `more` into `into`, replacing equal names.
void extend(Bindings& into, const Bindings& more);

// SET items applied in order to one binding, each completely before the next.
WriteResult<void> execute_set(const WriteContext& ctx, const Bindings& bindings,
                              std::span<const syntax::SetItem> items);
// One REMOVE item applied to one binding.
WriteResult<void> execute_remove(const WriteContext& ctx, const syntax::RemoveItem& item,
                                 const Bindings& bindings);

// What a SET item's variable denotes.
struct SetTarget {
  enum class Kind { Node, Relationship, Skip };
  Kind kind = Kind::Skip;
  std::uint64_t id = 0;
};
WriteResult<SetTarget> resolve_set_target(const Bindings& bindings, std::string_view variable);

// DELETE / DETACH DELETE of every entity the targets denote over all
// bindings: relationships first, then nodes (a node that still has
// relationships is refused without DETACH). Everything is gathered before
// the first deletion.
WriteResult<void> execute_delete(const WriteContext& ctx, std::span<const Bindings> bindings,
                                 std::span<const syntax::Expr> targets, bool detach);

// MERGE of one element for one input binding: one binding per occurrence of
// the pattern (after ON MATCH SET), or the one binding of the created
// pattern (after ON CREATE SET); either binds the path variable too.
WriteResult<std::vector<Bindings>> execute_merge(const WriteContext& ctx, const syntax::MergeStatement& merge,
                                                 const Bindings& input);

// Whether every key of `required` is in `props` with an equal value (numbers
// by value). An empty requirement matches anything.
bool properties_match(const eval::JsonValue& required, const eval::JsonValue& props);
// Whether node `id` carries every label and matches `required`.
WriteResult<bool> node_matches(graph::WriteTxn& txn, std::uint64_t id, std::span<const std::string> labels,
                               const eval::JsonValue& required);

// Written-entity cache upkeep after a property change; `label_ids` are the
// node's stored labels.
void refresh_written_node(graph::WriteTxn& txn, std::uint64_t id, std::span<const store::LabelId> label_ids,
                          eval::JsonValue props);
void refresh_written_edge(graph::WriteTxn& txn, std::uint64_t id, eval::JsonValue props);
// The node's stored property map through the transaction; null when absent
// or unreadable.
eval::JsonValue stored_node_properties(graph::WriteTxn& txn, std::uint64_t id);

// The write part of the pipeline: applies `clause` to `rows` in order and
// returns the rows it passes on (CREATE and MERGE extend them with the
// variables they bind; MERGE may multiply a row).
WriteResult<std::vector<eval::Row>> execute_write_part(const WriteContext& ctx, std::vector<eval::Row> rows,
                                                       const syntax::Clause& clause);

}  // namespace kavrodb::exec::write
