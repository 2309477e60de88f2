/*
 * Checks how a column picks its storage kind from its values, and how later writes and resizes
 * keep or change that kind. Columns are built from optional JSON values, then read back through
 * get and through the raw arrays of their kind. Int, Float, Bool and Text hold one type each in
 * compact cells, and any other mix falls back to Mixed. JSON null and an absent value become the
 * same null cell, which reads back as absent. The raw-array checks matter because each kind marks
 * a null cell in its own way.
 */
#include "columns/property_column.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kavrodb::columns {
namespace {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;
using Kind = PropertyColumn::Kind;
using Cell = std::optional<JsonValue>;

JsonValue I(std::int64_t v) { return JsonValue::from_i64(v); }
JsonValue U(std::uint64_t v) { return JsonValue::from_u64(v); }
JsonValue F(double v) { return JsonValue::from_double(v); }
JsonValue S(const char* s) { return JsonValue::string(s); }
JsonValue B(bool b) { return JsonValue::boolean(b); }

// Reads through get, so columns of any kind can be compared with one list of expected cells, where
// a null cell is nullopt.
std::vector<Cell> cells_of(const PropertyColumn& c) {
  std::vector<Cell> out;
  for (std::size_t r = 0; r < c.size(); ++r) out.push_back(c.get(r));
  return out;
}

// values is both the input and, with JSON nulls turned into absent cells, the expected content on
// reading back.
struct KindCase {
  const char* name;
  std::vector<Cell> values;
  Kind kind;
};

TEST(PropertyColumn, KindChoice) {
  // 2^63, the smallest integer that does not fit an Int cell. One such value turns the whole
  // column Mixed, even between small integers.
  const std::uint64_t big = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
  const KindCase cases[] = {
      {"ints", {I(-3), I(7)}, Kind::Int},
      {"i64 max is Int", {U(9223372036854775807ull), I(-1)}, Kind::Int},
      {"floats, whole ones included", {F(1.0), F(2.5)}, Kind::Float},
      {"int and float do not widen", {I(1), F(2.5)}, Kind::Mixed},
      {"above i64 max", {I(1), U(big), I(2)}, Kind::Mixed},
      {"bools with nulls", {B(true), JsonValue(), std::nullopt, B(false)}, Kind::Bool},
      {"strings", {S("a"), std::nullopt}, Kind::Text},
      {"string and bool", {S("a"), B(true)}, Kind::Mixed},
      {"list anywhere", {I(1), JsonValue::list(JsonList{I(1)})}, Kind::Mixed},
      {"map", {JsonValue::map(JsonMap{})}, Kind::Mixed},
      {"all null", {JsonValue(), std::nullopt}, Kind::Mixed},
      {"empty", {}, Kind::Mixed},
  };
  for (const auto& c : cases) {
    PropertyColumn col = PropertyColumn::from_values(c.values);
    EXPECT_EQ(col.kind(), c.kind) << c.name;
    ASSERT_EQ(col.size(), c.values.size()) << c.name;
    // Every kind reads back what it was given, null cells as absent.
    for (std::size_t r = 0; r < c.values.size(); ++r) {
      // JSON null and nullopt are both expected back as nullopt, so a reader cannot tell which of
      // the two was stored.
      Cell want = c.values[r] && !c.values[r]->is_null() ? c.values[r] : std::nullopt;
      EXPECT_EQ(col.get(r), want) << c.name << " row " << r;
      EXPECT_EQ(col.is_null(r), !want.has_value()) << c.name << " row " << r;
    }
  }
}

// The kind must come from all the values: choosing it from the first one would give Int for a and
// Float for b.
TEST(PropertyColumn, KindDoesNotDependOnRowOrder) {
  std::vector<Cell> a{I(1), I(2), F(3.5)}, b{F(3.5), I(1), I(2)};
  EXPECT_EQ(PropertyColumn::from_values(a).kind(), Kind::Mixed);
  EXPECT_EQ(PropertyColumn::from_values(b).kind(), Kind::Mixed);
}

// The cells keep plain signed 64-bit numbers, so the JSON number kind is worked out on reading:
// negative is Signed, zero and above Unsigned.
TEST(PropertyColumn, IntegersReadInTheirJsonForm) {
  PropertyColumn col = PropertyColumn::from_values({I(-5), I(0), I(5)});
  EXPECT_EQ(col.get(0)->number_kind(), JsonValue::NumberKind::Signed);
  EXPECT_EQ(col.get(1)->number_kind(), JsonValue::NumberKind::Unsigned);
  EXPECT_EQ(col.get(2)->number_kind(), JsonValue::NumberKind::Unsigned);
}

TEST(PropertyColumn, TextDictionaryFollowsFirstAppearance) {
  PropertyColumn col = PropertyColumn::from_values({S("b"), S("a"), S("b"), std::nullopt});
  ASSERT_EQ(col.kind(), Kind::Text);
  // This pointer is used again after the writes below. They store only strings and null, which
  // leave the column Text.
  const auto* t = col.texts();
  EXPECT_EQ(t->dictionary, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t->codes, (std::vector<std::uint32_t>{0, 1, 0, PropertyColumn::kNullCode}));

  col.set(3, S("a"));  // known string reuses its code
  // Row 2 still uses "b", so its code 0 must not be given to "c"; "c" gets 2, and the codes become
  // 2, 1, 0, 1.
  col.set(0, S("c"));  // new string gets the next code; "b" stays in the dictionary
  EXPECT_EQ(t->dictionary, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(t->codes, (std::vector<std::uint32_t>{2, 1, 0, 1}));
  col.set(1, JsonValue());
  EXPECT_EQ(t->codes[1], PropertyColumn::kNullCode);
}

TEST(PropertyColumn, ResizePadsWithNullCellsOfTheKind) {
  PropertyColumn b = PropertyColumn::from_values({B(true)});
  b.resize(3);
  // In the raw bytes 1 is true and 2 is null, so the two added rows must not read as false.
  EXPECT_EQ(*b.bools(), (std::vector<std::uint8_t>{1, 2, 2}));
  PropertyColumn t = PropertyColumn::from_values({S("x")});
  t.resize(2);
  EXPECT_EQ(t.texts()->codes[1], PropertyColumn::kNullCode);
  t.resize(0);
  EXPECT_EQ(t.size(), 0u);
  // Shrinking drops the codes but not the dictionary, so "x" stays although no row uses it.
  EXPECT_EQ(t.texts()->dictionary.size(), 1u);
}

// Builds a column from start, writes value at row, then expects kind_after and after for the whole
// column, so a conversion that damages other rows is caught.
struct SetCase {
  const char* name;
  std::vector<Cell> start;
  std::size_t row;
  JsonValue value;
  Kind kind_after;
  std::vector<Cell> after;
};

// A write only ever keeps the kind or turns it into Mixed; the kind is not chosen afresh. A Bool
// column whose only cell becomes null stays Bool, and a one-row Float column given an integer
// becomes Mixed, though from_values would pick Mixed and Int for those contents.
TEST(PropertyColumn, SetKeepsOrConvertsTheKind) {
  const std::uint64_t big = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
  const SetCase cases[] = {
      {"int fits", {I(1), std::nullopt, I(3)}, 1, I(-2), Kind::Int, {I(1), I(-2), I(3)}},
      {"float into int", {I(1), std::nullopt, I(3)}, 1, F(2.5), Kind::Mixed, {I(1), F(2.5), I(3)}},
      {"huge into int", {I(1), I(3)}, 0, U(big), Kind::Mixed, {U(big), I(3)}},
      {"int into float", {F(1.5)}, 0, I(1), Kind::Mixed, {I(1)}},
      {"string into bool", {B(true), B(false)}, 1, S("x"), Kind::Mixed, {B(true), S("x")}},
      {"list into text",
       {S("a"), S("b")},
       0,
       JsonValue::list({}),
       Kind::Mixed,
       {JsonValue::list({}), S("b")}},
      {"null into bool", {B(true)}, 0, JsonValue(), Kind::Bool, {std::nullopt}},
      {"null into mixed", {I(1), F(1.0)}, 0, JsonValue(), Kind::Mixed, {std::nullopt, F(1.0)}},
      {"anything into mixed", {I(1), F(1.0)}, 1, S("s"), Kind::Mixed, {I(1), S("s")}},
  };
  for (const auto& c : cases) {
    PropertyColumn col = PropertyColumn::from_values(c.start);
    col.set(c.row, c.value);
    EXPECT_EQ(col.kind(), c.kind_after) << c.name;
    EXPECT_EQ(cells_of(col), c.after) << c.name;
  }
}

TEST(PropertyColumn, NullInBoolAndTextCells) {
  PropertyColumn b = PropertyColumn::from_values({B(true)});
  b.set(0, JsonValue());
  // A Bool cell has no separate presence array; null is a third byte value, which get must turn
  // into an absent cell.
  EXPECT_EQ((*b.bools())[0], PropertyColumn::kBoolNull);
  EXPECT_FALSE(b.get(0).has_value());
}

// Number cells hold a value array and a presence array; loops over many cells
// add the values of null cells too, so a null cell's value must be 0 however
// it became null.
TEST(PropertyColumn, NumberCellsKeepValuesAndPresenceApart) {
  // Both ends of the range are ordinary values here, so no integer is free to stand for null, and
  // presence needs its own array.
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  struct IntCase {
    const char* name;
    Cell value;
    std::optional<std::int64_t> cell;
  };
  // The row order matters further down: row 2 is a real zero, and row 5, the largest value, is the
  // one later made null.
  const IntCase ints[] = {
      {"absent", std::nullopt, std::nullopt}, {"JSON null", JsonValue(), std::nullopt},
      {"zero is present", I(0), 0},           {"negative", I(-7), -7},
      {"i64 min", I(lo), lo},                 {"i64 max", U(static_cast<std::uint64_t>(hi)), hi},
  };
  std::vector<Cell> values;
  for (const auto& c : ints) values.push_back(c.value);
  PropertyColumn col = PropertyColumn::from_values(values);
  ASSERT_EQ(col.kind(), Kind::Int);
  const PropertyColumn::IntCells& cells = *col.ints();
  ASSERT_EQ(cells.size(), std::size(ints));
  for (std::size_t r = 0; r < std::size(ints); ++r) {
    // Indexing the cells joins both arrays into an optional; the next two checks look at each
    // array alone.
    EXPECT_EQ(cells[r], ints[r].cell) << ints[r].name;
    EXPECT_EQ(cells.present[r], ints[r].cell ? 1 : 0) << ints[r].name;
    EXPECT_EQ(cells.values[r], ints[r].cell.value_or(0)) << ints[r].name;
  }
  // Made null by a write, or padded: value 0 again.
  col.set(5, JsonValue());
  // Grows the column from six rows to eight, so rows 6 and 7 are padding.
  col.resize(8);
  // Rows 2 and 5 both hold 0 now, and only the presence array tells the real zero from the cell
  // that held the largest value.
  const std::vector<std::int64_t> want_values{0, 0, 0, -7, lo, 0, 0, 0};
  const std::vector<std::uint8_t> want_present{0, 0, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(col.ints()->values, want_values);
  EXPECT_EQ(col.ints()->present, want_present);
  EXPECT_TRUE(col.is_null(5));
  EXPECT_FALSE(col.is_null(2));

  struct FloatCase {
    const char* name;
    Cell value;
    std::optional<double> cell;
  };
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const FloatCase floats[] = {
      {"absent", std::nullopt, std::nullopt}, {"zero is present", F(0.0), 0.0},
      {"negative zero", F(-0.0), -0.0},       {"negative", F(-1.5), -1.5},
      {"largest", F(max), max},               {"lowest", F(-max), -max},
      {"smallest", F(tiny), tiny},
  };
  values.clear();
  for (const auto& c : floats) values.push_back(c.value);
  PropertyColumn fcol = PropertyColumn::from_values(values);
  ASSERT_EQ(fcol.kind(), Kind::Float);
  const PropertyColumn::FloatCells& fcells = *fcol.floats();
  for (std::size_t r = 0; r < std::size(floats); ++r) {
    // -0.0 == 0.0 is true, so a plain comparison would miss a lost sign; the bit patterns differ.
    const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    // Stops the test on a mismatch, because the last check in this loop dereferences both
    // optionals after testing only one.
    ASSERT_EQ(fcells[r].has_value(), floats[r].cell.has_value()) << floats[r].name;
    EXPECT_EQ(fcells.present[r], floats[r].cell ? 1 : 0) << floats[r].name;
    EXPECT_EQ(bits(fcells.values[r]), bits(floats[r].cell.value_or(0.0))) << floats[r].name;
    if (fcells[r]) {
      EXPECT_EQ(bits(*fcells[r]), bits(*floats[r].cell)) << floats[r].name;
    }
  }
  fcol.set(3, JsonValue());
  // Row 3 held -1.5. All bits zero means positive zero, so neither the old number nor its sign is
  // left behind.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(fcol.floats()->values[3]), 0u);
  EXPECT_FALSE(fcol.get(3).has_value());
}

}  // namespace
}  // namespace kavrodb::columns
