/*
 * Stores a property's cells in one typed layout when all its non-null values agree on a kind, and
 * as whole JSON values otherwise. Building first classifies the values to settle the kind, then
 * fills the matching cells. A later write classifies its value the same way, and one that does not
 * fit converts the column to Mixed before it is stored; nothing here turns a Mixed column back.
 * Each layout has its own mark for a null cell, which building, reading, writing and resizing must
 * agree on.
 */
#include "columns/property_column.h"

#include <limits>
#include <utility>

namespace kavrodb::columns {

using value::JsonValue;

namespace {

// Largest unsigned integer that an Int cell can hold.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The kind a single non-null value asks for.
PropertyColumn::Kind class_of(const JsonValue& v) {
  using K = PropertyColumn::Kind;
  switch (v.kind()) {
    case JsonValue::Kind::Bool: return K::Bool;
    case JsonValue::Kind::Number:
      // Signed and unsigned integers share Int, so -1 beside 7 stays Int, while 2 beside 2.5 asks
      // for two kinds and makes the column Mixed.
      switch (v.number_kind()) {
        case JsonValue::NumberKind::Signed: return K::Int;
        case JsonValue::NumberKind::Unsigned: return v.as_u64() <= kI64Max ? K::Int : K::Mixed;
        case JsonValue::NumberKind::Float: return K::Float;
      }
      return K::Mixed;
    case JsonValue::Kind::String: return K::Text;
    default: return K::Mixed;
  }
}

// Requires a number that class_of put in Int: an unsigned one is then at most 2^63-1, and the cast
// keeps its value.
std::int64_t int_of(const JsonValue& v) {
  return v.number_kind() == JsonValue::NumberKind::Signed ? v.as_i64()
                                                          : static_cast<std::int64_t>(v.as_u64());
}

}  // namespace

PropertyColumn PropertyColumn::from_values(std::vector<std::optional<JsonValue>> values) {
  // Stays empty when every value is absent or null; value_or below then picks Mixed.
  std::optional<Kind> candidate;
  for (const auto& v : values) {
    if (!v || v->is_null()) continue;
    Kind c = class_of(*v);
    if (!candidate) {
      candidate = c;
    } else if (*candidate != c) {
      candidate = Kind::Mixed;
    }
    // Mixed is final, so the remaining values need no look. For 1, null, 2.5 the candidate becomes
    // Int, is untouched by the null, then turns Mixed.
    if (*candidate == Kind::Mixed) break;
  }
  const std::size_t n = values.size();
  switch (candidate.value_or(Kind::Mixed)) {
    case Kind::Int: {
      // Every cell starts out null (value 0, present 0), so the loop writes only the non-null
      // ones.
      IntCells cells(n);
      for (std::size_t i = 0; i < n; ++i)
        if (values[i] && !values[i]->is_null()) cells.set(i, int_of(*values[i]));
      return PropertyColumn(Cells(std::move(cells)));
    }
    case Kind::Float: {
      FloatCells cells(n);
      for (std::size_t i = 0; i < n; ++i)
        if (values[i] && !values[i]->is_null()) cells.set(i, values[i]->as_float());
      return PropertyColumn(Cells(std::move(cells)));
    }
    case Kind::Bool: {
      BoolCells cells(n, kBoolNull);
      for (std::size_t i = 0; i < n; ++i)
        if (values[i] && !values[i]->is_null()) cells[i] = values[i]->as_bool() ? 1 : 0;
      return PropertyColumn(Cells(std::move(cells)));
    }
    case Kind::Text: {
      TextCells t;
      // Code 0 is a real dictionary entry, so null rows need an explicit mark. The values "b",
      // "a", null, "b" give the dictionary "b", "a" and the codes 0, 1, kNullCode, 0.
      t.codes.assign(n, kNullCode);
      for (std::size_t i = 0; i < n; ++i)
        if (values[i] && !values[i]->is_null())
          t.codes[i] = intern(t.dictionary, t.code_of, std::move(values[i]->as_string()));
      return PropertyColumn(Cells(std::move(t)));
    }
    case Kind::Mixed: break;
  }
  // JSON nulls are left out here, so a null cell of a Mixed column is simply an empty optional.
  MixedCells cells(n);
  for (std::size_t i = 0; i < n; ++i)
    if (values[i] && !values[i]->is_null()) cells[i] = std::move(*values[i]);
  return PropertyColumn(Cells(std::move(cells)));
}

std::uint32_t PropertyColumn::intern(std::vector<std::string>& dictionary, CodeOf& code_of, std::string s) {
  if (auto it = code_of.find(s); it != code_of.end()) return it->second;
  const auto code = static_cast<std::uint32_t>(dictionary.size());
  // The map copies the string before the next line moves it into the dictionary; in the opposite
  // order the key would be a moved-from string. The code was taken before the append, so it is the
  // new entry's position.
  code_of.emplace(s, code);
  dictionary.push_back(std::move(s));
  return code;
}

std::size_t PropertyColumn::size() const {
  return std::visit(
      [](const auto& c) -> std::size_t {
        // The row count of a Text column is the number of codes; the dictionary may be shorter, or
        // longer after cells were overwritten or cut.
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, TextCells>) {
          return c.codes.size();
        } else {
          return c.size();
        }
      },
      cells_);
}

std::optional<JsonValue> PropertyColumn::get(std::size_t row) const {
  switch (kind()) {
    case Kind::Int: {
      const auto c = std::get<IntCells>(cells_)[row];
      if (!c) return std::nullopt;
      return JsonValue::from_i64(*c);
    }
    case Kind::Float: {
      const auto c = std::get<FloatCells>(cells_)[row];
      if (!c) return std::nullopt;
      return JsonValue::from_double(*c);  // a non-finite float reads as JSON null
    }
    case Kind::Bool: {
      std::uint8_t c = std::get<BoolCells>(cells_)[row];
      if (c == kBoolNull) return std::nullopt;
      return JsonValue::boolean(c == 1);
    }
    case Kind::Text: {
      const auto& t = std::get<TextCells>(cells_);
      std::uint32_t code = t.codes[row];
      if (code == kNullCode) return std::nullopt;
      return JsonValue::string(t.dictionary[code]);
    }
    case Kind::Mixed: return std::get<MixedCells>(cells_)[row];
  }
  return std::nullopt;
}

bool PropertyColumn::is_null(std::size_t row) const {
  switch (kind()) {
    case Kind::Int: return !std::get<IntCells>(cells_).present[row];
    case Kind::Float: return !std::get<FloatCells>(cells_).present[row];
    case Kind::Bool: return std::get<BoolCells>(cells_)[row] == kBoolNull;
    case Kind::Text: return std::get<TextCells>(cells_).codes[row] == kNullCode;
    case Kind::Mixed: return !std::get<MixedCells>(cells_)[row];
  }
  return true;
}

// Added Bool and Text cells need their null mark as the fill value, since a zero would read as
// false or as the first dictionary string. Number and Mixed cells are null by default. Cutting a
// Text column leaves its dictionary as it is.
void PropertyColumn::resize(std::size_t n) {
  switch (kind()) {
    case Kind::Int: std::get<IntCells>(cells_).resize(n); break;
    case Kind::Float: std::get<FloatCells>(cells_).resize(n); break;
    case Kind::Bool: std::get<BoolCells>(cells_).resize(n, kBoolNull); break;
    case Kind::Text: std::get<TextCells>(cells_).codes.resize(n, kNullCode); break;
    case Kind::Mixed: std::get<MixedCells>(cells_).resize(n); break;
  }
}

void PropertyColumn::set(std::size_t row, JsonValue v) {
  // Null is handled before classification: class_of answers Mixed for it, which would convert a
  // typed column for nothing.
  if (v.is_null()) {
    switch (kind()) {
      case Kind::Int: std::get<IntCells>(cells_).reset(row); break;
      case Kind::Float: std::get<FloatCells>(cells_).reset(row); break;
      case Kind::Bool: std::get<BoolCells>(cells_)[row] = kBoolNull; break;
      case Kind::Text: std::get<TextCells>(cells_).codes[row] = kNullCode; break;
      case Kind::Mixed: std::get<MixedCells>(cells_)[row].reset(); break;
    }
    return;
  }
  const Kind k = kind();
  // Any difference in kind converts, even an integer written to a Float column, so no number is
  // silently rounded or retyped.
  if (k != Kind::Mixed && class_of(v) != k) {
    convert_to_mixed();
  }
  // The kind is asked for again because the conversion may have changed it; `k` still names the
  // old one.
  switch (kind()) {
    case Kind::Int: std::get<IntCells>(cells_).set(row, int_of(v)); break;
    case Kind::Float: std::get<FloatCells>(cells_).set(row, v.as_float()); break;
    case Kind::Bool: std::get<BoolCells>(cells_)[row] = v.as_bool() ? 1 : 0; break;
    case Kind::Text: {
      auto& t = std::get<TextCells>(cells_);
      // The string the cell held before stays in the dictionary, even when no row uses it any
      // more.
      t.codes[row] = intern(t.dictionary, t.code_of, std::move(v.as_string()));
      break;
    }
    case Kind::Mixed: std::get<MixedCells>(cells_)[row] = std::move(v); break;
  }
}

// Reads the old cells through get, so the new ones are completed before they replace `cells_`. The
// replacement destroys the typed cells, and pointers taken earlier from ints(), texts() and the
// like are then invalid.
void PropertyColumn::convert_to_mixed() {
  const std::size_t n = size();
  MixedCells cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    cells[i] = get(i);
    // A non-finite float reads as JSON null; a Mixed column keeps no nulls.
    if (cells[i] && cells[i]->is_null()) cells[i].reset();
  }
  cells_ = std::move(cells);
}

}  // namespace kavrodb::columns
