// ORDER BY with its top-k bound, sort keys, the count-window selection and
// DISTINCT.
#include <algorithm>
#include <utility>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/property_batch.h"
#include "cypher/exec/row_ops.h"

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

struct SortEntry {
  std::vector<eval::JsonValue> keys;
  std::uint64_t seq;
  Row row;
};

// ORDER BY comparison of two keys: the partial order where it answers, the
// total sort order where it does not.
eval::Ordering compare_keys(const eval::JsonValue& a, const eval::JsonValue& b) {
  eval::Ordering o = eval::compare_values(a, b);
  return o == eval::Ordering::Incomparable ? eval::sort_order(a, b) : o;
}

// The ORDER BY order of two key lists: negative when `a` comes first,
// positive when `b` does, zero on a tie.
int key_order(const std::vector<eval::JsonValue>& a, const std::vector<eval::JsonValue>& b,
              std::span<const syntax::SortItem> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    eval::Ordering o = compare_keys(a[i], b[i]);
    if (o == eval::Ordering::Equal) continue;
    return (items[i].ascending ? o == eval::Ordering::Less : o == eval::Ordering::Greater) ? -1 : 1;
  }
  return 0;
}

void sort_entries(std::vector<SortEntry>& entries, std::span<const syntax::SortItem> items) {
  std::stable_sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
    const int o = key_order(a.keys, b.keys, items);
    return o != 0 ? o < 0 : a.seq < b.seq;
  });
}

}  // namespace

namespace {

// Item i's keys read ahead for a whole batch, one per row, when present.
using ReadAhead = std::vector<std::optional<std::vector<eval::JsonValue>>>;

// Replaces the contents of `keys` with the sort keys of `row`, taking item
// i's key from `ahead[i][index]` where that was read ahead.
void fill_sort_keys(std::span<const syntax::SortItem> items, eval::GraphReader& graph, const eval::Params& params,
                    const Row& row, std::vector<eval::JsonValue>& keys, ReadAhead* ahead = nullptr,
                    std::size_t index = 0) {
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
  SortBuffer(std::span<const syntax::SortItem> items, std::optional<std::uint64_t> limit, std::size_t expected)
      : items_(items), limit_(limit), k_(limit.value_or(0)) {
    threshold_ = !limit ? UINT64_MAX : (k_ >= (std::uint64_t{1} << 63) ? UINT64_MAX : 2 * k_);
    entries_.reserve(limit ? std::min<std::uint64_t>(expected, threshold_) : expected);
  }

  // Adds `row`; `ahead`, when given, holds keys read ahead for the batch
  // the row is number `index` of.
  void add(eval::GraphReader& graph, const eval::Params& params, Row row, ReadAhead* ahead = nullptr,
           std::size_t index = 0) {
    if (limit_ && k_ == 0) return;
    // The keys go to a reused buffer first: most rows of a bounded sort are
    // dropped right after.
    fill_sort_keys(items_, graph, params, row, keys_, ahead, index);
    const std::uint64_t pos = seq_++;
    // A later row that ties with the bound comes after it, so it must come
    // strictly before it to enter the first k.
    if (bound_ && key_order(keys_, *bound_, items_) >= 0) return;
    entries_.push_back(SortEntry{std::exchange(keys_, {}), pos, std::move(row)});
    if (limit_ && entries_.size() >= threshold_) {
      sort_entries(entries_, items_);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(k_), entries_.end());
      bound_ = entries_.back().keys;
    }
  }

  std::vector<Row> finish() {
    sort_entries(entries_, items_);
    if (limit_ && entries_.size() > k_) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(k_), entries_.end());
    std::vector<Row> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(std::move(e.row));
    return out;
  }

 private:
  std::span<const syntax::SortItem> items_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t k_;
  std::uint64_t threshold_;
  std::vector<SortEntry> entries_;
  std::uint64_t seq_ = 0;
  std::vector<eval::JsonValue> keys_;
  // After a cut, the keys of the last kept entry.
  std::optional<std::vector<eval::JsonValue>> bound_;
};

}  // namespace

std::vector<Row> sort_rows(eval::GraphReader& graph, std::vector<Row> rows, std::span<const syntax::SortItem> items,
                           std::optional<std::uint64_t> limit, const eval::Params& params) {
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

}  // namespace read

ExecResult<Batch> pull_sort(op::Sort& op, const PullContext& ctx) {
  if (!op.out_rows) {
    // A read-only query orders its rows as they arrive, so a bounded sort
    // never holds its whole input; a statement that writes reads every input
    // row before the first key.
    const bool streaming = ctx.txn == nullptr;
    read::SortBuffer buffer(op.items, op.limit, 0);
    std::vector<Row> rows;
    read::ReadAhead ahead(op.items.size());
    for (;;) {
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch) return std::unexpected(std::move(batch.error()));
      if (batch->empty()) break;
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
    op.out_rows = RowCursor{buffer.finish(), 0};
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
    for (auto& row : *batch) {
      if (op.seen.insert(distinct_key(row, op.keys)).second) kept.push_back(std::move(row));
    }
    if (!kept.empty()) return kept;
  }
}

}  // namespace kavrodb::exec
