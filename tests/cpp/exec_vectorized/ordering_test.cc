// The ordering services kept for the column-batch engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cypher/exec/vectorized/ordering.h"

namespace kavrodb::exec::vectorized {
namespace {

using syntax::Expr;
using syntax::SortItem;

// Leaves the name empty unless one is given, so the tests can tell a plain column from an aliased
// one.
plan::ProjectItem item(Expr e, std::optional<std::string> name = std::nullopt) {
  return plan::ProjectItem{std::move(e), std::move(name)};
}

// The result is the SortItem flag negated: false (descending) on n gives true, true on the alias c
// of n gives false. It is nullopt when the order does not hang on n itself as first key: a
// property of n, another variable first, a call among the projected items, or no sort keys.
TEST(SortDirectionOf, ReadsTheFirstItemDirectlyOrThroughAnAlias) {
  const std::vector<plan::ProjectItem> plain{item(Expr::variable("n")), item(Expr::property("n", "name"))};
  const std::vector<SortItem> n_desc{SortItem{Expr::variable("n"), false}};
  EXPECT_EQ(sort_direction_of(n_desc, plain, "n"), std::optional<bool>(true));
  const std::vector<plan::ProjectItem> aliased{item(Expr::variable("n"), "c")};
  const std::vector<SortItem> c_asc{SortItem{Expr::variable("c"), true}};
  EXPECT_EQ(sort_direction_of(c_asc, aliased, "n"), std::optional<bool>(false));
  const std::vector<SortItem> by_prop{SortItem{Expr::property("n", "age"), true}};
  EXPECT_EQ(sort_direction_of(by_prop, plain, "n"), std::nullopt);
  const std::vector<plan::ProjectItem> with_call{item(Expr::variable("n")), item(Expr::call("count", {}))};
  EXPECT_EQ(sort_direction_of(n_desc, with_call, "n"), std::nullopt);
  const std::vector<SortItem> two{SortItem{Expr::variable("m"), true}, SortItem{Expr::variable("n"), false}};
  EXPECT_EQ(sort_direction_of(two, plain, "n"), std::nullopt);
  EXPECT_EQ(sort_direction_of({}, plain, "n"), std::nullopt);
}

TEST(CountWindow, BoundSaturatesAndGroupsKeepTies) {
  // The bound is skip plus limit, 2 + 3 = 5. In the next check 1 + UINT64_MAX would wrap to 0 and
  // keep nothing, so it stays at the maximum.
  EXPECT_EQ(count_window_of(2, 3, {}, {}, "c").first, 5u);
  EXPECT_EQ(count_window_of(1, UINT64_MAX, {}, {}, "c").first, UINT64_MAX);
  const std::vector<std::uint64_t> counts{5, 9, 9, 1};
  using Idx = std::optional<std::vector<std::size_t>>;
  // The cut value is that of the last group inside the limit, and its ties stay: a limit of 1 over
  // 5, 9, 9, 1 still gives both nines, leaving the choice to the later sort. A limit of 4 covers
  // the four groups, so there is nothing to cut and the result is nullopt.
  EXPECT_EQ(top_group_indices(counts, 2, true), (Idx{{1, 2}}));
  EXPECT_EQ(top_group_indices(counts, 1, true), (Idx{{1, 2}}));
  EXPECT_EQ(top_group_indices(counts, 4, true), Idx{});
  EXPECT_EQ(all_group_indices(3), (std::vector<std::size_t>{0, 1, 2}));
}

// The bytes sort as ab, abc, abc, b, which are rows 2, 1, 3, 0. The two abc rows keep their input
// order, 1 before 3.
TEST(KeyedRows, SortByKeyBytesStably) {
  auto schema = std::make_shared<eval::RowSchema>();
  schema->add_variable("i");
  std::vector<KeyedRow> rows;
  const std::vector<std::string> keys{"b", "abc", "ab", "abc"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    eval::Row r(schema);
    r.set("i", eval::Value(value::JsonValue::from_u64(i)));
    rows.push_back(KeyedRow{keys[i], std::move(r)});
  }
  sort_keyed_rows(rows);
  std::string order;
  for (const auto& r : strip_row_keys(std::move(rows))) order += std::to_string(r.get("i")->json().as_u64());
  EXPECT_EQ(order, "2130");
}

TEST(CompareSortRows, EqualKeysOrderByIndex) {
  const std::vector<SortItem> items{SortItem{Expr::variable("x"), false}};
  const std::vector<std::vector<eval::JsonValue>> columns{
      {value::JsonValue::from_u64(1), value::JsonValue::from_u64(1), value::JsonValue::from_u64(2)}};
  // Rows 0 and 1 both hold 1, so the index decides, and the descending flag does not turn that
  // tie-break round. Rows 0 and 2 hold 1 and 2, where descending puts the larger first.
  EXPECT_EQ(compare_sort_rows(items, columns, 0, 1), eval::Ordering::Less);
  EXPECT_EQ(compare_sort_rows(items, columns, 1, 0), eval::Ordering::Greater);
  EXPECT_EQ(compare_sort_rows(items, columns, 0, 2), eval::Ordering::Greater);
}

TEST(OrderFloats, NanAboveEveryNumberAndASortStaysWellDefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    eval::Ordering want;
  };
  for (const Case& c : {Case{1.0, 2.0, eval::Ordering::Less}, Case{-0.0, 0.0, eval::Ordering::Equal},
                        Case{nan, 1e308, eval::Ordering::Greater}, Case{inf, nan, eval::Ordering::Less},
                        Case{nan, -nan, eval::Ordering::Equal}, Case{-inf, nan, eval::Ordering::Less}}) {
    EXPECT_EQ(eval::order_floats(c.a, c.b), c.want) << c.a << " " << c.b;
  }
  // Many NaN among numbers: a sort by it (undefined under a plain `<`) puts
  // the numbers first, ascending, then every NaN.
  std::vector<double> cells;
  // The multiples of 3 below 200 are 67 (0 to 198), which is the NaN count expected at the end.
  // The other cells lie between -50.5 and 49.5.
  for (int i = 0; i < 200; ++i) cells.push_back(i % 3 == 0 ? nan : (i * 37 % 101) - 50.5);
  std::sort(cells.begin(), cells.end(),
            [](double a, double b) { return eval::order_floats(a, b) == eval::Ordering::Less; });
  const auto first_nan = std::find_if(cells.begin(), cells.end(), [](double x) { return std::isnan(x); });
  EXPECT_TRUE(std::is_sorted(cells.begin(), first_nan));
  EXPECT_EQ(std::count_if(first_nan, cells.end(), [](double x) { return std::isnan(x); }), 67);
}

}  // namespace
}  // namespace kavrodb::exec::vectorized
