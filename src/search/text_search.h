// Free-text search over the full-text indexes of a database: one index, the
// indexes of a label or of a property, or all of them, each ranked by BM25
// with WAND top-k and merged per node. Only reads; takes no lock. Each index
// is read in a read-only transaction of its own, so one search does not see a
// single snapshot across indexes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25.h"
#include "store/graph_error.h"
#include "store/graph_store.h"

namespace kavrodb::search::text {

// All: a document must hold every distinct query term (only with two or more
// distinct terms); Any: at least one.
enum class TermMode { All, Any };

struct TextSearchOptions {
  std::optional<std::string> label;     // only indexes on this label
  std::optional<std::string> property;  // only indexes on this property
  std::uint64_t limit = 10;             // most hits returned
  std::shared_ptr<const Scorer> scorer;  // none: Bm25 with k1 1.2, b 0.75
  std::optional<TermMode> term_mode;     // none: Any
};

struct TextHit {
  std::string label;     // the index in which the node scored highest
  std::string property;
  store::NodeId node = 0;
  float score = 0.0f;    // the node's scores summed over every searched index
  friend bool operator==(const TextHit&, const TextHit&) = default;
};

// The search's error; text() is the display form.
class TextError {
 public:
  enum class Kind { Core, IndexNotFound, NoIndexForLabel, NoIndexForProperty, NoIndexes, EmptyQuery };

  static TextError core(store::GraphError e);
  static TextError index_not_found(std::string label, std::string property);
  static TextError no_index_for_label(std::string label);
  static TextError no_index_for_property(std::string property);
  static TextError no_indexes();
  static TextError empty_query();

  Kind kind() const { return kind_; }
  // "core storage error: " + the store error's text; "index not found for
  // label L and property P"; "no text index found for label L"; "no text
  // index found for property P"; "no text indexes exist in this graph";
  // "text query must not be empty".
  std::string text() const;

 private:
  TextError(Kind k, std::string a = {}, std::string b = {}) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::string a_, b_;
};

// Runs `query` against the chosen indexes. A query that is empty or white
// space only fails with EmptyQuery; a label and property without an index
// with IndexNotFound; a filter that keeps no index with NoIndexForLabel,
// NoIndexForProperty or NoIndexes. Hits are ordered by score, best first
// (equal scores by ascending node id), cut to `limit`.
std::expected<std::vector<TextHit>, TextError> search(const store::GraphStore& store, std::string_view query,
                                                      const TextSearchOptions& options);

}  // namespace kavrodb::search::text
