// Grouped aggregates of the column-batch engine straight over typed column
// cells.
#include <algorithm>
#include <cmath>
#include <limits>

#include "cypher/eval/aggregate.h"
#include "cypher/exec/vectorized/batch_output.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"
#include "topology/parallel_parts.h"

namespace kavrodb::exec::vectorized {
namespace {

using eval::JsonValue;
using Kind = syntax::AggFunc::Kind;

// Group codes below this bound are looked up in a table; more groups go
// through the generic grouping.
constexpr std::uint64_t kDenseGroups = std::uint64_t{1} << 16;
// Rows per thread at least before the rows are split.
constexpr std::size_t kRowsPerPart = std::size_t{1} << 17;
// Integer cells whose magnitudes add up to at most this sum to the same
// double in any order: every partial sum is an exactly held integer.
constexpr unsigned __int128 kExactDoubles = static_cast<unsigned __int128>(1) << 53;
constexpr unsigned __int128 kSignedRange = static_cast<unsigned __int128>(1) << 63;

// What one aggregation reads: the group's rows, or a numeric column.
struct Input {
  Kind kind = Kind::Count;
  const NumberColumn* cells = nullptr;  // none: counts rows
};

// One aggregation's state in one group, over the rows of one part.
struct Acc {
  std::int64_t count = 0;
  // The running sums exactly as the row pipeline adds them, row by row:
  // meaningful when one part saw every row in order.
  std::int64_t int_sum = 0;
  double float_sum = 0.0;
  bool is_float = false;
  // The exact sum of integer cells and of their magnitudes, which tell
  // whether the parts' sums may be added in any order.
  __int128 exact = 0;
  unsigned __int128 magnitude = 0;
  bool has_extreme = false;
  std::int64_t int_extreme = 0;
  double float_extreme = 0.0;
};

void add_int(Acc& a, Kind kind, std::int64_t x) {
  ++a.count;
  a.exact += x;
  a.magnitude +=
      x < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(x)) : static_cast<unsigned __int128>(x);
  switch (kind) {
    case Kind::Sum:
      if (a.is_float) {
        a.float_sum += static_cast<double>(x);
      } else if (std::int64_t r; !__builtin_add_overflow(a.int_sum, x, &r)) {
        a.int_sum = r;
      } else {
        // Past the integer range the sum goes on as a float sum.
        a.float_sum = static_cast<double>(a.int_sum) + static_cast<double>(x);
        a.is_float = true;
      }
      return;
    case Kind::Avg: a.float_sum += static_cast<double>(x); return;
    case Kind::Min:
      if (!a.has_extreme || x < a.int_extreme) a.int_extreme = x;
      a.has_extreme = true;
      return;
    case Kind::Max:
      if (!a.has_extreme || x > a.int_extreme) a.int_extreme = x;
      a.has_extreme = true;
      return;
    default: return;
  }
}

void add_float(Acc& a, Kind kind, double x) {
  ++a.count;
  switch (kind) {
    case Kind::Sum:
      if (!a.is_float) {
        a.float_sum = static_cast<double>(a.int_sum);
        a.is_float = true;
      }
      a.float_sum += x;
      return;
    case Kind::Avg: a.float_sum += x; return;
    case Kind::Min:
      if (!a.has_extreme || x < a.float_extreme) a.float_extreme = x;
      a.has_extreme = true;
      return;
    case Kind::Max:
      if (!a.has_extreme || x > a.float_extreme) a.float_extreme = x;
      a.has_extreme = true;
      return;
    default: return;
  }
}

// The states of every group of one part: group g, aggregation a at
// g * aggregations + a; the first row of each group (`none` when the part
// met none).
struct Part {
  std::vector<std::size_t> first;
  std::vector<Acc> accs;
};
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// One aggregation over integer cells, row by row as the row pipeline adds
// them.
void int_rows_in_order(const Input& in, std::size_t a, std::size_t width,
                       std::span<const std::uint32_t> group_of, std::size_t begin, std::size_t end,
                       Part& part) {
  for (std::size_t r = begin; r < end; ++r) {
    const std::size_t g = group_of.empty() ? 0 : group_of[r];
    if (!in.cells->null[r]) add_int(part.accs[g * width + a], in.kind, in.cells->ints[r]);
  }
}

// One aggregation over integer cells in a tight loop per kind: counts, the
// exact sums and magnitudes, extremes. A sum or average takes its row-by-row
// value from the exact sum where no partial sum can overflow or round (every
// partial sum of integers whose magnitudes add up to less than 2^63 is that
// integer; below 2^53 every one is held exactly in a double), else the rows
// are added again in order.
void int_rows(const Input& in, std::size_t a, std::size_t width, std::span<const std::uint32_t> group_of,
              std::size_t begin, std::size_t end, Part& part) {
  const std::int64_t* ints = in.cells->ints.data();
  const char* null = in.cells->null.data();
  const auto acc = [&](std::size_t r) -> Acc& {
    return part.accs[(group_of.empty() ? 0 : group_of[r]) * width + a];
  };
  switch (in.kind) {
    case Kind::Count:
      for (std::size_t r = begin; r < end; ++r) acc(r).count += null[r] ? 0 : 1;
      return;
    case Kind::Sum:
    case Kind::Avg: {
      if (group_of.empty()) {
        std::int64_t count = 0;
        __int128 exact = 0;
        unsigned __int128 magnitude = 0;
        for (std::size_t r = begin; r < end; ++r) {
          if (null[r]) continue;
          const std::int64_t x = ints[r];
          ++count;
          exact += x;
          magnitude += x < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(x)
                             : static_cast<std::uint64_t>(x);
        }
        Acc& into = part.accs[a];
        into.count += count;
        into.exact += exact;
        into.magnitude += magnitude;
      } else {
        for (std::size_t r = begin; r < end; ++r) {
          if (null[r]) continue;
          const std::int64_t x = ints[r];
          Acc& into = acc(r);
          ++into.count;
          into.exact += x;
          into.magnitude += x < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(x)
                                  : static_cast<std::uint64_t>(x);
        }
      }
      const unsigned __int128 bound = in.kind == Kind::Sum ? kSignedRange : kExactDoubles + 1;
      bool exact = true;
      for (std::size_t g = 0; g < part.first.size() && exact; ++g)
        exact = part.accs[g * width + a].magnitude < bound;
      if (exact) {
        for (std::size_t g = 0; g < part.first.size(); ++g) {
          Acc& into = part.accs[g * width + a];
          if (in.kind == Kind::Sum) into.int_sum = static_cast<std::int64_t>(into.exact);
          else into.float_sum = static_cast<double>(static_cast<std::int64_t>(into.exact));
        }
        return;
      }
      for (std::size_t g = 0; g < part.first.size(); ++g) part.accs[g * width + a] = Acc();
      int_rows_in_order(in, a, width, group_of, begin, end, part);
      return;
    }
    case Kind::Min:
    case Kind::Max: {
      const bool min = in.kind == Kind::Min;
      if (group_of.empty()) {
        std::int64_t count = 0;
        std::int64_t low = std::numeric_limits<std::int64_t>::max(),
                     high = std::numeric_limits<std::int64_t>::min();
        for (std::size_t r = begin; r < end; ++r) {
          const std::int64_t x = ints[r];  // a null row leaves the extremes as they are
          count += null[r] ? 0 : 1;
          low = std::min(low, null[r] ? low : x);
          high = std::max(high, null[r] ? high : x);
        }
        if (count == 0) return;
        Acc& into = part.accs[a];
        const std::int64_t x = min ? low : high;
        into.count += count;
        if (!into.has_extreme || (min ? x < into.int_extreme : x > into.int_extreme)) into.int_extreme = x;
        into.has_extreme = true;
        return;
      }
      for (std::size_t r = begin; r < end; ++r) {
        if (null[r]) continue;
        const std::int64_t x = ints[r];
        Acc& into = acc(r);
        ++into.count;
        if (!into.has_extreme || (min ? x < into.int_extreme : x > into.int_extreme)) into.int_extreme = x;
        into.has_extreme = true;
      }
      return;
    }
    default: int_rows_in_order(in, a, width, group_of, begin, end, part); return;
  }
}

// The rows [begin, end) into a part that has seen no row yet.
void run_rows(std::span<const Input> inputs, std::span<const std::uint32_t> group_of, std::size_t begin,
              std::size_t end, Part& part) {
  const std::size_t width = inputs.size();
  if (group_of.empty()) {
    if (begin < end) part.first[0] = begin;
  } else {
    for (std::size_t r = begin; r < end; ++r) {
      if (part.first[group_of[r]] == kNone) part.first[group_of[r]] = r;
    }
  }
  for (std::size_t a = 0; a < width; ++a) {
    const Input& in = inputs[a];
    if (!in.cells) {
      if (group_of.empty()) {
        part.accs[a].count += static_cast<std::int64_t>(end - begin);
      } else {
        for (std::size_t r = begin; r < end; ++r) ++part.accs[group_of[r] * width + a].count;
      }
    } else if (in.cells->is_int) {
      int_rows(in, a, width, group_of, begin, end, part);
    } else {
      for (std::size_t r = begin; r < end; ++r) {
        const std::size_t g = group_of.empty() ? 0 : group_of[r];
        if (!in.cells->null[r]) add_float(part.accs[g * width + a], in.kind, in.cells->floats[r]);
      }
    }
  }
}

// Folds `from`, the part after `into`, into `into`. The row-by-row sums
// stay meaningful only where the caller checks the exact ones.
void merge(Acc& into, const Acc& from, Kind kind, bool is_int) {
  into.count += from.count;
  into.exact += from.exact;
  into.magnitude += from.magnitude;
  if (!from.has_extreme) return;
  const bool replace =
      !into.has_extreme ||
      (kind == Kind::Min
           ? (is_int ? from.int_extreme < into.int_extreme : from.float_extreme < into.float_extreme)
           : (is_int ? from.int_extreme > into.int_extreme : from.float_extreme > into.float_extreme));
  if (replace) {
    into.int_extreme = from.int_extreme;
    into.float_extreme = from.float_extreme;
    into.has_extreme = true;
  }
}

// The aggregate state the row pipeline would hold for `acc`.
eval::AggState state_of(const Acc& acc, const Input& in) {
  eval::AggState s;
  s.count = acc.count;
  s.int_sum = acc.int_sum;
  s.float_sum = acc.float_sum;
  s.is_float = acc.is_float;
  if (acc.has_extreme) {
    JsonValue v =
        in.cells->is_int ? JsonValue::from_i64(acc.int_extreme) : JsonValue::from_double(acc.float_extreme);
    (in.kind == Kind::Min ? s.min : s.max) = std::move(v);
  }
  return s;
}

}  // namespace

ExecResult<std::optional<std::vector<KeyedRow>>> cell_aggregate_rows(const BatchContext& ctx,
                                                                     const BatchPlan& plan,
                                                                     const IdBatch& batch,
                                                                     std::span<const columns::Column> keys,
                                                                     std::span<const GroupCoding> codings,
                                                                     std::span<const std::uint64_t> strides) {
  using None = std::optional<std::vector<KeyedRow>>;
  const auto& aggregations = plan.aggregate->aggregations;
  std::uint64_t groups = 1;
  for (const auto& c : codings) groups *= std::max<std::uint64_t>(1, c.cardinality);
  if (groups > kDenseGroups) return None();
  // The cells of every property an aggregation reads, one read per variable.
  std::vector<std::vector<std::string>> names(batch.nodes.size());
  std::vector<std::pair<std::size_t, std::size_t>> cell_of(aggregations.size(), {kNone, kNone});
  for (std::size_t a = 0; a < aggregations.size(); ++a) {
    const auto& item = aggregations[a];
    if (item.func.distinct) return None();
    if (item.func.kind != Kind::Count && item.func.kind != Kind::Sum && item.func.kind != Kind::Avg &&
        item.func.kind != Kind::Min && item.func.kind != Kind::Max)
      return None();
    const auto* p = item.arg.get_if<syntax::Expr::Prop>();
    if (!p || p->key.empty()) continue;
    const auto v = static_cast<std::size_t>(std::find(plan.bound.begin(), plan.bound.end(), p->variable) -
                                            plan.bound.begin());
    if (v >= batch.nodes.size()) return None();
    // One read per property, however many aggregations take it.
    const auto at =
        static_cast<std::size_t>(std::find(names[v].begin(), names[v].end(), p->key) - names[v].begin());
    cell_of[a] = {v, at};
    if (at == names[v].size()) names[v].push_back(p->key);
  }
  std::vector<std::vector<std::optional<NumberColumn>>> cells(batch.nodes.size());
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (!names[v].empty()) cells[v] = number_columns(ctx, batch.nodes[v], names[v]);
  }
  std::vector<Input> inputs(aggregations.size());
  bool ordered = false;  // a float sum: the rows are added in order, on one thread
  for (std::size_t a = 0; a < aggregations.size(); ++a) {
    inputs[a].kind = aggregations[a].func.kind;
    if (cell_of[a].first == kNone) continue;
    const auto& column = cells[cell_of[a].first][cell_of[a].second];
    if (!column) return None();
    if (!column->is_int) {
      for (std::size_t r = 0; r < column->floats.size(); ++r) {
        if (!column->null[r] && !std::isfinite(column->floats[r])) return None();
      }
      ordered = ordered || inputs[a].kind == Kind::Sum || inputs[a].kind == Kind::Avg;
    }
    inputs[a].cells = &*column;
  }

  const std::size_t n = batch.rows();
  const std::size_t width = inputs.size();
  const auto dense = static_cast<std::size_t>(groups);
  // Each row's group: its combined key code, which is below `groups`.
  std::vector<std::uint32_t> group_of;
  if (keys.size() == 1 && codings.front().remap.empty() && strides.front() == 1) {
    group_of = keys.front().codes;  // one key: its codes are the groups
  } else if (!keys.empty()) {
    group_of.resize(n);
    topology::for_each_slice(n, topology::parts_for(n, kRowsPerPart, ctx.read().thread_count()),
                             [&](std::size_t begin, std::size_t end) {
                               for (std::size_t r = begin; r < end; ++r)
                                 group_of[r] =
                                     static_cast<std::uint32_t>(combined_code(keys, codings, strides, r));
                             });
  }
  const auto aggregate = [&](std::size_t parts) {
    parts = std::max<std::size_t>(1, std::min(parts, n / std::max<std::size_t>(1, 4 * dense)));
    std::vector<Part> out(parts);
    for (auto& p : out) {
      p.first.assign(dense, kNone);
      p.accs.resize(dense * width);
    }
    const std::size_t chunk = (n + parts - 1) / parts;
    topology::for_each_part(parts, [&](std::size_t p) {
      const std::size_t begin = std::min(n, p * chunk);
      run_rows(inputs, group_of, begin, std::min(n, begin + chunk), out[p]);
    });
    return out;
  };
  std::vector<Part> parts =
      aggregate(ordered ? 1 : topology::parts_for(n, kRowsPerPart, ctx.read().thread_count()));
  if (parts.size() > 1) {
    Part& all = parts.front();
    for (std::size_t p = 1; p < parts.size(); ++p) {
      for (std::size_t g = 0; g < dense; ++g) {
        if (parts[p].first[g] == kNone) continue;
        if (all.first[g] == kNone) all.first[g] = parts[p].first[g];
        for (std::size_t a = 0; a < width; ++a)
          merge(all.accs[g * width + a], parts[p].accs[g * width + a], inputs[a].kind,
                inputs[a].cells && inputs[a].cells->is_int);
      }
    }
    // Integer sums come out as the row pipeline's only where no order of
    // adding them can overflow, or round the average's float sum.
    bool exact = true;
    for (std::size_t i = 0; i < all.accs.size() && exact; ++i) {
      Acc& acc = all.accs[i];
      switch (inputs[i % width].kind) {
        case Kind::Sum:
          exact = acc.magnitude < kSignedRange;
          acc.int_sum = static_cast<std::int64_t>(acc.exact);
          break;
        case Kind::Avg:
          exact = acc.magnitude <= kExactDoubles;
          acc.float_sum = static_cast<double>(static_cast<std::int64_t>(acc.exact));
          break;
        default: break;
      }
    }
    if (!exact) parts = aggregate(1);
  }

  const Part& all = parts.front();
  const std::vector<std::string> key_names = projection_column_names(plan.aggregate->group_by);
  std::vector<KeyedRow> rows;
  std::vector<std::uint32_t> codes(keys.size());
  for (std::size_t g = 0; g < dense; ++g) {
    if (all.first[g] == kNone && !keys.empty()) continue;
    if (!keys.empty()) {
      for (std::size_t k = 0; k < keys.size(); ++k) codes[k] = keys[k].codes[all.first[g]];
    }
    KeyedRow row = group_row(ctx, keys, key_names, codes);
    std::vector<eval::AggState> states;
    states.reserve(width);
    for (std::size_t a = 0; a < width; ++a) states.push_back(state_of(all.accs[g * width + a], inputs[a]));
    if (auto bound = read::bind_aggregates(ctx.reader(), aggregations, states, ctx.params(), row.row); !bound)
      return std::unexpected(std::move(bound.error()));
    rows.push_back(std::move(row));
    if (keys.empty()) break;
  }
  return std::optional(std::move(rows));
}

}  // namespace kavrodb::exec::vectorized
