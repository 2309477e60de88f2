// The pieces of the printable forms of plan types (plan_printer.h): a value
// of any field type, and `Name { field: value, ... }` written field by field.
// Shared by the printer and the operator table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cypher/plan/plan_printer.h"
#include "cypher/semantic/printer.h"

namespace kavrodb::plan::printable_fields {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsArray : std::false_type {};
template <typename T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

template <typename T>
void put(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    semantic::print_text(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    semantic::print_bool(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "None";
    } else {
      out += "Some(";
      put(out, *v);
      out += ')';
    }
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      put(out, e);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, Box<PlanOp>>) {
    // The inputs are never empty; the optional counted leaf is printed by
    // its own field rule.
    if (v) print(out, *v);
  } else if constexpr (std::is_same_v<T, value::JsonValue>) {
    semantic::print_json(out, v);
  } else if constexpr (std::is_same_v<T, PropEntry>) {
    out += '(';
    put(out, v.first);
    out += ", ";
    semantic::print(out, v.second);
    out += ')';
  } else if constexpr (std::is_same_v<T, syntax::Expr> || std::is_same_v<T, syntax::Clause> ||
                       std::is_same_v<T, syntax::SortItem> || std::is_same_v<T, syntax::AggFunc>) {
    semantic::print(out, v);
  } else {
    print(out, v);
  }
}

// Writes `Name { a: .., b: .. }` field by field; a value without fields
// prints its name alone.
class Fields {
 public:
  Fields(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  template <typename T>
  Fields& operator()(std::string_view field, const T& v) {
    start(field);
    put(out_, v);
    return *this;
  }
  // An optional owned operator: None or Some(...).
  Fields& optional_op(std::string_view field, const Box<PlanOp>& v) {
    start(field);
    if (!v) {
      out_ += "None";
    } else {
      out_ += "Some(";
      print(out_, *v);
      out_ += ')';
    }
    return *this;
  }
  ~Fields() {
    if (!first_) out_ += " }";
  }

 private:
  void start(std::string_view field) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace kavrodb::plan::printable_fields
