/*
 * Turns the id columns of matched rows into result records, for plain projections and for
 * aggregations. A projection mostly works on row positions: DISTINCT picks rows, ORDER BY with
 * SKIP/LIMIT arranges and cuts them, and the surviving positions or ids decide which values are
 * rendered. An aggregation puts each row in a group, either through one 64-bit number built from
 * dictionary codes or by evaluating the key expressions, and hands one row per group to
 * finish_rows for projection, sorting and the window. The output functions have three outcomes:
 * records, an error, or an empty optional, which means they gave no answer for this plan.
 */
#include "cypher/exec/vectorized/batch_output.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "cypher/eval/aggregate.h"
#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/cell_top_k.h"
#include "cypher/exec/vectorized/ordering.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"
#include "cypher/semantic/passes.h"
#include "value/hash_table.h"

namespace kavrodb::exec::vectorized {
namespace {

using eval::JsonValue;
using syntax::Expr;

// Doubles as "no bound": window() returns it when skip plus count would not fit.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// How many leading rows must survive sorting so that SKIP can still be dropped afterwards: SKIP 5
// LIMIT 10 needs 15. The comparison is made by subtraction, before adding, so a huge LIMIT
// saturates at kMax instead of wrapping round to a small window.
std::uint64_t window(const BatchPlan& plan) {
  return plan.count > kMax - plan.skip ? kMax : plan.skip + plan.count;
}

// An unknown name gives plan.bound.size(), one past the last variable. key_columns and
// row_aggregate_output compare the result with the number of node columns before they index with
// it; other users need the name to be bound.
std::size_t bound_index(const BatchPlan& plan, std::string_view name) {
  return static_cast<std::size_t>(std::find(plan.bound.begin(), plan.bound.end(), name) - plan.bound.begin());
}

// Item values of a projection: item i reads property keys[i] of the bound
// variable vars[i]. One fetch per variable.
struct ItemRefs {
  // Parallel to keys. A pair may occur more than once, and each occurrence then gets a value
  // column of its own.
  std::vector<std::size_t> vars;
  std::vector<std::string> keys;
};

// Gives one value column per item, in item order, although the reads are grouped by variable. For
// items a.x, b.y, a.z with a as variable 0, the first pass asks for {x, z} and puts the answers in
// out[0] and out[2]; the second asks for {y} and fills out[1].
ExecResult<std::vector<std::vector<JsonValue>>> fetch_items(const BatchContext& ctx,
                                                            std::span<const IdColumn> nodes,
                                                            const ItemRefs& refs) {
  std::vector<std::vector<JsonValue>> out(refs.vars.size());
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    std::vector<std::string> names;
    // items[k] remembers which output column names[k] belongs to, so the two must grow together.
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < refs.vars.size(); ++i) {
      if (refs.vars[i] != v) continue;
      items.push_back(i);
      names.push_back(refs.keys[i]);
    }
    if (names.empty()) continue;
    auto values = property_columns(ctx, false, nodes[v], names);
    if (!values) return std::unexpected(std::move(values.error()));
    for (std::size_t k = 0; k < items.size(); ++k) out[items[k]] = std::move((*values)[k]);
  }
  return out;
}

// The values of one ORDER BY key, one per row: plain numbers where the
// property's column holds them, else the values themselves.
struct SortColumn {
  // When this is set, values stays empty; compare_key looks here first to decide which of the two
  // to read.
  std::optional<NumberColumn> numbers;
  std::vector<JsonValue> values;
};

// The ascending order of ORDER BY key i of rows a and b: plain numbers
// compare as such (nulls last), values as the row pipeline compares them.
eval::Ordering compare_key(std::span<const SortColumn> keys, std::size_t i, std::size_t a, std::size_t b) {
  using eval::Ordering;
  const auto& n = keys[i].numbers;
  if (!n) return read::compare_sort_keys(keys[i].values[a], keys[i].values[b]);
  // The null flags are settled before ints or floats are looked at, so the number stored in a
  // null's slot never affects the order.
  const bool na = n->null[a] != 0, nb = n->null[b] != 0;
  if (na || nb) return na && nb ? Ordering::Equal : na ? Ordering::Greater : Ordering::Less;
  if (n->is_int) {
    return n->ints[a] < n->ints[b]   ? Ordering::Less
           : n->ints[b] < n->ints[a] ? Ordering::Greater
                                     : Ordering::Equal;
  }
  // With < tried both ways, as for the integers above, a NaN would come out Equal to every number
  // and the sort would lose a consistent order.
  return eval::order_floats(n->floats[a], n->floats[b]);
}

// The ORDER BY order of the rows, cut to the SKIP/LIMIT window when the plan
// has one. Ties keep match order.
std::vector<std::size_t> row_order(const BatchPlan& plan, std::span<const SortColumn> keys, std::size_t n) {
  // Row positions are sorted rather than rows, so the same result can be applied to id columns and
  // to value columns.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  const auto key_order = [&](std::size_t i, std::size_t a, std::size_t b) {
    return compare_key(keys, i, a, b);
  };
  const auto less = [&](std::size_t a, std::size_t b) {
    return compare_sort_rows(plan.order, keys.size(), key_order, a, b) == eval::Ordering::Less;
  };
  if (!plan.has_limit) {
    std::stable_sort(order.begin(), order.end(), less);
    return order;
  }
  // With 8 rows, SKIP 2 and LIMIT 3, k is 5: the five first rows are put in order, the rest are
  // cut off, and dropping two leaves three. Taking the minimum with n keeps the middle iterator
  // inside the vector when the window is larger than the input.
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(window(plan), n));
  // partial_sort, unlike stable_sort, promises nothing about equivalent elements, so the order of
  // ties here rests on less alone.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), less);
  order.resize(k);
  // Clamped to k so that a SKIP beyond the last row empties the result instead of erasing past the
  // end.
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(plan.skip, k));
  order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(skip));
  return order;
}

// Applies the same positions to every column, so that row r still names one match across all
// variables. The positions may reorder the rows, leave some out, or both.
std::vector<IdColumn> gather(std::span<const IdColumn> columns, std::span<const std::size_t> positions) {
  std::vector<IdColumn> out(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    out[c].reserve(positions.size());
    for (std::size_t p : positions) out[c].push_back(columns[c][p]);
  }
  return out;
}

// Works in two passes. The first asks for numeric columns, one request per variable; the second
// fetches ordinary values for each key that got no numbers. Every key therefore ends with one
// usable representation for compare_key.
ExecResult<std::vector<SortColumn>> sort_key_columns(const BatchContext& ctx, const BatchPlan& plan,
                                                     std::span<const IdColumn> nodes) {
  std::vector<SortColumn> keys(plan.sort_keys.size());
  // Numeric keys of one variable are read together.
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    std::vector<std::string> names;
    // of[k] is the sort key that names[k] came from; it carries the answers back to ORDER BY
    // order.
    std::vector<std::size_t> of;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (plan.sort_keys[i].variable != v) continue;
      names.push_back(plan.sort_keys[i].key);
      of.push_back(i);
    }
    if (names.empty()) continue;
    auto numbers = number_columns(ctx, nodes[v], names);
    for (std::size_t k = 0; k < of.size(); ++k) keys[of[k]].numbers = std::move(numbers[k]);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const SortKey& key = plan.sort_keys[i];
    // A key that is already numeric needs no second read, and compare_key would ignore its values
    // anyway.
    if (keys[i].numbers) continue;
    auto values = node_property_column(ctx, nodes[key.variable], key.key);
    if (!values) return std::unexpected(std::move(values.error()));
    keys[i].values = std::move(*values);
  }
  return keys;
}

// The ORDER BY order of the rows of `nodes` cut to the SKIP/LIMIT window
// when the plan has one: a window straight from the column cells where they
// answer, else from the fetched keys.
ExecResult<std::vector<std::size_t>> ordered_rows(const BatchContext& ctx, const BatchPlan& plan,
                                                  std::span<const IdColumn> nodes, std::size_t n) {
  if (plan.has_limit) {
    std::vector<read::CellSortKey> cell_keys;
    for (const SortKey& key : plan.sort_keys) {
      cell_keys.push_back({nodes[key.variable], key.key, key.ascending});
    }
    // An empty answer means the cells could not decide the order, and control falls through to the
    // fetched keys below. The request covers the skipped rows too, which is why they are erased
    // here.
    if (auto rows = read::top_rows_by_cells(ctx.pull, cell_keys, window(plan))) {
      const auto skip = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(plan.skip, rows->size()));
      rows->erase(rows->begin(), rows->begin() + skip);
      return std::move(*rows);
    }
  }
  // row_order cuts the window itself, so both routes return positions with SKIP already applied.
  auto keys = sort_key_columns(ctx, plan, nodes);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return row_order(plan, *keys, n);
}

// Result values of fetched properties, as the driver renders a projected
// property.
ExecResult<Records> records_of(const BatchContext& ctx, std::vector<std::vector<JsonValue>>& values,
                               std::span<const std::size_t> rows) {
  // Turns columns into rows: values[i][r] becomes entry i of the record made for r. The records
  // follow the order of `rows`, not that of the columns.
  Records records;
  records.reserve(rows.size());
  for (std::size_t r : rows) {
    std::vector<JsonValue> record;
    record.reserve(values.size());
    for (auto& column : values) {
      // The value is moved out of its column, so a position may occur only once in `rows`. The
      // callers pass identity() or a reordering of distinct positions, which keeps to that.
      const eval::Value v(std::move(column[r]));
      auto shown = eval::value_to_json(ctx.reader(), &v);
      if (!shown) return std::unexpected(std::move(shown.error()));
      record.push_back(std::move(*shown));
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The rows whose item values were not met before (by canonical key text,
// 1 and 1.0 alike), in match order, with their item values (one column per
// item, aligned with the kept rows).
ExecResult<std::pair<std::vector<std::size_t>, std::vector<std::vector<JsonValue>>>> distinct_rows(
    const BatchContext& ctx, std::span<const IdColumn> nodes, const ItemRefs& refs) {
  std::vector<std::size_t> kept;
  // All node columns have one entry per match, so the first one gives the row count.
  const std::size_t n = nodes.empty() ? 0 : nodes.front().size();
  // Over dictionary codes while the combined codes fit 64 bits.
  std::vector<columns::Column> items;
  const graph::Graph& g = ctx.read().graph();
  for (std::size_t i = 0; i < refs.vars.size(); ++i) {
    auto column = columns::node_property_column(*g.store, ctx.read().txn(), *g.node_columns,
                                                nodes[refs.vars[i]], refs.keys[i]);
    if (!column) return std::unexpected(fetch_error_text(column.error()));
    items.push_back(std::move(*column));
  }
  // A coding maps dictionary codes to classes of values that count as equal, so two codes of one
  // class do not make two distinct rows.
  const std::vector<GroupCoding> codings = group_codings(items);
  std::vector<std::vector<JsonValue>> values(items.size());
  // The combined number is unique per combination of classes, so a set of integers can stand in
  // for comparing the values themselves.
  if (const auto strides = strides_of(codings)) {
    value::HashSet<std::uint64_t> seen;
    for (std::size_t r = 0; r < n; ++r) {
      if (seen.insert(combined_code(items, codings, *strides, r)).second) kept.push_back(r);
    }
  } else {
    // Used when the classes have too many combinations for 64 bits; the joined key texts then
    // identify a row.
    std::unordered_set<std::string> seen;
    std::string key;
    for (std::size_t r = 0; r < n; ++r) {
      key.clear();
      for (const auto& column : items) {
        eval::append_json_key(key, column.dictionary[column.codes[r]]);
        // The separator keeps neighbouring values apart. Without it the texts "ab", "c" and "a",
        // "bc" would both join to "abc" and one row would be lost.
        key += '\0';
      }
      if (seen.insert(key).second) kept.push_back(r);
    }
  }
  // The values are those of the first row of each combination: if 1 is met before 1.0, the result
  // shows 1. From here on they are indexed by place in kept, no longer by batch row.
  for (std::size_t i = 0; i < items.size(); ++i) {
    values[i].reserve(kept.size());
    for (std::size_t r : kept) values[i].push_back(items[i].dictionary[items[i].codes[r]]);
  }
  return std::pair(std::move(kept), std::move(values));
}

// Used where the rows already stand in their final order and records_of should just walk through
// them.
std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

// Such an item counts rows and has no argument to evaluate, so row_aggregate_output handles it
// before it looks up or computes any value.
bool is_count_star(const plan::AggItem& a) {
  return a.func.kind == syntax::AggFunc::Kind::Count && a.arg.is<Expr::CountStar>();
}

// Every (variable, property) pair an expression reads, each once.
void collect_property_refs(const Expr& e, std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto walk = [&](const Expr& x) { collect_property_refs(x, pairs); };
  // Children may be absent, such as the subject or the ELSE of a CASE, so an empty box is passed
  // over.
  const auto walk_box = [&](const syntax::Box<Expr>& x) {
    if (x) walk(*x);
  };
  // An expression kind without a branch in this chain adds nothing. A kind that can contain
  // properties needs one, because the evaluation rows bind only what was collected here.
  if (const auto* p = e.get_if<Expr::Prop>()) {
    if (p->key.empty()) return;
    std::pair<std::string, std::string> ref(p->variable, p->key);
    if (std::find(pairs.begin(), pairs.end(), ref) == pairs.end()) pairs.push_back(std::move(ref));
  } else if (const auto* f = e.get_if<Expr::FunctionCall>()) {
    for (const auto& a : f->args) walk(a);
  } else if (const auto* b = e.get_if<Expr::BinaryOp>()) {
    walk_box(b->left);
    walk_box(b->right);
  } else if (const auto* n = e.get_if<Expr::IsNull>()) {
    walk_box(n->operand);
  } else if (const auto* n = e.get_if<Expr::IsNotNull>()) {
    walk_box(n->operand);
  } else if (const auto* n = e.get_if<Expr::Not>()) {
    walk_box(n->operand);
  } else if (const auto* c = e.get_if<Expr::Case>()) {
    walk_box(c->subject);
    for (const auto& arm : c->arms) {
      walk_box(arm.when);
      walk_box(arm.then);
    }
    walk_box(c->else_expr);
  }
}

// Property requests of one variable and what was fetched for them.
struct Fetched {
  // Empty for a variable that no expression reads. Values are loaded only when rows are evaluated
  // without Tuples, which keeps columns of its own.
  std::vector<std::string> names;
  std::vector<std::vector<JsonValue>> values;  // one column per name
};

// The row of match `r` for expression evaluation: each variable with
// requested properties bound to a map of them (moved out of `fetched`).
Row materialise_row(const BatchContext& ctx, const BatchPlan& plan, std::vector<Fetched>& nodes,
                    std::vector<Fetched>& edges, std::size_t r) {
  Row row(ctx.pull.schema);
  const auto bind = [&](const std::string& variable, Fetched& f) {
    // A variable nobody asked for stays unset in the row, which saves building an empty map.
    if (f.names.empty()) return;
    std::vector<eval::JsonMap::Entry> entries;
    entries.reserve(f.names.size());
    // Row r can be built once only, since its cells are moved away here; row_aggregate_output
    // keeps the result for as long as it works on that row.
    for (std::size_t k = 0; k < f.names.size(); ++k)
      entries.emplace_back(f.names[k], std::move(f.values[k][r]));
    row.set(variable, eval::Value(JsonValue::map(eval::JsonMap::from_entries(std::move(entries)))));
  };
  for (std::size_t v = 0; v < nodes.size(); ++v) bind(plan.bound[v], nodes[v]);
  for (std::size_t v = 0; v < edges.size(); ++v) bind(plan.rel_vars[v], edges[v]);
  return row;
}

// The node properties an aggregation reads, as dictionary-coded columns.
// A coding over some of them gives each row's combination of their values
// as one exact code (1 and 1.0 differ), so that what reads only those
// properties is evaluated once per combination.
class Tuples {
 public:
  // Describes how to number combinations of some of the columns. It holds indexes and no pointers,
  // so it stays valid when the Tuples it came from is moved.
  struct Coding {
    // Indexes into columns_ and refs_, ascending and without repeats.
    std::vector<std::size_t> columns;
    // The weight of each column's dictionary code in the combined number, parallel to columns.
    std::vector<std::uint64_t> strides;
  };

  // Reads one column per reference, in the order given. Each reference must name a matched node
  // variable, because its place in plan.bound indexes `nodes` directly.
  static ExecResult<Tuples> of(const BatchContext& ctx, std::span<const IdColumn> nodes,
                               const BatchPlan& plan,
                               std::span<const std::pair<std::string, std::string>> refs) {
    Tuples t;
    const graph::Graph& g = ctx.read().graph();
    for (const auto& [variable, name] : refs) {
      const std::size_t v = bound_index(plan, variable);
      auto column =
          columns::node_property_column(*g.store, ctx.read().txn(), *g.node_columns, nodes[v], name);
      if (!column) return std::unexpected(fetch_error_text(column.error()));
      t.refs_.emplace_back(variable, name);
      t.columns_.push_back(std::move(*column));
    }
    return t;
  }

  // The coding of the properties `exprs` read; none when their combinations
  // do not fit one 64-bit code.
  std::optional<Coding> coding_of(std::span<const Expr* const> exprs) const {
    std::vector<std::pair<std::string, std::string>> read;
    for (const Expr* e : exprs) collect_property_refs(*e, read);
    Coding c;
    // Walking refs_ instead of the collected pairs gives ascending indexes, whatever order the
    // expressions mention them in. Expressions that read no property get an empty coding, whose
    // code is 0 for every row, so they are evaluated once.
    for (std::size_t i = 0; i < refs_.size(); ++i) {
      if (std::find(read.begin(), read.end(), refs_[i]) != read.end()) c.columns.push_back(i);
    }
    c.strides.resize(c.columns.size());
    std::uint64_t product = 1;
    // A mixed-radix number with the last column as lowest digit. Dictionaries of 3 and 4 entries
    // give strides 4 and 1, so codes 2 and 1 combine to 9, and the 12 combinations fill 0 to 11
    // without clashes.
    for (std::size_t k = c.columns.size(); k-- > 0;) {
      c.strides[k] = product;
      // An empty dictionary counts as one entry; a factor of 0 would turn the strides of the
      // columns before it to 0.
      const std::uint64_t card = std::max<std::uint64_t>(1, columns_[c.columns[k]].dictionary.size());
      if (__builtin_mul_overflow(product, card, &product)) return std::nullopt;
    }
    return c;
  }

  // Cannot overflow, since coding_of gives up unless the product of the dictionary sizes fits.
  // Codes can be compared only within one coding: two codings both use small numbers for unrelated
  // combinations.
  std::uint64_t code(const Coding& c, std::size_t row) const {
    std::uint64_t out = 0;
    for (std::size_t k = 0; k < c.columns.size(); ++k)
      out += columns_[c.columns[k]].codes[row] * c.strides[k];
    return out;
  }

  // The row for evaluation: each variable the coding reads bound to a map
  // of its values.
  Row row(const BatchContext& ctx, const Coding& c, std::size_t r) const {
    Row out(ctx.pull.schema);
    // Marks columns already put in an earlier map. For a.x, b.y, a.z the first step collects x and
    // z for a, the second binds b, and the third finds its column done, so each variable is set
    // once with its full map.
    std::vector<bool> done(c.columns.size());
    for (std::size_t k = 0; k < c.columns.size(); ++k) {
      if (done[k]) continue;
      const std::string& variable = refs_[c.columns[k]].first;
      std::vector<eval::JsonMap::Entry> entries;
      for (std::size_t j = k; j < c.columns.size(); ++j) {
        const std::size_t i = c.columns[j];
        if (refs_[i].first != variable) continue;
        done[j] = true;
        // Copied from the dictionary, unlike the moves in materialise_row, so rows can be built
        // repeatedly for the same r under different codings.
        entries.emplace_back(refs_[i].second, columns_[i].dictionary[columns_[i].codes[r]]);
      }
      out.set(variable, eval::Value(JsonValue::map(eval::JsonMap::from_entries(std::move(entries)))));
    }
    return out;
  }

 private:
  // refs_[i] names the variable and property whose values are in columns_[i].
  std::vector<std::pair<std::string, std::string>> refs_;
  std::vector<columns::Column> columns_;
};

// Item references of the projection's items.
ItemRefs item_refs(const BatchPlan& plan) {
  // Reads the first projection alone, and needs each of its items to be a plain property of a
  // bound variable.
  ItemRefs refs;
  for (const auto& item : plan.projects.front()->items) {
    const auto& p = item.expr.as<Expr::Prop>();
    refs.vars.push_back(bound_index(plan, p.variable));
    refs.keys.push_back(p.key);
  }
  return refs;
}

// The records of the projection's items over the rows of `nodes`, in order.
ExecResult<std::optional<Records>> node_records(const BatchContext& ctx, const BatchPlan& plan,
                                                std::span<const IdColumn> nodes) {
  // Expects ids that are already ordered and cut, so properties are fetched just for the rows that
  // are shown.
  auto values = fetch_items(ctx, nodes, item_refs(plan));
  if (!values) return std::unexpected(std::move(values.error()));
  auto records = records_of(ctx, *values, identity(nodes.empty() ? 0 : nodes.front().size()));
  if (!records) return std::unexpected(std::move(records.error()));
  return std::optional<Records>(std::move(*records));
}

}  // namespace

// Projections, ORDER BY, records and the SKIP/LIMIT window of grouped rows.
OutputResult finish_rows(const BatchContext& ctx, const BatchPlan& plan, std::vector<Row> rows,
                         std::span<const syntax::ReturnItem> return_items) {
  // Each projection consumes the rows of the one before, so the sort below sees the columns the
  // last one produced.
  for (const auto* project : plan.projects) {
    auto projected = read::project_rows(ctx.reader(), std::move(rows), project->items, project->is_barrier,
                                        ctx.params());
    if (!projected) return std::unexpected(std::move(projected.error()));
    rows = std::move(*projected);
  }
  if (plan.has_order()) {
    // The sort is given the window including SKIP; the skipped rows are still needed at this point
    // and go once the records exist.
    rows = read::sort_rows(ctx.reader(), std::move(rows), plan.order,
                           plan.has_limit ? std::optional<std::uint64_t>(window(plan)) : std::nullopt,
                           ctx.params());
  }
  // Counted here while they are made; the query driver counts the result.
  value::MemoryCharge held;
  auto records = read::build_result_records(ctx.reader(), return_items, rows, held);
  if (!records) return std::unexpected(std::move(records.error()));
  // Without ORDER BY nothing above has cut the rows, so both ends of the window are applied here.
  // SKIP has to go first: with 10 records, SKIP 4 and LIMIT 3, cutting to 3 first would leave
  // nothing to return.
  if (plan.has_limit) {
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(plan.skip, records->size()));
    records->erase(records->begin(), records->begin() + static_cast<std::ptrdiff_t>(skip));
    if (records->size() > plan.count) records->resize(static_cast<std::size_t>(plan.count));
  }
  return std::optional<Records>(std::move(*records));
}

// Weights that merge one class number per key into a single code, last key lowest: cardinalities
// 3, 2 and 5 give strides 10, 5 and 1. An empty optional means the combinations do not fit 64
// bits. No keys at all is a valid case and gives an empty vector.
std::optional<std::vector<std::uint64_t>> strides_of(std::span<const GroupCoding> codings) {
  std::vector<std::uint64_t> strides(codings.size(), 1);
  std::uint64_t product = 1;
  for (std::size_t i = codings.size(); i-- > 0;) {
    strides[i] = product;
    // The product is checked after the first key too, although no stride uses that last value,
    // because it bounds the largest code.
    if (__builtin_mul_overflow(product, std::max<std::uint64_t>(1, codings[i].cardinality), &product))
      return std::nullopt;
  }
  return strides;
}

// With strides 10, 5 and 1, classes 2, 1 and 3 give 20 + 5 + 3 = 28. The strides must come from
// strides_of over these same codings, or different combinations could share a code.
std::uint64_t combined_code(std::span<const columns::Column> keys, std::span<const GroupCoding> codings,
                            std::span<const std::uint64_t> strides, std::size_t row) {
  std::uint64_t code = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) code += codings[k].of(keys[k].codes[row]) * strides[k];
  return code;
}

// Keys come back in GROUP BY order, which callers rely on when they pair them with the column
// names of the same list.
ExecResult<std::vector<columns::Column>> key_columns(const BatchContext& ctx, const BatchPlan& plan,
                                                     std::span<const IdColumn> nodes) {
  std::vector<columns::Column> keys;
  const graph::Graph& g = ctx.read().graph();
  for (const auto& item : plan.aggregate->group_by) {
    const auto* p = item.expr.get_if<Expr::Prop>();
    // A key that is no property gets the out-of-range index, so the check below rejects it
    // together with variables that are not matched nodes.
    const std::size_t v = p ? bound_index(plan, p->variable) : nodes.size();
    if (!p || p->key.empty() || v >= nodes.size())
      return std::unexpected(std::string("vectorized: group key not a property of a matched node"));
    auto column =
        columns::node_property_column(*g.store, ctx.read().txn(), *g.node_columns, nodes[v], p->key);
    if (!column) return std::unexpected(fetch_error_text(column.error()));
    keys.push_back(std::move(*column));
  }
  return keys;
}

// Supplies the schema of ctx.pull, the same one row_aggregate_output builds its group rows on.
KeyedRow group_row(const BatchContext& ctx, std::span<const columns::Column> keys,
                   std::span<const std::string> names, std::span<const std::uint32_t> codes) {
  return exec::group_row(ctx.pull.schema, keys, names, codes);
}

// DISTINCT has to run before ordering and the window, since LIMIT counts distinct rows. That path
// already holds the item values and picks from them by position; the other reorders the ids first
// and fetches the values last.
OutputResult projection_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                               std::span<const syntax::ReturnItem> /*return_items*/) {
  const ItemRefs refs = item_refs(plan);
  const std::size_t n = batch.rows();
  if (plan.distinct) {
    auto distinct = distinct_rows(ctx, batch.nodes, refs);
    if (!distinct) return std::unexpected(std::move(distinct.error()));
    auto& [kept, values] = *distinct;
    // Brings the ids into step with `values`, so that a position from ordered_rows means the same
    // row in both.
    const std::vector<IdColumn> nodes = gather(batch.nodes, kept);
    // Called even without ORDER BY, because the SKIP/LIMIT cut is made in there.
    auto order = ordered_rows(ctx, plan, nodes, kept.size());
    if (!order) return std::unexpected(std::move(order.error()));
    auto records = records_of(ctx, values, *order);
    if (!records) return std::unexpected(std::move(records.error()));
    return std::optional<Records>(std::move(*records));
  }
  std::vector<IdColumn> nodes = std::move(batch.nodes);
  if (plan.has_order()) {
    auto order = ordered_rows(ctx, plan, nodes, n);
    if (!order) return std::unexpected(std::move(order.error()));
    nodes = gather(nodes, *order);
  }
  return node_records(ctx, plan, nodes);
}

// Answers a label scan with ORDER BY and LIMIT without a matched batch, by asking the column cells
// for the first nodes of the label. Each condition that does not hold yields an empty optional,
// not an error.
OutputResult label_top_output(const BatchContext& ctx, const BatchPlan& plan) {
  const auto* scan = plan.scan->get_if<plan::PlanOp::LabelScan>();
  if (plan.mode != Mode::Projection || plan.fused || plan.distinct || !plan.has_limit || !plan.has_order() ||
      !plan.stages.empty() || !plan.groups.front().empty() || !scan || !scan->label) {
    return std::optional<Records>();
  }
  std::vector<read::CellSortName> keys;
  for (const SortKey& key : plan.sort_keys) {
    // The scan produces a single variable, number 0, so a key on another one cannot be answered
    // here.
    if (key.variable != 0) return std::optional<Records>();
    keys.push_back({key.key, key.ascending});
  }
  auto kept = read::top_label_nodes_by_cells(ctx.pull, *scan->label, keys, window(plan));
  if (!kept) return std::optional<Records>();
  const auto skip = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(plan.skip, kept->size()));
  // The request was for skip plus count nodes, so the skipped ones are still at the front.
  kept->erase(kept->begin(), kept->begin() + skip);
  // One column, standing for variable 0, in the layout node_records expects.
  const IdColumn nodes[] = {std::move(*kept)};
  return node_records(ctx, plan, nodes);
}

// Groups by property columns. It first lets cell_aggregate_rows try to compute the groups from the
// cells; failing that, it fetches the argument values and feeds them to one state per group and
// aggregate.
OutputResult column_aggregate_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                                     std::span<const syntax::ReturnItem> return_items) {
  const auto& agg = *plan.aggregate;
  auto keys = key_columns(ctx, plan, batch.nodes);
  if (!keys) return std::unexpected(std::move(keys.error()));
  const std::vector<GroupCoding> codings = group_codings(*keys);
  const auto strides = strides_of(codings);
  // Both ways below need a single code per key combination, so there is no answer when the codes
  // do not fit.
  if (!strides) return std::optional<Records>();
  auto cells = cell_aggregate_rows(ctx, plan, batch, *keys, codings, *strides);
  if (!cells) return std::unexpected(std::move(cells.error()));
  if (*cells) {
    // Sorting uses the keys, so it must come before strip_row_keys takes them off.
    sort_keyed_rows(**cells);
    return finish_rows(ctx, plan, strip_row_keys(std::move(**cells)), return_items);
  }
  // Aggregation inputs: the fetched property of each v.p argument.
  ItemRefs refs;
  // Maps an aggregate to its fetched column, or to nothing if it has no property argument. For
  // count(*), sum(a.x), max(b.y) it holds none, 0, 1.
  std::vector<std::optional<std::size_t>> input_of(agg.aggregations.size());
  for (std::size_t a = 0; a < agg.aggregations.size(); ++a) {
    const auto* p = agg.aggregations[a].arg.get_if<Expr::Prop>();
    if (!p || p->key.empty()) continue;
    input_of[a] = refs.vars.size();
    refs.vars.push_back(bound_index(plan, p->variable));
    refs.keys.push_back(p->key);
  }
  auto inputs = fetch_items(ctx, batch.nodes, refs);
  if (!inputs) return std::unexpected(std::move(inputs.error()));

  // The last argument is the state a new group starts from: one fresh AggState per aggregate.
  GroupDirectory<std::vector<eval::AggState>> groups(*keys, codings, *strides,
                                                     std::vector<eval::AggState>(agg.aggregations.size()));
  const std::size_t n = batch.rows();
  for (std::size_t r = 0; r < n; ++r) {
    auto& states = groups.state_of(r);
    for (std::size_t a = 0; a < agg.aggregations.size(); ++a) {
      const auto& item = agg.aggregations[a];
      if (!input_of[a]) {
        // Without a property argument there is no value to pass on, and the aggregate just counts
        // the group's rows.
        ++states[a].count;
        continue;
      }
      // Moving is possible because each aggregate has its own input column, even when two read the
      // same property, so each cell is used once.
      states[a].update(item.func.kind, item.func.distinct, std::move((*inputs)[*input_of[a]][r]));
    }
  }
  const std::vector<std::string> names = projection_column_names(agg.group_by);
  std::vector<KeyedRow> keyed;
  keyed.reserve(groups.groups().size());
  for (auto& group : groups.groups()) {
    KeyedRow kr = group_row(ctx, *keys, names, group.codes);
    if (auto bound = read::bind_aggregates(ctx.reader(), agg.aggregations, group.state, ctx.params(), kr.row);
        !bound)
      return std::unexpected(std::move(bound.error()));
    keyed.push_back(std::move(kr));
  }
  sort_keyed_rows(keyed);
  return finish_rows(ctx, plan, strip_row_keys(std::move(keyed)), return_items);
}

// Handles keys and arguments that are whole expressions by evaluating them over small rows of the
// properties they read. Groups are identified by the text of their key values; with Tuples, both
// the group lookup and the argument values are remembered per combination.
OutputResult row_aggregate_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                                  std::span<const syntax::ReturnItem> return_items) {
  const auto& agg = *plan.aggregate;
  std::vector<std::pair<std::string, std::string>> refs;
  for (const auto& g : agg.group_by) collect_property_refs(g.expr, refs);
  for (const auto& a : agg.aggregations) collect_property_refs(a.arg, refs);
  std::vector<Fetched> nodes(batch.nodes.size());
  std::vector<Fetched> edges(batch.edges.size());
  bool reads_edges = false;
  // Each pair occurs once in refs, so no variable's map gets the same property twice.
  for (const auto& [variable, key] : refs) {
    const std::size_t v = bound_index(plan, variable);
    if (v < nodes.size()) {
      nodes[v].names.push_back(key);
      continue;
    }
    const auto r = std::find(plan.rel_vars.begin(), plan.rel_vars.end(), variable) - plan.rel_vars.begin();
    if (static_cast<std::size_t>(r) < edges.size()) {
      edges[static_cast<std::size_t>(r)].names.push_back(key);
      reads_edges = true;
    }
  }
  // Rows that read equal values evaluate alike: when the expressions are
  // deterministic and read node properties only, the group of each
  // combination of the keys' values, and each aggregate argument of each
  // combination of the values it reads, is evaluated at the first row that
  // has it and reused for the later ones.
  std::optional<Tuples> tuples;
  std::optional<Tuples::Coding> key_coding;
  std::vector<std::optional<Tuples::Coding>> arg_codings(agg.aggregations.size());
  if (!reads_edges && std::none_of(agg.group_by.begin(), agg.group_by.end(),
                                   [](const plan::ProjectItem& g) { return semantic::uses_rand(g.expr); })) {
    auto coded = Tuples::of(ctx, batch.nodes, plan, refs);
    if (!coded) return std::unexpected(std::move(coded.error()));
    std::vector<const Expr*> keys;
    for (const auto& g : agg.group_by) keys.push_back(&g.expr);
    key_coding = coded->coding_of(keys);
    // All or nothing: if one coding does not fit, tuples stays empty and every expression is
    // evaluated row by row.
    bool fits = key_coding.has_value();
    for (std::size_t a = 0; a < agg.aggregations.size() && fits; ++a) {
      const Expr* arg = &agg.aggregations[a].arg;
      arg_codings[a] = coded->coding_of(std::span<const Expr* const>(&arg, 1));
      fits = arg_codings[a].has_value();
    }
    if (fits) tuples = std::move(*coded);
  }
  // Tuples has read the node columns itself, so this fetch is needed only without it.
  if (!tuples) {
    for (std::size_t v = 0; v < nodes.size(); ++v) {
      auto values = property_columns(ctx, false, batch.nodes[v], nodes[v].names);
      if (!values) return std::unexpected(std::move(values.error()));
      nodes[v].values = std::move(*values);
    }
    for (std::size_t v = 0; v < edges.size(); ++v) {
      auto values = property_columns(ctx, true, batch.edges[v], edges[v].names);
      if (!values) return std::unexpected(std::move(values.error()));
      edges[v].values = std::move(*values);
    }
  }

  // The row starts with the key values and receives the aggregate results at the end.
  struct GroupState {
    Row row;
    std::vector<eval::AggState> states;
  };
  // An ordered map for two reasons: group_of keeps pointers to its entries, which later insertions
  // do not move, and the final loop emits the groups in key-text order.
  std::map<std::string, GroupState> groups;
  // Without GROUP BY the one group exists before any row is read, so an empty match still yields a
  // result row.
  if (agg.group_by.empty()) {
    groups.emplace(std::string(),
                   GroupState{Row(ctx.pull.schema), std::vector<eval::AggState>(agg.aggregations.size())});
  }
  // Several codes may lead to one group: 1 and 1.0 have different exact codes but the same key
  // text.
  value::HashMap<std::uint64_t, GroupState*> group_of;
  // One map per aggregate, because the same code means different values under different codings.
  std::vector<value::HashMap<std::uint64_t, JsonValue>> arg_of(agg.aggregations.size());
  const std::vector<std::string> names = projection_column_names(agg.group_by);
  std::string key;
  const std::size_t n = batch.rows();
  for (std::size_t r = 0; r < n; ++r) {
    // The row an expression is evaluated over: the values its coding reads,
    // or every requested value (built once per row).
    std::optional<Row> materialised;
    std::optional<Row> scratch;
    // With a coding, the returned reference points into scratch and is valid until the next such
    // call replaces it. The full row is built on first use, so its cells are moved out just once
    // per r.
    const auto input = [&](const Tuples::Coding* coding) -> const Row& {
      if (coding) return scratch.emplace(tuples->row(ctx, *coding, r));
      if (!materialised) materialised = materialise_row(ctx, plan, nodes, edges, r);
      return *materialised;
    };
    GroupState* group = agg.group_by.empty() ? &groups.begin()->second : nullptr;
    std::uint64_t key_code = 0;
    // A hit here skips evaluating the keys altogether; a miss goes through the key text below and
    // records the code afterwards.
    if (!group && tuples) {
      key_code = tuples->code(*key_coding, r);
      if (auto seen = group_of.find(key_code); seen != group_of.end()) group = seen->second;
    }
    if (!group) {
      const Row in = input(tuples ? &*key_coding : nullptr);
      key.clear();
      Row out(ctx.pull.schema);
      for (std::size_t i = 0; i < agg.group_by.size(); ++i) {
        auto v = eval::eval_in_row(ctx.reader(), in, agg.group_by[i].expr, ctx.params());
        if (!v) return std::unexpected(std::move(v.error()));
        if (i) key += '\0';
        // The text has to be taken before the value is moved into the row on the next line.
        eval::append_json_key(key, *v);
        out.set(names[i], eval::Value(std::move(*v)));
      }
      // Known key text joins the existing group and `out` is dropped, so a group shows the key
      // values of its first row.
      auto it = groups.find(key);
      if (it == groups.end()) {
        it = groups
                 .emplace(key,
                          GroupState{std::move(out), std::vector<eval::AggState>(agg.aggregations.size())})
                 .first;
      }
      group = &it->second;
      if (tuples) group_of.emplace(key_code, group);
    }
    for (std::size_t a = 0; a < agg.aggregations.size(); ++a) {
      const auto& item = agg.aggregations[a];
      eval::AggState& state = group->states[a];
      if (is_count_star(item)) {
        ++state.count;
        continue;
      }
      std::uint64_t arg_code = 0;
      if (tuples) {
        arg_code = tuples->code(*arg_codings[a], r);
        if (auto seen = arg_of[a].find(arg_code); seen != arg_of[a].end()) {
          // Only the evaluation is saved; the state is still updated for every row. With 1000 rows
          // and 3 different values, the argument is evaluated 3 times and the state updated 1000
          // times.
          state.update(item.func.kind, item.func.distinct, seen->second);
          continue;
        }
      }
      auto v =
          eval::eval_in_row(ctx.reader(), input(tuples ? &*arg_codings[a] : nullptr), item.arg, ctx.params());
      if (!v) return std::unexpected(std::move(v.error()));
      // Stores a copy first, because the update below moves the value away.
      if (tuples) arg_of[a].emplace(arg_code, *v);
      state.update(item.func.kind, item.func.distinct, std::move(*v));
    }
  }
  std::vector<Row> rows;
  rows.reserve(groups.size());
  for (auto& [k, group] : groups) {
    // Writes the finished aggregates into the group's row, which must happen before the row is
    // moved to the result.
    if (auto bound =
            read::bind_aggregates(ctx.reader(), agg.aggregations, group.states, ctx.params(), group.row);
        !bound)
      return std::unexpected(std::move(bound.error()));
    rows.push_back(std::move(group.row));
  }
  return finish_rows(ctx, plan, std::move(rows), return_items);
}

}  // namespace kavrodb::exec::vectorized
