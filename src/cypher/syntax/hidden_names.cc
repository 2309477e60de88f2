/*
 * Builds and recognises the names given to unnamed parts of a query by putting a fixed prefix
 * before a text or a number.
 */
#include "cypher/syntax/hidden_names.h"

namespace kavrodb::syntax {
namespace {

// Starts with kHiddenMark written out, so path names pass is_hidden_name() too; a change of the
// mark must be made here as well. For node "b", path_name() gives "`path_b".
constexpr std::string_view kPath = "`path_";

}  // namespace

std::string hidden_name(std::string_view text) {
  std::string out(1, kHiddenMark);
  out += text;
  return out;
}

std::string hidden_seed(std::uint64_t pattern) {
  return hidden_name("seed_" + std::to_string(pattern));
}

std::string hidden_rel(std::uint64_t pattern, std::uint64_t hop) {
  return hidden_name("rel_" + std::to_string(pattern) + "_" + std::to_string(hop));
}

std::string hidden_target(std::uint64_t pattern, std::uint64_t hop) {
  return hidden_name("target_" + std::to_string(pattern) + "_" + std::to_string(hop));
}

std::string path_name(std::string_view node) {
  std::string out(kPath);
  out += node;
  return out;
}

bool is_hidden_name(std::string_view name) {
  return !name.empty() && name.front() == kHiddenMark;
}

bool is_path_name(std::string_view name) {
  return name.starts_with(kPath);
}

}  // namespace kavrodb::syntax
