// The column-wise copy of the properties of all nodes, or of all edges: one row
// per entity, one PropertyColumn per property name. Built in full from a scan,
// then kept current by refreshing the rows of changed ids. A ColumnStore has no
// lock of its own; its ColumnCache keeps writers (build, refresh, histogram
// fill) apart from readers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columns/histogram.h"
#include "columns/label_members.h"
#include "columns/property_column.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "store/lmdb_env.h"
#include "value/hash_table.h"
#include "value/json_value.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

// The key form of the hash maps keyed by name (absl's string_view is its own
// type in this build).
inline absl::string_view name_key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// (entity id, property map) pairs as read from the store.
using EntityProps = std::vector<std::pair<std::uint64_t, value::JsonValue>>;
// Property maps aligned with requested ids; none where no entity has the id.
using FetchedBatch = std::vector<std::optional<value::JsonValue>>;
// Reads the property maps of a chunk of ids.
using FetchFn = std::function<std::expected<FetchedBatch, store::GraphError>(std::span<const std::uint64_t>)>;

// Ids handed to one fetch of a refresh at most.
inline constexpr std::size_t kRefreshChunk = 4096;

class ColumnStore {
 public:
  using Columns = value::HashMap<std::string, PropertyColumn>;
  using Histograms = value::HashMap<std::string, std::optional<Histogram>>;

  ColumnStore() = default;
  ColumnStore(ColumnStore&&) = default;
  ColumnStore& operator=(ColumnStore&&) = default;

  // One row per entity in list order (also for entities without properties or
  // whose property map is not a JSON object), one column per property name
  // met; with `only_property` only that name gets a column. Consumes the list.
  static ColumnStore build(EntityProps entities,
                           std::optional<std::string_view> only_property = std::nullopt);

  // Scans the "edges" database as `txn` sees it and builds the store of
  // every edge property. Fails with the first storage or decode error.
  static std::expected<ColumnStore, store::GraphError> build_edges(const store::GraphStore& store,
                                                                   const store::LmdbTxn& txn);

  // Brings the rows of the given node ids (any order, repeats allowed) up to
  // date from the store as `txn` sees it, reading at most kRefreshChunk ids
  // at a time. New ids get new rows, ids without a node are skipped, removed
  // properties become null, values a column's kind cannot hold turn it Mixed.
  // Drops the cached histograms of the columns whose cells change (see
  // apply). On failure the chunks
  // before the failing one are applied and the error is returned; the caller
  // must not read the store again before a full build.
  std::expected<void, store::GraphError> refresh(const store::GraphStore& store, const store::LmdbTxn& txn,
                                                 std::span<const store::NodeId> ids);
  // The same for an edge store.
  std::expected<void, store::GraphError> refresh_edges(const store::GraphStore& store,
                                                       const store::LmdbTxn& txn,
                                                       std::span<const store::EdgeId> ids);
  // The refresh over any source of property maps.
  std::expected<void, store::GraphError> refresh_from(std::span<const std::uint64_t> ids,
                                                      const FetchFn& fetch);

  // Brings one entity's row up to date from its property map (a non-object
  // leaves every cell of the row null). Drops the cached histogram of each
  // column whose cell or kind changes and keeps the others, so that every
  // histogram kept is the one a build of the new rows would make.
  void apply(std::uint64_t id, value::JsonValue props);

  void clear_histograms() { histograms_.clear(); }
  void forget_histogram(std::string_view name);

  // The nodes of each label (a node store's; empty until set).
  const LabelMembers& labels() const { return labels_; }
  void set_labels(LabelMembers labels) { labels_ = std::move(labels); }

  // Number of rows.
  std::size_t size() const { return ids_.size(); }
  const std::vector<std::uint64_t>& ids() const { return ids_; }
  // Whether the rows hold their ids in ascending order (row r's id below row
  // r + 1's), as a build from a scan in key order and later new ids give.
  bool ids_ascending() const { return ids_ascend_; }
  // The row of `id`, none when the id has no row.
  std::optional<std::uint32_t> row_of(std::uint64_t id) const {
    if (id < dense_rows_.size() && dense_rows_[id] != kNoRow) return dense_rows_[id];
    if (sparse_rows_.empty()) return std::nullopt;
    auto it = sparse_rows_.find(id);
    if (it == sparse_rows_.end()) return std::nullopt;
    return it->second;
  }
  // The rows of `ids` in their order into `rows` (resized to match); false,
  // with `rows` unspecified, when an id has no row.
  bool rows_of(std::span<const std::uint64_t> ids, std::vector<std::uint32_t>& rows) const;
  // The row of `ids[0]` when the ascending `ids` hold consecutive rows in
  // their order (row of ids[i] = that row + i), so that their rows need no
  // lookup; none otherwise (also for no ids, or an id without a row).
  std::optional<std::uint32_t> first_of_row_run(std::span<const std::uint64_t> ids) const;
  // The column of a property, null when no entity had the name.
  const PropertyColumn* column(std::string_view name) const {
    auto it = columns_.find(name_key(name));
    return it == columns_.end() ? nullptr : &it->second;
  }
  const Columns& columns() const { return columns_; }
  // A process-wide unique stamp, changed by every change of rows or columns:
  // readers that keep a PropertyColumn pointer re-resolve it when it differs.
  std::uint64_t version() const { return version_; }
  const Histograms& histograms() const { return histograms_; }

  // The cached histogram of a node property, built on first request: none for
  // a missing or Mixed column or one without non-null values (also cached).
  // Needs exclusive access to the store.
  const std::optional<Histogram>& histogram(std::string_view name);

 private:
  static constexpr std::uint32_t kNoRow = UINT32_MAX;
  // Ids below this bound (given the row count) are kept in the dense index.
  static bool dense_fits(std::uint64_t id, std::size_t rows) {
    return id < 2 * static_cast<std::uint64_t>(rows) + 1024;
  }

  // The row of `id`, appending one when it has none.
  std::uint32_t row_for(std::uint64_t id);
  // Records `row` as the row of `id` (replacing any row it had).
  void set_row(std::uint64_t id, std::uint32_t row);

  std::vector<std::uint64_t> ids_;
  // Whether ids_ ascends: rows built from a scan in id order, new ids past
  // every earlier one.
  bool ids_ascend_ = true;
  // Row per id: the store's ids are dense, so most live in a vector indexed by
  // id (kNoRow where an id has no row); the rest in a hash map. A dense entry
  // wins over a stale sparse one of the same id.
  std::vector<std::uint32_t> dense_rows_;
  value::HashMap<std::uint64_t, std::uint32_t> sparse_rows_;
  Columns columns_;
  Histograms histograms_;
  LabelMembers labels_;
  std::uint64_t version_ = next_version();

  static std::uint64_t next_version();
};

}  // namespace kavrodb::columns
