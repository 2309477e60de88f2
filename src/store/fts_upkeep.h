// Full-text upkeep called by every node write: the per-label text indexes
// over node properties ("fts_meta:" markers), their documents ("fts_docs"),
// postings ("fts_postings") and statistics ("fts_stats:" keys). While a label
// has no text index these calls find nothing to do.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"
#include "value/hash_table.h"
#include "value/json_value.h"

namespace kavrodb::store::fts_mod {

// Term -> frequency in one text, in the map's own order.
using TermCounts = std::map<std::string, std::uint32_t>;

// Splits `text` into terms for language byte `language` (1..6).
TermCounts tokenize(std::string_view text, std::uint8_t language);

// Property key ids with a text index on the label, in marker-key byte order
// (ids that are not a decimal u32 are skipped).
std::expected<std::vector<PropKeyId>, GraphError> indexed_properties(const GraphStore& s, const LmdbTxn& txn,
                                                                     LabelId label);
// The index's language byte: 1 when absent or empty, 0 and >= 7 read as 1.
std::expected<std::uint8_t, GraphError> index_language(const GraphStore& s, const LmdbTxn& txn, LabelId label,
                                                       PropKeyId prop);

// Postings of one index gathered in memory and written a term at a time, for
// documents added in ascending node order.
class PostingBuffer {
 public:
  void add(const std::string& term, NodeId node, std::uint32_t tf);
  // Appends the postings of `later`, whose documents all come after this
  // buffer's, and empties it.
  void append(PostingBuffer& later);
  std::size_t bytes() const { return bytes_; }
  // Writes and forgets everything gathered; a statement asked to stop
  // (value::stop_requested) ends it with GraphError::interrupted().
  std::expected<void, GraphError> flush(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                        PropKeyId prop);

 private:
  value::HashMap<std::string, std::string> terms_;  // term -> packed posting values
  std::size_t bytes_ = 0;
};

// Writes one document of the index (label, prop) from its counted terms: the
// "fts_docs" length and one posting per term (into `buffer` when given);
// returns the length. Writes nothing and returns 0 when there is no term.
// Statistics are the caller's.
std::expected<std::uint32_t, GraphError> put_document(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                      PropKeyId prop, NodeId node, const TermCounts& counts,
                                                      PostingBuffer* buffer = nullptr);

// Writes the node's documents, postings and statistics for every text index of
// the label whose property holds a string with at least one term.
std::expected<void, GraphError> index_node_text(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                NodeId node, const value::JsonValue& props);

// Removes what the index upkeep stored for the node under the label from its
// previous properties: its "node_prop_idx" keys (declared indexes with a
// present value, and every other non-null indexable property whose key id
// exists) and its full-text documents, postings and statistics shares.
// Missing keys are no error.
std::expected<void, GraphError> unindex_node(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                             NodeId node, const value::JsonValue& old_props);

}  // namespace kavrodb::store::fts_mod
