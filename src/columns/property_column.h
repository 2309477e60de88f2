// One property of every row of a ColumnStore, stored in one of five kinds
// chosen from the values it was built with. A JSON null and a missing property
// are the same null cell in every kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "value/hash_table.h"
#include "value/json_value.h"

namespace kavrodb::columns {

// Integer or float cells as two arrays: the values, and per cell whether it
// holds one (a null cell's value is 0). Loops over many cells read the two
// arrays; other readers take a cell as an optional.
template <class T>
struct NumberCells {
  std::vector<T> values;
  std::vector<std::uint8_t> present;  // 1: the cell holds values[row]; 0: null

  NumberCells() = default;
  explicit NumberCells(std::size_t n) : values(n), present(n) {}

  std::size_t size() const { return values.size(); }
  // The cell's value, none for a null cell. Requires row < size().
  std::optional<T> operator[](std::size_t row) const {
    return present[row] ? std::optional<T>(values[row]) : std::nullopt;
  }
  void set(std::size_t row, T v) {
    values[row] = v;
    present[row] = 1;
  }
  void reset(std::size_t row) {
    values[row] = T{};
    present[row] = 0;
  }
  // Pads with null cells, or cuts, to exactly n cells.
  void resize(std::size_t n) {
    values.resize(n);
    present.resize(n);
  }
};

class PropertyColumn {
 public:
  enum class Kind : std::uint8_t { Int, Float, Bool, Text, Mixed };

  static constexpr std::uint8_t kBoolNull = 2;            // Bool cells: 0 false, 1 true, 2 null
  static constexpr std::uint32_t kNullCode = 0xFFFFFFFFu;  // Text cells: code of the null cell

  using IntCells = NumberCells<std::int64_t>;
  using FloatCells = NumberCells<double>;
  using BoolCells = std::vector<std::uint8_t>;
  using MixedCells = std::vector<std::optional<value::JsonValue>>;  // never holds a null JsonValue
  using CodeOf = value::HashMap<std::string, std::uint32_t>;
  struct TextCells {
    std::vector<std::string> dictionary;  // each distinct string once, in order of first appearance
    std::vector<std::uint32_t> codes;     // per row: position in `dictionary`, or kNullCode
    CodeOf code_of;                       // inverse of `dictionary`
  };

  // An empty Mixed column (no cells).
  PropertyColumn() = default;

  // The column of the kind the present non-null values call for: all booleans
  // give Bool, all integers within the signed 64-bit range Int, all floats
  // Float, all strings Text; anything else (a mix, a list or map, an integer
  // above 2^63-1, or no value at all) gives Mixed. Values are moved in, one
  // cell per position. Cannot fail (beyond allocation).
  static PropertyColumn from_values(std::vector<std::optional<value::JsonValue>> values);

  // The code of `s` in a Text dictionary, appending it when new.
  static std::uint32_t intern(std::vector<std::string>& dictionary, CodeOf& code_of, std::string s);

  Kind kind() const { return static_cast<Kind>(cells_.index()); }
  std::size_t size() const;

  // The cell's value: none for a null cell; JSON numbers in the unsigned form
  // for integers of 0 and above. Requires row < size().
  std::optional<value::JsonValue> get(std::size_t row) const;
  // Whether the cell is null, without building a value. Requires row < size().
  bool is_null(std::size_t row) const;

  // Pads with null cells, or cuts, to exactly n cells.
  void resize(std::size_t n);
  // Stores `v` in the cell (null makes the cell null). A value the kind cannot
  // hold first turns the whole column into Mixed, keeping every other cell's
  // value. Requires row < size().
  void set(std::size_t row, value::JsonValue v);

  // Typed views for readers that work on cells directly; null when the column
  // is of another kind.
  const IntCells* ints() const { return std::get_if<IntCells>(&cells_); }
  const FloatCells* floats() const { return std::get_if<FloatCells>(&cells_); }
  const BoolCells* bools() const { return std::get_if<BoolCells>(&cells_); }
  const TextCells* texts() const { return std::get_if<TextCells>(&cells_); }
  const MixedCells* mixed() const { return std::get_if<MixedCells>(&cells_); }

 private:
  // Alternatives in the order of Kind.
  using Cells = std::variant<IntCells, FloatCells, BoolCells, TextCells, MixedCells>;
  explicit PropertyColumn(Cells cells) : cells_(std::move(cells)) {}
  void convert_to_mixed();
  Cells cells_{std::in_place_type<MixedCells>};
};

}  // namespace kavrodb::columns
