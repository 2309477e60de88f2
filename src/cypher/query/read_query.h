// The read-query driver: from a parsed query to its finished result, and the
// shaping of result rows (column names, records, DISTINCT, RETURN *).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/value.h"
#include "cypher/query/query_result.h"
#include "cypher/syntax/statement.h"
#include "graph/graph.h"
#include "graph/read_txn.h"
#include "graph/write_txn.h"

namespace kavrodb::query {

using Record = std::vector<value::JsonValue>;

// Runs one query: resolves SKIP and LIMIT, plans, optimises, runs the row
// pipeline (a read-only plan is first offered to the column-batch entry) and
// shapes the rows. Every read goes through one read transaction, `read` when
// the caller began it (its procedures ran in it), else one begun first, so
// what the query reads of the committed state is of one commit, whatever
// writers commit meanwhile; one begun here ends on every path. A query with a write
// clause needs `txn`, the statement's open write transaction, which its write
// parts write through (without it they fail with an internal error); its
// expressions see its own writes through fresh written-entity caches,
// installed for the run. Fails with an error text (the caller classifies it
// and aborts the transaction).
std::expected<QueryResult, std::string> execute_query(const graph::Graph& graph, const syntax::Query& query,
                                                      const eval::Params& params,
                                                      graph::WriteTxn* txn = nullptr,
                                                      const graph::ReadTxn* read = nullptr);

// Whether a top-level clause of `query` writes (CREATE, MERGE, SET, DELETE,
// REMOVE).
bool has_write_clause(const syntax::Query& query);

// Replaces a SKIP or LIMIT expression that is neither absent nor a literal by
// the integer literal of its value and sets `changed`; `clause` ("SKIP" or
// "LIMIT") is named in the messages.
std::expected<void, std::string> resolve_skip_limit(eval::GraphReader& reader,
                                                    std::optional<syntax::Expr>& slot,
                                                    std::string_view clause, const eval::Params& params,
                                                    bool& changed);

// For each item: its alias, else its source text, else its expression's text.
std::vector<std::string> output_column_names(std::span<const syntax::ReturnItem> items);

// The name a projection binds an item under: its alias, else its expression's text.
std::string item_lookup_name(const syntax::ReturnItem& item);

// The duplicate key of a record: per value, the byte 0x01 then its key text.
std::string row_key(const Record& record);
// The duplicate key of record `i` of `result`: its key in `result.keys` when
// the result has them, else its row_key.
std::string record_key(const QueryResult& result, std::size_t i);
// Appends to a record's key the part of one value before it is shown: the
// byte 0x01, then its key text, a node, a relationship or a relationship list
// by identity; an absent value as null. Records without such values get the
// same key from row_key.
void append_record_key(std::string& key, const eval::Value* v);
// Whether showing `v` may lose the identity of entities: a node, a
// relationship, a relationship list, or a list or map, which may hold them.
bool may_show_entities(const eval::Value* v);
// Removes later duplicates, keeping the order of the rest.
void dedupe_result_rows(std::vector<Record>& records);

// RETURN * helpers.
std::optional<std::string> visible_column_name(std::string_view name);
std::vector<std::string> star_columns_from_row(const eval::Row& row);
std::vector<std::string> star_columns_from_query(std::span<const syntax::Clause> clauses);
void sort_column_names(std::vector<std::string>& names);

}  // namespace kavrodb::query
