/*
 * Checks how encode_property_column turns one property of a batch of nodes into a code per
 * requested node plus a dictionary of distinct values. Each case builds a ColumnStore from a list
 * of values, requests nodes by id and compares the whole result. Codes number the values in the
 * order the batch first meets them, and an id without a row makes the call fail.
 */
#include "columns/dictionary_column.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavrodb::columns {
namespace {

using value::JsonMap;
using value::JsonValue;

JsonValue I(std::int64_t v) { return JsonValue::from_i64(v); }
JsonValue F(double v) { return JsonValue::from_double(v); }
JsonValue S(const char* s) { return JsonValue::string(s); }
JsonValue B(bool b) { return JsonValue::boolean(b); }
JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }

// A store whose node i (id 10 + i) has property "p" = values[i] (absent when null).
ColumnStore store_of(const std::vector<JsonValue>& values) {
  EntityProps es;
  for (std::size_t i = 0; i < values.size(); ++i)
    es.emplace_back(10 + i, values[i].is_null() ? obj({}) : obj({{"p", values[i]}}));
  return ColumnStore::build(std::move(es));
}

struct EncodeCase {
  const char* name;
  std::vector<JsonValue> values;  // one node each
  PropertyColumn::Kind kind;
  // Indexes into values, in request order; they may repeat or leave rows out.
  std::vector<int> rows;          // the requested nodes by row
  // The codes, one per entry of rows, then the dictionary they index. Rows {2, 0, 2} over x, y, z
  // give codes {0, 1, 0} and dictionary {z, x}; y is not requested, so it gets no entry.
  Column want;
};

TEST(DictionaryColumn, EncodesByKind) {
  JsonValue m1 = obj({{"a", I(1)}});
  // Null takes a dictionary entry like a value does. 0.0 and -0.0 get separate codes although they
  // compare equal as doubles, so plain double equality cannot serve as the key.
  const EncodeCase cases[] = {
      {"int",
       {I(5), JsonValue(), I(5), I(7)},
       PropertyColumn::Kind::Int,
       {0, 1, 2, 3},
       {{0, 1, 0, 2}, {I(5), JsonValue(), I(7)}}},
      {"bool",
       {B(true), B(true), B(false)},
       PropertyColumn::Kind::Bool,
       {0, 1, 2},
       {{0, 0, 1}, {B(true), B(false)}}},
      {"text in batch order",
       {S("x"), S("y"), S("z")},
       PropertyColumn::Kind::Text,
       {2, 0, 2},
       {{0, 1, 0}, {S("z"), S("x")}}},
      {"float zero signs",
       {F(0.0), F(-0.0)},
       PropertyColumn::Kind::Float,
       {0, 1, 0},
       {{0, 1, 0}, {F(0.0), F(-0.0)}}},
      {"mixed 1 vs 1.0",
       {I(1), F(1.0), I(-2)},
       PropertyColumn::Kind::Mixed,
       {0, 1, 2, 0},
       {{0, 1, 2, 0}, {I(1), F(1.0), I(-2)}}},
      {"mixed equal maps",
       {m1, S("s"), m1},
       PropertyColumn::Kind::Mixed,
       {0, 1, 2},
       {{0, 1, 0}, {m1, S("s")}}},
      {"no such property",
       {JsonValue(), JsonValue()},
       PropertyColumn::Kind::Mixed,
       {1, 0},
       {{0, 0}, {JsonValue()}}},
      {"empty batch", {I(1)}, PropertyColumn::Kind::Int, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnStore s = store_of(c.values);
    // When every value is null, store_of writes no "p" at all, so there may be no column whose
    // kind could be checked.
    if (const PropertyColumn* col = s.column("p")) {
      EXPECT_EQ(col->kind(), c.kind);
    }
    std::vector<store::NodeId> ids;
    for (int r : c.rows) ids.push_back(10 + r);
    auto got = encode_property_column(s, ids, "p");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    // The dictionary keeps each integer's JSON form.
    for (const auto& v : got->dictionary)
      if (v.is_integer()) {
        // Only negative integers are Signed: -2 is, while 1 and 5 are not.
        EXPECT_EQ(v.number_kind() == JsonValue::NumberKind::Signed, v.to_double() < 0);
      }
  }
}

TEST(DictionaryColumn, MissingNodeFailsWithFirstMissingId) {
  ColumnStore s = store_of({I(1)});
  for (const char* prop : {"p", "absent"}) {
    // Node 10 exists, 3 and 4 do not. The ids are checked even when the property has no column.
    std::vector<store::NodeId> ids{10, 3, 4};
    auto r = encode_property_column(s, ids, prop);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "node 3 not found");
  }
  EXPECT_TRUE(encode_property_column(s, {}, "absent")->codes.empty());
}

}  // namespace
}  // namespace kavrodb::columns
