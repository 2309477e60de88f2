/*
 * Turns lists of entity property maps into typed columns and keeps them current row by row. A full
 * build numbers rows by list position, gathers each property's values over all rows and converts
 * each gathered vector once. A refresh fetches maps in chunks and passes each to apply, which
 * finds or appends the row and then writes every column. Both paths push an id onto ids_ before
 * calling set_row, since the row count bounds the dense index.
 */
#include "columns/column_store.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kavrodb::columns {

using value::JsonValue;

// Relaxed order is enough because a stamp only has to be unique; it does not order other memory.
// The first one handed out is 1.
std::uint64_t ColumnStore::next_version() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

ColumnStore ColumnStore::build(EntityProps entities, std::optional<std::string_view> only_property) {
  ColumnStore s;
  const std::size_t n = entities.size();
  s.ids_.reserve(n);
  std::uint64_t max_id = 0;
  for (const auto& e : entities) max_id = std::max(max_id, e.first);
  // Sizes the dense index once if the largest id is below 2n + 1024: with 100 entities 1223 fits
  // and 1224 does not. Otherwise set_row grows it as rows come in.
  if (n > 0 && dense_fits(max_id, n)) s.dense_rows_.assign(max_id + 1, kNoRow);
  for (std::size_t i = 0; i < n; ++i) {
    s.ids_.push_back(entities[i].first);
    s.set_row(entities[i].first, static_cast<std::uint32_t>(i));
  }
  s.ids_ascend_ = std::is_sorted(s.ids_.begin(), s.ids_.end());

  // A name gets a vector of n empty values when first met, so entities that lack it need no
  // further step to read as null.
  value::HashMap<std::string, std::vector<std::optional<JsonValue>>> raw;
  for (std::size_t i = 0; i < n; ++i) {
    JsonValue& props = entities[i].second;
    if (!props.is_map()) continue;
    for (auto& [name, v] : props.as_map()) {
      if (only_property && name != *only_property) continue;
      auto it = raw.find(name);
      if (it == raw.end()) it = raw.emplace(std::move(name), std::vector<std::optional<JsonValue>>(n)).first;
      it->second[i] = std::move(v);
    }
    props = JsonValue();  // the map's remains are no longer needed
  }

  s.columns_.reserve(raw.size());
  for (auto& [name, values] : raw) {
    s.columns_.emplace(name, PropertyColumn::from_values(std::move(values)));
  }
  return s;
}

bool ColumnStore::rows_of(std::span<const std::uint64_t> ids, std::vector<std::uint32_t>& rows) const {
  rows.resize(ids.size());
  const std::size_t dense = dense_rows_.size();
  const std::uint32_t* table = dense_rows_.data();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t id = ids[i];
    if (id < dense && table[id] != kNoRow) {
      rows[i] = table[id];
      continue;
    }
    const auto row = row_of(id);
    if (!row) return false;
    rows[i] = *row;
  }
  return true;
}

// For ids 3, 5, 9 in rows 4, 5, 6 the span 6 - 4 equals 3 - 1, so the result is 4. Were id 7
// stored too, 9 would be in row 7 and the result would be none.
std::optional<std::uint32_t> ColumnStore::first_of_row_run(std::span<const std::uint64_t> ids) const {
  if (ids.empty() || !ids_ascend_) return std::nullopt;
  const auto first = row_of(ids.front());
  const auto last = row_of(ids.back());
  // Rows ascend with their ids, so ascending ids spanning as many rows as
  // they are hold each row of the span once, in order.
  if (!first || !last || *last < *first || *last - *first != ids.size() - 1) return std::nullopt;
  return first;
}

void ColumnStore::set_row(std::uint64_t id, std::uint32_t row) {
  if (id < dense_rows_.size()) {
    dense_rows_[id] = row;
  } else if (dense_fits(id, ids_.size())) {
    // The gap is filled with kNoRow, which row_of takes as a miss before trying the hash map, so
    // ids put there earlier stay reachable.
    dense_rows_.resize(id + 1, kNoRow);
    dense_rows_[id] = row;
  } else {
    sparse_rows_.insert_or_assign(id, row);
  }
}

std::uint32_t ColumnStore::row_for(std::uint64_t id) {
  if (auto row = row_of(id)) return *row;
  const auto row = static_cast<std::uint32_t>(ids_.size());
  // While the flag holds, the last id is the largest, so this one comparison decides whether the
  // order survives.
  if (!ids_.empty() && id < ids_.back()) ids_ascend_ = false;
  ids_.push_back(id);
  set_row(id, row);
  return row;
}

void ColumnStore::apply(std::uint64_t id, JsonValue props) {
  version_ = next_version();
  const std::uint32_t row = row_for(id);
  const std::size_t rows = ids_.size();
  const value::JsonMap* map = props.is_map() ? &props.as_map() : nullptr;
  // Every property the entity no longer has must read as null in its row.
  for (auto& [name, col] : columns_) {
    col.resize(rows);
    if (map && map->contains(name)) continue;  // set below
    // Has to be read before the write below. A cell that was already null counted in no histogram,
    // so the cached one still holds.
    if (col.get(row)) forget_histogram(name);
    col.set(row, JsonValue());
  }
  if (!map) return;
  for (auto& [name, v] : props.as_map()) {
    auto it = columns_.find(name);
    if (it == columns_.end()) it = columns_.emplace(name, PropertyColumn()).first;
    PropertyColumn& col = it->second;
    col.resize(rows);
    // Kind and old value are taken before set, which can change both. Without cached histograms
    // there is nothing to drop, so the old cell is not read.
    const auto kind = col.kind();
    const auto old = histograms_.empty() ? std::nullopt : col.get(row);
    const bool same = old && *old == v;
    col.set(row, std::move(v));
    if (!same || col.kind() != kind) forget_histogram(name);
  }
}

void ColumnStore::forget_histogram(std::string_view name) {
  if (auto it = histograms_.find(name_key(name)); it != histograms_.end()) histograms_.erase(it);
}

std::expected<void, store::GraphError> ColumnStore::refresh_from(std::span<const std::uint64_t> ids,
                                                                 const FetchFn& fetch) {
  if (ids.empty()) return {};
  for (std::size_t start = 0; start < ids.size(); start += kRefreshChunk) {
    auto chunk = ids.subspan(start, std::min(kRefreshChunk, ids.size() - start));
    auto batch = fetch(chunk);
    if (!batch) return std::unexpected(std::move(batch.error()));
    for (std::size_t i = 0; i < chunk.size() && i < batch->size(); ++i) {
      auto& props = (*batch)[i];
      if (!props) continue;  // no entity has the id: a row it had keeps its cells
      apply(chunk[i], std::move(*props));
    }
  }
  return {};
}

const std::optional<Histogram>& ColumnStore::histogram(std::string_view name) {
  if (auto it = histograms_.find(name_key(name)); it != histograms_.end()) return it->second;
  std::optional<Histogram> h;
  if (const PropertyColumn* col = column(name); col && col->kind() != PropertyColumn::Kind::Mixed) {
    std::vector<JsonValue> values;
    values.reserve(col->size());
    for (std::size_t r = 0; r < col->size(); ++r) {
      if (auto v = col->get(r)) values.push_back(std::move(*v));
    }
    h = histogram::build(std::move(values));
  }
  // The returned reference points into the map, so it must not be used after the entry is dropped.
  return histograms_.insert_or_assign(std::string(name), std::move(h)).first->second;
}

}  // namespace kavrodb::columns
