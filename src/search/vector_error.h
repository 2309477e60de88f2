// The error of the vector component: configuration, the in-memory index and
// the stored embeddings. text() is the display form, which is also the text
// of the exception Python sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/graph_error.h"

namespace kavrodb::search::vector {

class VectorError {
 public:
  enum class Kind : std::uint8_t {
    DimensionMismatch,
    AlreadyConfigured,
    Empty,
    Library,
    InvalidConfig,
    Storage,
    InvalidArgument,
    Interrupted
  };

  static VectorError dimension_mismatch(std::uint64_t expected, std::uint64_t got);
  // `old_options` and `new_options` are the printed forms of the two options.
  static VectorError already_configured(std::string old_options, std::string new_options);
  static VectorError empty();
  // A fault of the native index, a stored value that does not decode, or the
  // empty-embedding refusal.
  static VectorError library(std::string text);
  static VectorError invalid_config(std::string text);
  static VectorError storage(store::GraphError e);
  // A vector the caller passed that cannot be taken; `text` is the whole
  // refusal ("invalid argument: …").
  static VectorError invalid_argument(std::string text);
  // The running statement was asked to stop (value::stop_requested) while it
  // built the index.
  static VectorError interrupted();

  Kind kind() const { return kind_; }
  // "dimension mismatch: index expects 3, got 4"; "vector index already
  // configured (…); cannot change to … while vectors exist, use
  // configure_vector_index with reindex=True to rebuild under the new
  // configuration"; "vector
  // index is empty: …"; "usearch library fault: " + text; "invalid vector
  // configuration: " + text; "underlying storage error: " + the store text;
  // a refused argument's own text; "interrupted".
  std::string text() const;

 private:
  VectorError(Kind k, std::string a = {}, std::string b = {}, std::uint64_t x = 0, std::uint64_t y = 0)
      : kind_(k), a_(std::move(a)), b_(std::move(b)), x_(x), y_(y) {}
  Kind kind_;
  std::string a_, b_;
  std::uint64_t x_, y_;
  std::optional<store::GraphError> storage_;
};

}  // namespace kavrodb::search::vector
