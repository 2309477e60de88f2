// The evaluator's view of a database: every read goes to the committed store
// through the statement's read transaction, single properties through the
// property columns when they hold that transaction's commit. The query
// driver builds one per statement, hands it to every expression the row
// pipeline evaluates and renders the result with it, so the whole statement
// sees one committed state: an entity found once is found again by every
// later read. Errors are the store error's display text or the property
// decoder's message.
#pragma once

#include "columns/property_lookup.h"
#include "cypher/eval/graph_reader.h"
#include "graph/graph.h"
#include "graph/read_txn.h"
#include "value/hash_table.h"

namespace kavrodb::exec {

class StoreReader final : public eval::GraphReader {
 public:
  // Borrows `read`, which must outlive the reader. One reader serves one
  // thread.
  explicit StoreReader(const graph::ReadTxn& read) : read_(&read), graph_(&read.graph()) {}

  eval::Fallible<std::optional<eval::JsonValue>> read_node_properties(eval::NodeId id) override;
  eval::Fallible<std::optional<eval::StoredEdge>> read_edge(eval::EdgeId id) override;
  eval::Fallible<std::vector<std::string>> read_node_labels(eval::NodeId id) override;
  eval::Fallible<std::optional<std::string>> type_name(std::uint32_t type_id) override;
  eval::Fallible<std::optional<eval::JsonValue>> node_property(eval::NodeId id,
                                                               std::string_view key) override;
  eval::Fallible<std::optional<eval::JsonValue>> edge_property(eval::EdgeId id,
                                                               std::string_view key) override;
  // From the record's header, its properties left unread.
  eval::Fallible<std::optional<std::uint32_t>> edge_type(eval::EdgeId id) override;
  // The stored embedding, and the exact distance under the stored metric
  // (errors are the vector component's texts).
  eval::Fallible<std::optional<std::vector<float>>> node_embedding(eval::NodeId id) override;
  eval::Fallible<float> vector_distance(const std::vector<float>& a, const std::vector<float>& b) override;
  // Matches the pattern with the expansion operator's routine, hop by hop
  // from the node bound to its first variable (pattern_comprehension.cc).
  eval::Fallible<eval::JsonValue> eval_pattern_comprehension(const eval::Bindings& context,
                                                             const syntax::Pattern& pattern,
                                                             const syntax::Expr* predicate,
                                                             const syntax::Expr& transform,
                                                             const eval::Params& params) override;

  const graph::Graph& graph() const { return *graph_; }
  const graph::ReadTxn& read_txn() const { return *read_; }

 private:
  columns::PropertyReader& reader_for(eval::NameMap<columns::PropertyReader>& readers,
                                      columns::ColumnCache& cache, columns::Entity entity,
                                      std::string_view key);

  const graph::ReadTxn* read_;
  const graph::Graph* graph_;
  // The type names found, by type id: a name once given never changes.
  value::HashMap<std::uint32_t, std::string> type_names_;
  // One resolved reader per property name, for the run's repeated reads; the
  // maps are emptied when they reach a bound.
  eval::NameMap<columns::PropertyReader> node_readers_;
  eval::NameMap<columns::PropertyReader> edge_readers_;
  // The readers used last, checked before the maps: a row's few property
  // reads repeat the same handful of names. Dropped whenever a map is emptied.
  struct RecentReader {
    columns::PropertyReader* reader = nullptr;
    columns::Entity entity = columns::Entity::Node;
  };
  static constexpr std::size_t kRecent = 4;
  RecentReader recent_[kRecent];
  std::size_t recent_next_ = 0;
};

}  // namespace kavrodb::exec
