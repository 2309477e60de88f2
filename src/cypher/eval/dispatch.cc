// The built-in function dispatcher: name resolution and argument counts.
#include <string>
#include <unordered_map>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"

namespace kavrodb::eval {

namespace detail {

namespace {

// FNV-1a: function names are short, and a call looks its name up per row.
struct NameHash {
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 14695981039346656037ULL;
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

using Table = std::unordered_map<std::string_view, const FunctionEntry*, NameHash>;

const Table& table() {
  static const Table t = [] {
    Table out;
    for (auto family : {math_functions(), string_functions(), conversion_functions(), list_functions(),
                        operator_functions(), vector_functions(), temporal_functions()}) {
      for (const auto& e : family) out.emplace(e.name, &e);
    }
    return out;
  }();
  return t;
}

std::string lower_ascii(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> as_integer(const JsonValue& v) { return fitting_integer(v); }

EvalResult call_function(const Env& env, std::string_view name, std::span<const syntax::Expr> args) {
  // Lower-cased into a stack buffer for the usual short names.
  char buf[48];
  std::string heap;
  std::string_view lname;
  if (name.size() <= sizeof buf) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lname = std::string_view(buf, name.size());
  } else {
    heap = lower_ascii(name);
    lname = heap;
  }
  auto it = table().find(lname);
  const bool min_max = lname == "min" || lname == "max";
  if (it == table().end() || (min_max && args.size() < 2)) {
    return std::unexpected("unknown function: " + std::string(lname));
  }
  const FunctionEntry& f = *it->second;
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
  std::string lname(name);
  for (char& c : lname) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return detail::table().contains(lname);
}

}  // namespace kavrodb::eval
