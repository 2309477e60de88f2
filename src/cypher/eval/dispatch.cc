// The built-in function dispatcher: name resolution and argument counts.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"
#include "value/ascii.h"

namespace kavrodb::eval {

namespace detail {

namespace {

// The function table: open addressing over a power-of-two number of slots,
// since a call looks its name up per row. Names are short: the hash mixes
// the name's first and last eight bytes and its length.
class Table {
 public:
  Table() {
    for (auto family : {math_functions(), string_functions(), conversion_functions(), list_functions(),
                        operator_functions(), vector_functions(), temporal_functions()}) {
      for (const auto& e : family) {
        std::size_t i = slot_of(e.name);
        while (slots_[i] && slots_[i]->name != e.name) i = (i + 1) & kMask;
        if (!slots_[i]) slots_[i] = &e;  // of two entries with one name the first counts
      }
    }
  }

  const FunctionEntry* find(std::string_view name) const {
    for (std::size_t i = slot_of(name);; i = (i + 1) & kMask) {
      const FunctionEntry* e = slots_[i];
      if (!e || e->name == name) return e;
    }
  }

 private:
  static constexpr std::size_t kBits = 10, kSlots = std::size_t{1} << kBits, kMask = kSlots - 1;

  static std::size_t slot_of(std::string_view name) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = std::min<std::size_t>(name.size(), 8);
    if (n != 0) {
      std::memcpy(&head, name.data(), n);
      std::memcpy(&tail, name.data() + name.size() - n, n);
    }
    const std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^
                            (name.size() * 0x165667B19E3779F9ULL);
    return static_cast<std::size_t>(h >> (64 - kBits));
  }

  std::array<const FunctionEntry*, kSlots> slots_{};
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

std::optional<std::int64_t> as_integer(const JsonValue& v) { return fitting_integer(v); }

EvalResult call_function(const Env& env, std::string_view name, std::span<const syntax::Expr> args) {
  // Lower-cased into a stack buffer for the usual short names.
  char buf[48];
  std::string heap;
  std::string_view lname;
  if (name.size() <= sizeof buf) {
    lname = value::ascii_lower(name, buf);
  } else {
    heap = value::ascii_lower(name);
    lname = heap;
  }
  const FunctionEntry* found = table().find(lname);
  const bool min_max = lname == "min" || lname == "max";
  if (!found || (min_max && args.size() < 2))
    return std::unexpected("unknown function: " + std::string(lname));
  const FunctionEntry& f = *found;
  const auto n = static_cast<int>(args.size());
  if (n < f.min_args || (f.max_args >= 0 && n > f.max_args)) {
    if (!f.count_text.empty()) return std::unexpected(std::string(f.count_text));
    std::string text = std::string(lname) + "() requires exactly " + std::to_string(f.min_args) + " argument";
    if (f.min_args != 1) text += "s";
    return std::unexpected(std::move(text));
  }
  return f.handler(env, lname, args);
}

}  // namespace detail

bool is_known_function(std::string_view name) {
  return detail::table().find(value::ascii_lower(name)) != nullptr;
}

}  // namespace kavrodb::eval
