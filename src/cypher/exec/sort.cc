// ORDER BY with its top-k bound, sort keys, the count-window selection and
// DISTINCT.
#include <algorithm>
#include <new>
#include <utility>

#include "columns/property_lookup.h"
#include "cypher/eval/compare.h"
#include "cypher/exec/cell_top_k.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/property_batch.h"
#include "cypher/exec/row_tools.h"
#include "cypher/plan/variables.h"

namespace kavrodb::exec {
namespace read {
namespace {

// The JSON value a row holds under `name`, when it holds one.
std::optional<eval::JsonValue> usable_column(const Row& row, std::string_view name) {
  const eval::Value* v = row.get(name);
  if (v && v->is_json()) return v->json();
  return std::nullopt;
}

// The key of an item whose expression failed to evaluate.
eval::JsonValue fallback_key(const syntax::Expr& e, const eval::Params& params, const Row& row) {
  if (const auto* p = e.get_if<syntax::Expr::Prop>()) {
    if (p->key.empty()) return usable_column(row, p->variable).value_or(eval::JsonValue());
    if (auto v = usable_column(row, p->variable + "." + p->key)) return std::move(*v);
    return usable_column(row, p->key).value_or(eval::JsonValue());
  }
  if (e.is<syntax::Expr::CountStar>()) return usable_column(row, "count(*)").value_or(eval::JsonValue());
  if (const auto* l = e.get_if<syntax::Literal>()) return eval::literal_value(*l);
  if (const auto* p = e.get_if<syntax::Expr::Param>()) {
    auto it = params.find(p->name);
    return it == params.end() ? eval::JsonValue() : it->second;
  }
  return eval::JsonValue();
}

// The ORDER BY order of two key lists: negative when `a` comes first,
// positive when `b` does, zero on a tie.
int key_order(const std::vector<eval::JsonValue>& a, const std::vector<eval::JsonValue>& b,
              std::span<const syntax::SortItem> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    eval::Ordering o = compare_sort_keys(a[i], b[i]);
    if (o == eval::Ordering::Equal) continue;
    return (items[i].ascending ? o == eval::Ordering::Less : o == eval::Ordering::Greater) ? -1 : 1;
  }
  return 0;
}

// The first k of entries handed in one at a time, in ORDER BY order of their
// keys (all of them without a limit); entries that tie keep their arrival
// order. The entries are cut back to k whenever they reach 2k, and after a
// cut only an entry that comes strictly before the last kept one is taken
// (a later one that ties with it comes after it).
template <class Payload>
class TopK {
 public:
  using Keys = std::vector<eval::JsonValue>;

  TopK(std::span<const syntax::SortItem> items, std::optional<std::uint64_t> limit, std::size_t expected)
      : items_(items), limit_(limit), k_(limit.value_or(0)) {
    threshold_ = !limit ? UINT64_MAX : (k_ >= (std::uint64_t{1} << 63) ? UINT64_MAX : 2 * k_);
    entries_.reserve(limit ? std::min<std::uint64_t>(expected, threshold_) : expected);
  }

  // True when no entry can be kept (a limit of 0).
  bool takes_nothing() const { return limit_ && k_ == 0; }
  // Whether an entry with `keys` would be taken now.
  bool admits(const Keys& keys) const { return !bound_ || key_order(keys, *bound_, items_) < 0; }
  // The keys of the last entry kept by the latest cut, if any.
  const std::optional<Keys>& bound() const { return bound_; }
  // Takes an entry that `admits` accepted; true when it made a cut.
  bool add(Keys keys, Payload payload) {
    entries_.push_back(Entry{std::move(keys), seq_++, std::move(payload)});
    if (!limit_ || entries_.size() < threshold_) return false;
    cut();
    bound_ = entries_.back().keys;
    return true;
  }
  // The payloads of the first k entries, in order.
  std::vector<Payload> finish() {
    cut();
    std::vector<Payload> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(std::move(e.payload));
    return out;
  }

 private:
  struct Entry {
    Keys keys;
    std::uint64_t seq;
    Payload payload;
  };
  void cut() {
    std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
      const int o = key_order(a.keys, b.keys, items_);
      return o != 0 ? o < 0 : a.seq < b.seq;
    });
    if (limit_ && entries_.size() > k_)
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(k_), entries_.end());
  }

  std::span<const syntax::SortItem> items_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t k_;
  std::uint64_t threshold_;
  std::vector<Entry> entries_;
  std::uint64_t seq_ = 0;
  std::optional<Keys> bound_;
};

}  // namespace

namespace {

// Item i's keys read ahead for a whole batch, one per row, when present.
using ReadAhead = std::vector<std::optional<std::vector<eval::JsonValue>>>;

// Replaces the contents of `keys` with the sort keys of `row`, taking item
// i's key from `ahead[i][index]` where that was read ahead.
void fill_sort_keys(std::span<const syntax::SortItem> items, eval::GraphReader& graph,
                    const eval::Params& params, const Row& row, std::vector<eval::JsonValue>& keys,
                    ReadAhead* ahead = nullptr, std::size_t index = 0) {
  keys.clear();
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (ahead && (*ahead)[i]) {
      keys.push_back(std::move((*(*ahead)[i])[index]));
      continue;
    }
    auto v = eval::eval_in_row(graph, row, items[i].expr, params);
    keys.push_back(v ? std::move(*v) : fallback_key(items[i].expr, params, row));
  }
}

}  // namespace

std::vector<eval::JsonValue> eval_sort_keys(std::span<const syntax::SortItem> items, eval::GraphReader& graph,
                                            const eval::Params& params, const Row& row) {
  std::vector<eval::JsonValue> keys;
  fill_sort_keys(items, graph, params, row, keys);
  return keys;
}

namespace {

// Rows handed in one at a time in input order, put in ORDER BY order at the
// end. With a limit k the buffer is cut back to the first k whenever it
// reaches 2k entries, and a row behind the last kept entry is not taken.
class SortBuffer {
 public:
  SortBuffer(std::span<const syntax::SortItem> items, std::optional<std::uint64_t> limit,
             std::size_t expected)
      : items_(items), top_(items, limit, expected) {}

  // Adds `row`; `ahead`, when given, holds keys read ahead for the batch
  // the row is number `index` of.
  void add(eval::GraphReader& graph, const eval::Params& params, Row row, ReadAhead* ahead = nullptr,
           std::size_t index = 0) {
    if (top_.takes_nothing()) return;
    // The keys go to a reused buffer first: most rows of a bounded sort are
    // dropped right after.
    fill_sort_keys(items_, graph, params, row, keys_, ahead, index);
    if (!top_.admits(keys_)) return;
    top_.add(std::exchange(keys_, {}), std::move(row));
  }

  // The rows in order.
  std::vector<Row> finish() { return top_.finish(); }

 private:
  std::span<const syntax::SortItem> items_;
  TopK<Row> top_;
  std::vector<eval::JsonValue> keys_;
};

}  // namespace

eval::Ordering compare_sort_keys(const eval::JsonValue& a, const eval::JsonValue& b) {
  // Two integers of one form that fit a signed 64-bit integer compare as
  // such (the common key, answered without the general comparison).
  if (a.is_integer() && b.is_integer() && a.number_kind() == b.number_kind()) {
    if (a.number_kind() == eval::JsonValue::NumberKind::Signed) {
      const std::int64_t x = a.as_i64(), y = b.as_i64();
      return x < y ? eval::Ordering::Less : (y < x ? eval::Ordering::Greater : eval::Ordering::Equal);
    }
    const std::uint64_t x = a.as_u64(), y = b.as_u64();
    if ((x | y) <= static_cast<std::uint64_t>(INT64_MAX)) {
      return x < y ? eval::Ordering::Less : (y < x ? eval::Ordering::Greater : eval::Ordering::Equal);
    }
  }
  eval::Ordering o = eval::compare_values(a, b);
  return o == eval::Ordering::Incomparable ? eval::sort_order(a, b) : o;
}

std::vector<Row> sort_rows(eval::GraphReader& graph, std::vector<Row> rows,
                           std::span<const syntax::SortItem> items, std::optional<std::uint64_t> limit,
                           const eval::Params& params) {
  if (limit && *limit == 0) return {};
  SortBuffer buffer(items, limit, rows.size());
  for (Row& row : rows) buffer.add(graph, params, std::move(row));
  return buffer.finish();
}

std::optional<std::vector<std::size_t>> top_k_indices(std::span<const std::uint64_t> values, std::uint64_t k,
                                                      bool descending) {
  const std::size_t n = values.size();
  if (k == 0 || k >= n) return std::nullopt;
  std::vector<std::uint64_t> copy(values.begin(), values.end());
  auto nth = copy.begin() + static_cast<std::ptrdiff_t>(k - 1);
  if (descending) {
    std::nth_element(copy.begin(), nth, copy.end(), std::greater<>());
  } else {
    std::nth_element(copy.begin(), nth, copy.end());
  }
  const std::uint64_t t = *nth;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (descending ? values[i] >= t : values[i] <= t) kept.push_back(i);
  }
  if (kept.size() == n) return std::nullopt;
  return kept;
}

namespace {

// The first key of the bound as an integer cell compares with it: null, an
// integer of the signed 64-bit range, or neither.
struct CellBound {
  enum class Kind { Null, Int, Other } kind = Kind::Other;
  std::int64_t value = 0;

  static CellBound of(const eval::JsonValue& v) {
    if (v.is_null()) return {Kind::Null, 0};
    if (v.is_integer() && v.number_kind() == eval::JsonValue::NumberKind::Signed) {
      return {Kind::Int, v.as_i64()};
    }
    if (v.is_integer() && v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return {Kind::Int, static_cast<std::int64_t>(v.as_u64())};
    }
    return {};
  }
  // compare_sort_keys of cell `i` of `cells` (integers) and the bound's
  // first key; none when the bound is neither null nor such an integer. Null
  // sorts after every number and ties with null.
  std::optional<eval::Ordering> compare(const NumberColumn& cells, std::size_t i) const {
    if (kind == Kind::Other) return std::nullopt;
    if (cells.null[i]) return kind == Kind::Null ? eval::Ordering::Equal : eval::Ordering::Greater;
    if (kind == Kind::Null) return eval::Ordering::Less;
    const std::int64_t cell = cells.ints[i];
    if (cell == value) return eval::Ordering::Equal;
    return cell < value ? eval::Ordering::Less : eval::Ordering::Greater;
  }
};

// One row per node of `ids`, in order, binding `variable`.
std::vector<Row> node_rows(const PullContext& ctx, const std::string& variable,
                           std::span<const eval::NodeId> ids) {
  std::vector<Row> rows;
  rows.reserve(ids.size());
  std::optional<std::size_t> slot;
  for (const eval::NodeId id : ids) {
    Row row(ctx.schema);
    if (rows.empty()) slot = row.slot_of(variable);
    if (slot) row.set_slot(*slot, eval::Value::node(id));
    else row.set(variable, eval::Value::node(id));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The keys as properties of `variable`; none when one is anything else.
std::optional<std::vector<CellSortName>> property_keys(std::span<const syntax::SortItem> items,
                                                       const std::string& variable) {
  std::vector<CellSortName> keys;
  for (const syntax::SortItem& item : items) {
    const auto* p = item.expr.get_if<syntax::Expr::Prop>();
    if (!p || p->key.empty() || p->variable != variable) return std::nullopt;
    keys.push_back({p->key, item.ascending});
  }
  return keys;
}

// The ids of a whole label scan ordered by keys that are all properties of
// the scanned node; only the kept ids become rows. The first key is read for
// a chunk of ids at a time, the others only for the ids the first key does
// not already put behind the current bound. The selection is SortBuffer's
// own (TopK) over positions instead of rows, so it keeps exactly the rows
// SortBuffer would. None when the keys
// cannot be read that way; the caller then streams the scan.
std::optional<std::vector<Row>> sort_scan_ids(const std::vector<syntax::SortItem>& keys,
                                              std::span<const syntax::SortItem> items, std::uint64_t k,
                                              const std::string& variable, std::span<const eval::NodeId> ids,
                                              const PullContext& ctx) {
  if (!property_keys(keys, variable)) return std::nullopt;
  if (eval::any_pending_nodes()) {
    for (eval::NodeId id : ids) {
      if (eval::pending_node_properties(id)) return std::nullopt;
    }
  }
  std::vector<std::size_t> kept;  // positions in `ids`
  std::vector<CellSortKey> cell_keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    cell_keys.push_back({ids, keys[i].expr.as<syntax::Expr::Prop>().key, items[i].ascending});
  }
  std::optional<std::vector<std::size_t>> by_cells;
  try {
    by_cells = top_rows_by_cells(ctx, cell_keys, k);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (by_cells) {
    kept = std::move(*by_cells);
  } else if (k > 0) {
    try {
      const std::string& first_name = keys[0].expr.as<syntax::Expr::Prop>().key;
      std::vector<columns::PropertyReader> later;
      for (std::size_t i = 1; i < keys.size(); ++i) {
        later.emplace_back(*ctx.graph.store, *ctx.graph.node_columns, columns::Entity::Node,
                           keys[i].expr.as<syntax::Expr::Prop>().key, &ctx.read.txn());
      }
      TopK<std::size_t> top(items, k, 0);
      const std::optional<std::vector<eval::JsonValue>>& bound = top.bound();
      CellBound cell_bound;
      // More than the direct-read limit of the node cache, so every chunk
      // reads the same built columns.
      constexpr std::size_t kChunk = 2048;
      std::vector<eval::JsonValue> row_keys;
      // A chunk's first keys: integer cells when the column holds integers
      // (no value is built for the ids the bound rules out), else values.
      std::optional<NumberColumn> cells;
      std::vector<eval::JsonValue> values;
      for (std::size_t start = 0; start < ids.size(); start += kChunk) {
        const auto chunk = ids.subspan(start, std::min(kChunk, ids.size() - start));
        cells = std::move(number_columns(ctx, chunk, std::span(&first_name, 1), false).front());
        if (!cells) {
          auto first = columns::node_property_values(*ctx.graph.store, *ctx.graph.node_columns,
                                                     ctx.read.txn(), chunk, first_name);
          if (!first) return std::nullopt;
          values = std::move(*first);
        }
        for (std::size_t c = 0; c < chunk.size(); ++c) {
          if (bound) {
            // key_order's first step: a first key that differs decides.
            const std::optional<eval::Ordering> o =
                cells ? cell_bound.compare(*cells, c) : compare_sort_keys(values[c], (*bound)[0]);
            if (o && *o != eval::Ordering::Equal &&
                (items[0].ascending ? *o == eval::Ordering::Greater : *o == eval::Ordering::Less)) {
              continue;
            }
          }
          row_keys.clear();
          if (cells) {
            row_keys.push_back(cells->null[c] ? eval::JsonValue()
                                              : eval::JsonValue::from_i64(cells->ints[c]));
          } else {
            row_keys.push_back(std::move(values[c]));
          }
          for (auto& reader : later) {
            auto value = reader.get(chunk[c]);
            if (!value || !*value) return std::nullopt;
            row_keys.push_back(std::move(**value));
          }
          if (!top.admits(row_keys)) continue;
          if (top.add(std::exchange(row_keys, {}), start + c)) cell_bound = CellBound::of((*bound)[0]);
        }
      }
      kept = top.finish();
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  std::vector<eval::NodeId> winners;
  winners.reserve(kept.size());
  for (const std::size_t pos : kept) winners.push_back(ids[pos]);
  return node_rows(ctx, variable, winners);
}

// Streams the rows of `ids` through `buffer`, a batch at a time, plain node
// property keys read for the whole batch.
ExecResult<void> buffer_scan_rows(SortBuffer& buffer, std::span<const syntax::SortItem> items,
                                  const std::string& variable, std::span<const eval::NodeId> ids,
                                  const PullContext& ctx) {
  ReadAhead ahead(items.size());
  for (std::size_t start = 0; start < ids.size(); start += kBatchSize) {
    Batch batch;
    for (eval::NodeId id : ids.subspan(start, std::min(kBatchSize, ids.size() - start))) {
      batch.emplace_back(ctx.schema).set(variable, eval::Value::node(id));
    }
    for (std::size_t i = 0; i < items.size(); ++i) ahead[i] = node_property_column(ctx, batch, items[i].expr);
    for (std::size_t r = 0; r < batch.size(); ++r)
      buffer.add(ctx.reader, ctx.params, std::move(batch[r]), &ahead, r);
  }
  return {};
}

// The rows of an ordered label scan: the first `count` nodes of the label in
// ORDER BY order of the items (ties in ascending id order), the keys read from
// the built property columns where they hold them, else evaluated per node.
ExecResult<std::vector<Row>> ordered_label_scan(const PullContext& ctx, const plan::PlanOp::LabelScan& scan,
                                                const std::vector<syntax::SortItem>& items,
                                                std::uint64_t count) {
  // A labelled scan whose keys the cells hold reads the label's members in
  // place and builds rows for the kept nodes only.
  const auto names = property_keys(items, scan.variable);
  if (scan.label && names) {
    try {
      if (auto kept = top_label_nodes_by_cells(ctx, *scan.label, *names, count)) {
        return node_rows(ctx, scan.variable, *kept);
      }
    } catch (const std::bad_alloc&) {
      // The scan below orders the rows its own way.
    }
  }
  auto ids = scan.label ? ctx.read.nodes_with_label(*scan.label) : ctx.read.all_node_ids();
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  if (auto rows = sort_scan_ids(items, items, count, scan.variable, *ids, ctx)) return std::move(*rows);
  // Keys the column cells cannot give (the statement's own writes, values
  // the columns do not hold) are evaluated row by row.
  SortBuffer buffer(items, count, 0);
  if (auto done = buffer_scan_rows(buffer, items, scan.variable, *ids, ctx); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return buffer.finish();
}

}  // namespace
}  // namespace read

ExecResult<Batch> pull_ordered_label_scan(op::OrderedLabelScan& op, const PullContext& ctx) {
  if (!op.out_rows) {
    auto rows = read::ordered_label_scan(ctx, op.scan, op.items, op.count);
    if (!rows) return std::unexpected(std::move(rows.error()));
    op.out_rows = RowCursor{std::move(*rows), 0};
  }
  return op.out_rows->take();
}

ExecResult<Batch> pull_sort(op::Sort& op, const PullContext& ctx) {
  if (!op.out_rows) {
    // A read-only query orders its rows as they arrive, so a bounded sort
    // never holds its whole input; a statement that writes reads every input
    // row before the first key.
    const bool streaming = ctx.txn == nullptr;
    read::SortBuffer buffer(op.items, op.limit, 0);
    std::vector<Row> rows;
    read::ReadAhead ahead(op.items.size());
    // The rows held count against the memory budget: all of them, or with
    // a limit k the 2k the buffer holds at most.
    value::MemoryCharge held;
    std::uint64_t seen = 0;
    for (;;) {
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch) return std::unexpected(std::move(batch.error()));
      if (batch->empty()) break;
      if (!op.limit || seen < 2 * *op.limit) held.add(read::rows_bytes(*batch));
      seen += batch->size();
      if (!streaming) {
        for (auto& r : *batch) rows.push_back(std::move(r));
        continue;
      }
      // Plain node property keys are read for the whole batch under one hold
      // of the node columns; other keys are evaluated row by row.
      for (std::size_t i = 0; i < op.items.size(); ++i) {
        ahead[i] = read::node_property_column(ctx, *batch, op.items[i].expr);
      }
      for (std::size_t r = 0; r < batch->size(); ++r) {
        buffer.add(ctx.reader, ctx.params, std::move((*batch)[r]), &ahead, r);
      }
    }
    for (auto& r : rows) buffer.add(ctx.reader, ctx.params, std::move(r));
    op.out_rows = RowCursor{buffer.finish(), 0, std::move(held)};
  }
  return op.out_rows->take();
}

namespace {

std::string distinct_key(const Row& row, const std::optional<std::vector<std::string>>& keys) {
  std::string out;
  if (keys) {
    for (std::size_t i = 0; i < keys->size(); ++i) {
      if (i) out += '|';
      eval::append_value_key(out, row.get((*keys)[i]));
    }
    return out;
  }
  bool first = true;
  const auto add = [&](std::string_view name, const eval::Value& v) {
    if (!first) out += '|';
    first = false;
    out += name;
    out += '=';
    eval::append_value_key(out, &v);
  };
  for (std::size_t i = 0; i < row.slot_count(); ++i) {
    if (row.slot(i)) add(row.schema()->names()[i], *row.slot(i));
  }
  for (const auto& [name, v] : row.extra()) add(name, v);
  return out;
}

}  // namespace

ExecResult<Batch> pull_distinct(op::Distinct& op, const PullContext& ctx) {
  for (;;) {
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch || batch->empty()) return batch;
    Batch kept;
    std::uint64_t bytes = 0;
    for (auto& row : *batch) {
      auto [it, added] = op.seen.insert(distinct_key(row, op.def.keys));
      if (!added) continue;
      bytes += sizeof(std::string) + value::heap_bytes(*it) + kHashNodeBytes;
      kept.push_back(std::move(row));
    }
    op.held.add(bytes);
    if (!kept.empty()) return kept;
  }
}

}  // namespace kavrodb::exec
