/*
 * Reads properties of many nodes at once from the columnar cache, so that callers avoid a lookup
 * per row. One function gives JSON values for a batch of rows, the other plain number arrays for a
 * list of ids. Both answer none where the fast way does not apply, so a caller must keep a slower
 * way of its own. The numeric path takes a hold on the cache, picks the usable columns, turns ids
 * into column row positions and then copies cells. The hold stays in scope until the last cell is
 * copied, because the columns are used in place.
 */
#include "cypher/exec/property_batch.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <shared_mutex>

#include "columns/property_lookup.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/exec/row_tools.h"
#include "topology/parallel_parts.h"

namespace kavrodb::exec::read {
namespace {

// Ids per thread at least before a batch's cells are read in slices.
constexpr std::size_t kIdsPerPart = std::size_t{1} << 17;

}  // namespace

std::optional<std::vector<eval::JsonValue>> node_property_column(const PullContext& ctx,
                                                                 std::span<const Row> rows,
                                                                 const syntax::Expr& expr) {
  const auto* p = expr.get_if<syntax::Expr::Prop>();
  // An empty key means the bare variable, so there is no property to look up.
  if (!p || p->key.empty() || rows.empty()) return std::nullopt;
  try {
    std::vector<store::NodeId> ids;
    ids.reserve(rows.size());
    CachedName variable(p->variable);
    for (const Row& row : rows) {
      const eval::Value* v = variable.get(row);
      // One unsuitable row gives up the whole batch, since values are matched to rows by position:
      // a null at index 200 of 256 drops the 200 ids gathered so far.
      if (!v || !v->is_node() || eval::pending_node_properties(v->node_id())) return std::nullopt;
      ids.push_back(v->node_id());
    }
    auto values =
        columns::node_property_values(*ctx.graph.store, *ctx.graph.node_columns, ctx.read.txn(), ids, p->key);
    if (!values) return std::nullopt;
    return std::move(*values);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::vector<std::optional<NumberColumn>> number_columns(const PullContext& ctx,
                                                        std::span<const std::uint64_t> ids,
                                                        std::span<const std::string> names, bool floats) {
  std::vector<std::optional<NumberColumn>> out(names.size());
  columns::ColumnCache& cache = *ctx.graph.node_columns;
  bool present;
  {
    // This lock ends with the block, so `present` may be stale afterwards. It only picks the path
    // for small batches; the hold's own result is tested below.
    std::shared_lock peek(cache.lock);
    present = cache.store != nullptr;
  }
  if (!present && ids.size() <= columns::kDirectBatchLimit) return out;
  auto hold =
      columns::hold_for_lookup(*ctx.graph.store, cache, columns::Entity::Node, ctx.read.txn(), ids.size());
  if (!hold || !*hold) return out;
  const columns::ColumnStore& store = *cache.store;
  std::vector<const columns::PropertyColumn*> wanted(names.size());
  std::vector<char> numeric(names.size());
  bool any = false;
  for (std::size_t k = 0; k < names.size(); ++k) {
    wanted[k] = store.column(names[k]);
    // A missing column counts as numeric because it can be answered as all null. With `floats`
    // false, an integer, a float and a text column give 1, 0, 0.
    numeric[k] = !wanted[k] || wanted[k]->ints() || (floats && wanted[k]->floats());
    any = any || numeric[k];
  }
  if (!any) return out;
  // Many ids are looked up and copied in slices across threads.
  const std::size_t parts = topology::parts_for(ids.size(), kIdsPerPart, ctx.read.thread_count());
  std::vector<std::uint32_t> rows(ids.size());
  // Slices may run on several threads and more than one may set this, hence the atomic. The
  // position writes need no lock, as each slice fills its own range.
  std::atomic<bool> missing{false};
  topology::for_each_slice(ids.size(), parts, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t> slice;
    if (!store.rows_of(ids.subspan(begin, end - begin), slice)) missing = true;
    else std::copy(slice.begin(), slice.end(), rows.begin() + static_cast<std::ptrdiff_t>(begin));
  });
  if (missing) return out;
  // Output i belongs to ids[i], not to column row i: with rows {7, 2}, values[0] comes from cell 7
  // and values[1] from cell 2. Both arrays get their full size before the slices start, so no
  // write can move them.
  const auto fill = [&](const auto& cells, auto& values, std::vector<char>& null) {
    values.resize(rows.size());
    null.resize(rows.size());
    topology::for_each_slice(rows.size(), parts, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        values[i] = cells.values[rows[i]];  // 0 where the cell is null
        null[i] = cells.present[rows[i]] == 0 ? 1 : 0;
      }
    });
  };
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!numeric[k]) continue;
    NumberColumn& c = out[k].emplace();
    // The integers here are zero fillers, so a reader must test `null` before using a number.
    if (!wanted[k]) {
      c.ints.resize(rows.size());
      c.null.assign(rows.size(), 1);
    } else if (const auto* ints = wanted[k]->ints()) {
      fill(*ints, c.ints, c.null);
    } else {
      // `numeric[k]` without an integer column implies a float column, so the dereference below
      // has a target.
      c.is_int = false;
      fill(*wanted[k]->floats(), c.floats, c.null);
    }
  }
  return out;
}

}  // namespace kavrodb::exec::read
