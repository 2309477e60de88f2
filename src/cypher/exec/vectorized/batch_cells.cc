// Grouped aggregates of the column-batch engine straight over typed column
// cells.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "cypher/eval/aggregate.h"
#include "cypher/eval/compare.h"
#include "cypher/exec/vectorized/batch_output.h"
#include "cypher/exec/read_operators.h"
#include "columns/property_lookup.h"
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

// Whether the cells answer an aggregation of this kind.
bool cell_kind(Kind kind) {
  return kind == Kind::Count || kind == Kind::Sum || kind == Kind::Avg || kind == Kind::Min ||
         kind == Kind::Max;
}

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

// The aggregate state the row pipeline would hold for `acc` of an
// aggregation of `kind` over integer (`is_int`) or float cells.
eval::AggState state_of(const Acc& acc, Kind kind, bool is_int) {
  eval::AggState s;
  s.count = acc.count;
  s.int_sum = acc.int_sum;
  s.float_sum = acc.float_sum;
  s.is_float = acc.is_float;
  if (acc.has_extreme) {
    JsonValue v = is_int ? JsonValue::from_i64(acc.int_extreme) : JsonValue::from_double(acc.float_extreme);
    (kind == Kind::Min ? s.min : s.max) = std::move(v);
  }
  return s;
}

// --- Aggregates straight over a label's rows in the node columns

using IntCells = columns::PropertyColumn::IntCells;

std::atomic<std::size_t> g_label_rows_per_part{std::size_t{1} << 19};


// The integer cells of one column in one group, over the rows of one part.
struct CellSums {
  std::int64_t count = 0;
  __int128 exact = 0;
  unsigned __int128 magnitude = 0;
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();

  void add(std::int64_t x) {
    ++count;
    exact += x;
    magnitude += x < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    low = std::min(low, x);
    high = std::max(high, x);
  }
  void merge(const CellSums& o) {
    count += o.count;
    exact += o.exact;
    magnitude += o.magnitude;
    low = std::min(low, o.low);
    high = std::max(high, o.high);
  }
};

// A row passes only where the cells hold an integer in [range.low, range.high].
struct CellTest {
  const IntCells* cells = nullptr;
  CellRange range;
};

// The sums of one part: per group its rows, and per group and column its
// cells (at group * columns + column). With a key the last group is the one
// of the rows whose key is null.
struct GroupSums {
  std::vector<std::int64_t> rows;
  std::vector<CellSums> sums;
};

// The column rows of a label's nodes: consecutive from the first node's, or
// looked up per node (none where a node has no row).
struct ConsecutiveRows {
  static constexpr bool kConsecutive = true;
  std::uint32_t first = 0;
  std::optional<std::uint32_t> operator()(std::size_t i) const {
    return first + static_cast<std::uint32_t>(i);
  }
};
struct LookedUpRows {
  static constexpr bool kConsecutive = false;
  const columns::LabelRows* label = nullptr;
  std::optional<std::uint32_t> operator()(std::size_t i) const { return label->store->row_of(label->ids[i]); }
};

// Runs body(row_at, part, begin, end) over `parts` slices of the label's
// positions, where row_at(i) is the row of the i-th node (ConsecutiveRows or
// LookedUpRows) and body answers whether every node had a row (and every
// key its group).
template <class Body>
bool over_label_rows(const columns::LabelRows& label, std::size_t parts, const Body& body) {
  const std::size_t n = label.ids.size();
  const std::size_t chunk = (n + parts - 1) / std::max<std::size_t>(parts, 1);
  std::atomic<bool> found{true};
  topology::for_each_part(parts, [&](std::size_t part) {
    const std::size_t begin = std::min(n, part * chunk);
    const std::size_t end = std::min(n, begin + chunk);
    const bool ok = label.first_row ? body(ConsecutiveRows{*label.first_row}, part, begin, end)
                                    : body(LookedUpRows{&label}, part, begin, end);
    if (!ok) found = false;
  });
  return found;
}

// Whether row `r` passes `test`, without a branch: about as many cells may
// pass as fail.
inline bool passes(const CellTest& test, std::uint32_t r) {
  const std::int64_t v = test.cells->values[r];
  return (test.cells->present[r] != 0) & (v >= test.range.low) & (v <= test.range.high);
}

// The cells of `m` passing rows into the part's sums; row(j) is the j-th.
// False when a key lies outside the table (then nothing is to be trusted).
template <class Row>
bool sum_block(const Row& row, std::size_t m, const IntCells* key, std::int64_t key_low,
               std::span<const IntCells* const> columns, std::uint32_t* group_of, GroupSums& out) {
  const std::size_t width = columns.size();
  if (key) {
    const std::uint64_t null_group = out.rows.size() - 1;
    const std::int64_t* const values = key->values.data();
    const std::uint8_t* const present = key->present.data();
    std::int64_t* const rows = out.rows.data();
    bool outside = false;
    for (std::size_t j = 0; j < m; ++j) {
      // A branch on the cell: keys are rarely null, and the count's address
      // then waits on the value alone.
      const std::uint32_t r = row(j);
      std::uint64_t g = null_group;
      if (present[r]) {
        g = static_cast<std::uint64_t>(values[r]) - static_cast<std::uint64_t>(key_low);
        outside |= g >= null_group;
      }
      group_of[j] = static_cast<std::uint32_t>(std::min(g, null_group));
      ++rows[group_of[j]];
    }
    if (outside) return false;
  } else {
    out.rows.front() += static_cast<std::int64_t>(m);
  }
  for (std::size_t c = 0; c < width; ++c) {
    const IntCells& cells = *columns[c];
    if (key) {
      for (std::size_t j = 0; j < m; ++j) {
        if (const auto& cell = cells[row(j)]) out.sums[group_of[j] * width + c].add(*cell);
      }
      continue;
    }
    // Without a branch and in 64 bits, in registers: a block whose sum or
    // magnitude passes 64 bits is added again cell by cell.
    std::int64_t count = 0, sum = 0;
    std::uint64_t magnitude = 0;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    bool overflow = false;
    const std::int64_t* const values = cells.values.data();
    const std::uint8_t* const present = cells.present.data();
    for (std::size_t j = 0; j < m; ++j) {
      const std::uint32_t r = row(j);
      const bool has = present[r] != 0;
      const std::int64_t x = values[r];  // 0 where the cell is null
      count += has ? 1 : 0;
      overflow |= __builtin_add_overflow(sum, x, &sum);
      const std::uint64_t size =
          x < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
      overflow |= __builtin_add_overflow(magnitude, size, &magnitude);
      low = std::min(low, has ? x : low);
      high = std::max(high, has ? x : high);
    }
    CellSums& into = out.sums[c];
    if (overflow) {
      for (std::size_t j = 0; j < m; ++j) {
        if (const auto& cell = cells[row(j)]) into.add(*cell);
      }
      continue;
    }
    into.count += count;
    into.exact += sum;
    into.magnitude += magnitude;
    into.low = std::min(into.low, low);
    into.high = std::max(into.high, high);
  }
  return true;
}

// How many of the `n` cells from `values`/`present` hold an integer in
// [low, high]. In blocks of a fixed length, which the compiler turns into
// vector code; on x86-64 also built for AVX2 (chosen at load time when the
// processor has it), where 64-bit compares fit in vector registers. Not
// under ThreadSanitizer, whose runtime is not up yet when the loader runs
// the choosing code: the program would stop before main.
#if defined(__SANITIZE_THREAD__)
#define KAVRODB_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVRODB_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KAVRODB_THREAD_SANITIZER)
__attribute__((target_clones("avx2", "default")))
#endif
std::int64_t count_in_range(const std::int64_t* values, const std::uint8_t* present, std::size_t n,
                            std::int64_t low, std::int64_t high) {
  constexpr std::size_t kBlock = 256;
  std::int64_t passed = 0;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::int64_t block = 0;
    for (std::size_t j = 0; j < kBlock; ++j) {
      const std::int64_t v = values[i + j];
      block += (present[i + j] != 0) & (v >= low) & (v <= high);
    }
    passed += block;
  }
  for (; i < n; ++i) {
    const std::int64_t v = values[i];
    passed += (present[i] != 0) & (v >= low) & (v <= high);
  }
  return passed;
}

// Positions taken at a time: their rows and tests first, then each column in
// a loop of its own over the rows that pass.
constexpr std::size_t kRowBlock = 1024;

template <class RowAt>
bool sum_rows(const RowAt& row_at, std::size_t begin, std::size_t end, const CellTest* test,
              const IntCells* key, std::int64_t key_low, std::span<const IntCells* const> columns,
              GroupSums& out) {
  if (!key && columns.empty()) {  // counts alone: the rows that pass need not be kept
    std::int64_t passed = 0;
    if (!test) {
      for (std::size_t i = begin; i < end; ++i) {
        if (!row_at(i)) return false;
      }
      passed = static_cast<std::int64_t>(end - begin);
    } else {
      // The test's arrays and bounds in locals, so that the loop keeps them
      // in registers.
      const std::int64_t* const values = test->cells->values.data();
      const std::uint8_t* const present = test->cells->present.data();
      const std::int64_t low = test->range.low, high = test->range.high;
      if constexpr (RowAt::kConsecutive) {
        if (begin < end) {
          const std::uint32_t first = *row_at(begin);
          passed = count_in_range(values + first, present + first, end - begin, low, high);
        }
      } else {
        for (std::size_t i = begin; i < end; ++i) {
          const std::optional<std::uint32_t> r = row_at(i);
          if (!r) return false;
          const std::int64_t v = values[*r];
          passed += (present[*r] != 0) & (v >= low) & (v <= high);
        }
      }
    }
    out.rows.front() += passed;
    return true;
  }
  std::uint32_t rows[kRowBlock];
  std::uint32_t group_of[kRowBlock];
  for (std::size_t at = begin; at < end; at += kRowBlock) {
    const std::size_t stop = std::min(end, at + kRowBlock);
    if constexpr (RowAt::kConsecutive) {
      if (!test) {
        const std::uint32_t base = *row_at(at);
        if (!sum_block([base](std::size_t j) { return base + static_cast<std::uint32_t>(j); }, stop - at, key,
                       key_low, columns, group_of, out))
          return false;
        continue;
      }
    }
    std::size_t m = 0;  // the rows that pass the test, in order
    for (std::size_t i = at; i < stop; ++i) {
      const std::optional<std::uint32_t> r = row_at(i);
      if (!r) return false;
      rows[m] = *r;
      m += !test || passes(*test, *r) ? 1 : 0;
    }
    if (!sum_block([&rows](std::size_t j) { return rows[j]; }, m, key, key_low, columns, group_of, out))
      return false;
  }
  return true;
}

// The aggregate state of aggregation `kind` over `sums`; none when an
// integer sum could overflow, or the average's float sum round, in some
// order of adding the cells (then only the row order gives the answer).
std::optional<eval::AggState> cell_state(const CellSums& sums, Kind kind) {
  Acc acc;
  acc.count = sums.count;
  switch (kind) {
    case Kind::Sum:
      if (sums.magnitude >= kSignedRange) return std::nullopt;
      acc.int_sum = static_cast<std::int64_t>(sums.exact);
      break;
    case Kind::Avg:
      if (sums.magnitude > kExactDoubles) return std::nullopt;
      acc.float_sum = static_cast<double>(static_cast<std::int64_t>(sums.exact));
      break;
    case Kind::Min:
    case Kind::Max:
      acc.has_extreme = sums.count > 0;
      acc.int_extreme = kind == Kind::Min ? sums.low : sums.high;
      break;
    default: break;
  }
  return state_of(acc, kind, true);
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
    if (!cell_kind(item.func.kind)) return None();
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
    for (std::size_t a = 0; a < width; ++a) {
      const Input& in = inputs[a];
      states.push_back(state_of(all.accs[g * width + a], in.kind, in.cells && in.cells->is_int));
    }
    if (auto bound = read::bind_aggregates(ctx.reader(), aggregations, states, ctx.params(), row.row); !bound)
      return std::unexpected(std::move(bound.error()));
    rows.push_back(std::move(row));
    if (keys.empty()) break;
  }
  return std::optional(std::move(rows));
}

std::size_t set_label_rows_per_part(std::size_t rows) { return g_label_rows_per_part.exchange(rows); }

ExecResult<std::optional<std::vector<KeyedRow>>> label_cell_aggregate_rows(const BatchContext& ctx,
                                                                           const BatchPlan& plan) {
  using None = std::optional<std::vector<KeyedRow>>;
  if (plan.mode != Mode::ColumnAggregate || plan.fused || !plan.stages.empty() ||
      !plan.groups.front().empty())
    return None();
  const auto& agg = *plan.aggregate;
  if (agg.group_by.size() > 1) return None();
  std::string_view label;
  const auto* range_scan = plan.scan->get_if<plan::PlanOp::NodeRangeScan>();
  if (range_scan) {
    label = range_scan->label;
  } else if (const auto* scan = plan.scan->get_if<plan::PlanOp::LabelScan>(); scan && scan->label) {
    label = *scan->label;
  } else {
    return None();
  }
  // The key of a read `v.k` of the scanned node, null for anything else.
  const auto key_of = [&](const syntax::Expr& e) -> const std::string* {
    const auto* p = e.get_if<syntax::Expr::Prop>();
    return p && !p->key.empty() && p->variable == plan.bound.front() ? &p->key : nullptr;
  };
  for (const auto& item : agg.aggregations) {
    const Kind kind = item.func.kind;
    if (item.func.distinct || !cell_kind(kind)) return None();
    // Other arguments than a property count the rows (the plan's rules).
    if (!key_of(item.arg) && kind != Kind::Count) return None();
  }
  std::optional<CellRange> range;
  if (range_scan && !(range = column_range(ctx, *range_scan))) return None();

  // Everything that may build or refresh the columns is done: one hold from
  // here on.
  const graph::Graph& g = ctx.read().graph();
  auto held = columns::label_rows(*g.store, *g.node_columns, ctx.read().txn(), label);
  if (!held) return std::unexpected(storage_error_message(held.error()));
  if (!*held || !(*held)->store) return None();
  const columns::LabelRows& rows = **held;
  const auto int_cells = [&](const std::string& name) -> const IntCells* {
    const columns::PropertyColumn* column = rows.store->column(name);
    return column ? column->ints() : nullptr;
  };
  std::optional<CellTest> test;
  if (range_scan) {
    test = CellTest{int_cells(range_scan->property), range->empty ? CellRange{1, 0, true} : *range};
    if (!test->cells) return None();
  }
  const IntCells* key = nullptr;
  if (!agg.group_by.empty()) {
    const std::string* name = key_of(agg.group_by.front().expr);
    if (!name || !(key = int_cells(*name))) return None();
  }
  std::vector<const IntCells*> columns;  // each column read once, however many aggregations take it
  std::vector<std::size_t> column_of(agg.aggregations.size(), kNone);
  for (std::size_t a = 0; a < agg.aggregations.size(); ++a) {
    const std::string* name = key_of(agg.aggregations[a].arg);
    if (!name) continue;
    const IntCells* cells = int_cells(*name);
    if (!cells) return None();
    const auto at = std::find(columns.begin(), columns.end(), cells);
    column_of[a] = static_cast<std::size_t>(at - columns.begin());
    if (column_of[a] == columns.size()) columns.push_back(cells);
  }

  const std::size_t n = rows.ids.size();
  const std::size_t threads = ctx.read().thread_count();
  const std::size_t rows_per_part = std::max<std::size_t>(1, g_label_rows_per_part.load());
  // The key's values span a table of groups, one more for a null key.
  std::int64_t key_low = 0;
  std::size_t groups = 1;
  // The bounds of the key's values: those of the whole column where its
  // histogram is at hand, else of the label's cells.
  const auto known_bounds = [&]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    const std::string& name = *key_of(agg.group_by.front().expr);
    const auto& histograms = rows.store->histograms();
    const auto it = histograms.find(columns::name_key(name));
    if (it == histograms.end() || !it->second) return std::nullopt;
    const auto low = eval::fitting_integer(it->second->min);
    const auto high = eval::fitting_integer(it->second->max);
    if (!it->second->min.is_integer() || !it->second->max.is_integer() || !low || !high) return std::nullopt;
    return std::pair(*low, *high);
  };
  std::optional<std::pair<std::int64_t, std::int64_t>> key_bounds;
  if (key) key_bounds = known_bounds();
  if (key && !key_bounds) {
    const std::size_t parts = topology::parts_for(n, rows_per_part, threads);
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds(
        parts, {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()});
    const bool found = over_label_rows(rows, parts, [&](const auto& row_at, std::size_t p, std::size_t begin,
                                                        std::size_t end) {
      // In registers while the loop runs; a null cell leaves them as they are.
      auto [low, high] = bounds[p];
      const std::int64_t* const values = key->values.data();
      const std::uint8_t* const present = key->present.data();
      for (std::size_t i = begin; i < end; ++i) {
        const std::optional<std::uint32_t> r = row_at(i);
        if (!r) return false;
        const bool has = present[*r] != 0;
        const std::int64_t v = values[*r];
        low = std::min(low, has ? v : std::numeric_limits<std::int64_t>::max());
        high = std::max(high, has ? v : std::numeric_limits<std::int64_t>::min());
      }
      bounds[p] = {low, high};
      return true;
    });
    if (!found) return None();
    for (const auto& [low, high] : bounds) {
      bounds.front().first = std::min(bounds.front().first, low);
      bounds.front().second = std::max(bounds.front().second, high);
    }
    key_bounds = bounds.front();
  }
  if (key) {
    const auto [low, high] = *key_bounds;
    if (low <= high) {
      if (static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) >= kDenseGroups) return None();
      key_low = low;
      groups = static_cast<std::size_t>(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low));
      groups += 2;
    }
  }
  const std::size_t width = columns.size();
  const std::size_t parts =
      std::max<std::size_t>(1, std::min(topology::parts_for(n, rows_per_part, threads), n / (4 * groups)));
  std::vector<GroupSums> sums(parts);
  for (auto& part : sums) {
    part.rows.assign(groups, 0);
    part.sums.resize(groups * width);
  }
  const auto sum_part = [&](const auto& row_at, std::size_t p, std::size_t begin, std::size_t end) {
    return sum_rows(row_at, begin, end, test ? &*test : nullptr, key, key_low, columns, sums[p]);
  };
  const bool found = over_label_rows(rows, parts, sum_part);
  if (!found) return None();
  GroupSums& all = sums.front();
  for (std::size_t p = 1; p < parts; ++p) {
    for (std::size_t i = 0; i < groups; ++i) all.rows[i] += sums[p].rows[i];
    for (std::size_t i = 0; i < all.sums.size(); ++i) all.sums[i].merge(sums[p].sums[i]);
  }

  const std::vector<std::string> key_names = projection_column_names(agg.group_by);
  columns::Column shown;  // the key value of the group at hand, as its one entry
  shown.dictionary.resize(1);
  const std::uint32_t code = 0;
  std::vector<KeyedRow> out;
  for (std::size_t group = 0; group < groups; ++group) {
    if (key && all.rows[group] == 0) continue;
    if (key) {
      shown.dictionary.front() = group + 1 == groups ? JsonValue()
                                                     : JsonValue::from_i64(static_cast<std::int64_t>(
                                                           static_cast<std::uint64_t>(key_low) + group));
    }
    KeyedRow row = group_row(ctx, std::span(&shown, key ? 1 : 0), key_names, std::span(&code, key ? 1 : 0));
    std::vector<eval::AggState> states;
    states.reserve(agg.aggregations.size());
    for (std::size_t a = 0; a < agg.aggregations.size(); ++a) {
      const Kind kind = agg.aggregations[a].func.kind;
      if (column_of[a] == kNone) {
        eval::AggState s;
        s.count = all.rows[group];
        states.push_back(std::move(s));
        continue;
      }
      auto state = cell_state(all.sums[group * width + column_of[a]], kind);
      if (!state) return None();
      states.push_back(std::move(*state));
    }
    auto bound = read::bind_aggregates(ctx.reader(), agg.aggregations, states, ctx.params(), row.row);
    if (!bound) return std::unexpected(std::move(bound.error()));
    out.push_back(std::move(row));
  }
  return std::optional(std::move(out));
}

}  // namespace kavrodb::exec::vectorized
