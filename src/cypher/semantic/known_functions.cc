/*
 * Answers name lookups by binary search in a table that is sorted at compile time, so nothing is
 * built at start-up. The search lower-cases the name into a stack buffer of kLongest bytes and
 * compares by length first, then by bytes, exactly as the sort does. The table size, kLongest and
 * the two comparisons must stay in step when names are added.
 */
#include "cypher/semantic/known_functions.h"

#include <algorithm>
#include <array>
#include <string>

#include "value/ascii.h"

namespace kavrodb::semantic {
namespace {

constexpr auto kSortedNames = [] {
  // The size is written out: an extra name fails to compile, but a missing one would leave an
  // empty view at the front of the sorted table.
  std::array<std::string_view, 110> names = {
      // Written by the grammar for operators, literals and markers.
      "__list__", "__map__", "__path__", "__star__", "__in__", "__regex__", "__contains__",
      "__starts_with__", "__ends_with__", "__grouped__", "__neg_min_int__",
      // Numeric and mathematical.
      "e", "pi", "abs", "ceil", "ceiling", "floor", "round", "sign", "sqrt", "exp", "log", "log10",
      "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "degrees", "radians", "haversin", "rand",
      "min", "max",
      // String.
      "left", "right", "ltrim", "rtrim", "trim", "substring", "split", "replace", "reverse",
      "toupper", "tolower",
      // Conversion.
      "toint", "tointeger", "tofloat", "toboolean", "tostring",
      // List, map and graph.
      "size", "length", "head", "last", "tail", "keys", "range", "coalesce", "labels", "type", "id",
      "nodes", "relationships", "rels", "startnode", "endnode", "properties", "exists", "isnull",
      "isnotnull",
      // Temporal.
      "date", "time", "datetime", "localtime", "localdatetime", "duration", "timestamp",
      "duration.between", "duration.inmonths", "duration.indays", "duration.inseconds",
      "datetime.fromepoch", "datetime.fromepochmillis",
      "date.statement", "date.transaction", "date.realtime", "date.truncate",
      "time.statement", "time.transaction", "time.realtime", "time.truncate",
      "datetime.statement", "datetime.transaction", "datetime.realtime", "datetime.truncate",
      "localtime.statement", "localtime.transaction", "localtime.realtime", "localtime.truncate",
      "localdatetime.statement", "localdatetime.transaction", "localdatetime.realtime",
      "localdatetime.truncate",
      // Vector and similarity.
      "vector_dist", "kavrodb.distance.euclidean", "kavrodb.distance.cosine",
      "kavrodb.similarity.jaccard", "kavrodb.similarity.overlap"};
  // Length decides first, so bytes are compared only between names of equal length: the table
  // begins e, id, pi, abs.
  std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}();

// A longer entry needs a larger value here, or the length test in is_known_function would refuse
// it.
constexpr std::size_t kLongest = 26;  // "kavrodb.similarity.jaccard"

}  // namespace

bool is_known_function(std::string_view name) {
  // Keeps the write into buf within bounds: a name of 27 bytes is refused before it is copied.
  if (name.empty() || name.size() > kLongest) return false;
  char buf[kLongest];
  const std::string_view lower = value::ascii_lower(name, buf);
  // Must order names as the sort of kSortedNames does, or the search would miss entries.
  return std::binary_search(kSortedNames.begin(), kSortedNames.end(), lower,
                            [](std::string_view a, std::string_view b) {
                              return a.size() != b.size() ? a.size() < b.size() : a < b;
                            });
}

std::span<const std::string_view> known_function_names() { return kSortedNames; }

}  // namespace kavrodb::semantic
