/*
 * Builds the errors of the vector component through one factory per kind and turns them into
 * messages on demand. A factory fills only the fields its kind needs, and text() reads those same
 * fields back by kind, so the two must change together.
 */
#include "search/vector_error.h"

#include "value/statement_limits.h"

namespace kavrodb::search::vector {

VectorError VectorError::dimension_mismatch(std::uint64_t expected, std::uint64_t got) {
  // The empty strings skip a_ and b_; x_ takes the expected size and y_ the given one, and a swap
  // would still compile.
  return VectorError(Kind::DimensionMismatch, {}, {}, expected, got);
}
VectorError VectorError::already_configured(std::string old_options, std::string new_options) {
  return VectorError(Kind::AlreadyConfigured, std::move(old_options), std::move(new_options));
}
VectorError VectorError::empty() { return VectorError(Kind::Empty); }
VectorError VectorError::library(std::string text) { return VectorError(Kind::Library, std::move(text)); }
VectorError VectorError::invalid_config(std::string text) {
  return VectorError(Kind::InvalidConfig, std::move(text));
}
VectorError VectorError::invalid_argument(std::string text) {
  return VectorError(Kind::InvalidArgument, std::move(text));
}
VectorError VectorError::interrupted() { return VectorError(Kind::Interrupted); }
VectorError VectorError::storage(store::GraphError e) {
  VectorError v(Kind::Storage);
  // The constructor takes no store error, so it is set here; text() dereferences storage_
  // unchecked for this kind.
  v.storage_ = std::move(e);
  return v;
}

std::string VectorError::text() const {
  switch (kind_) {
    case Kind::DimensionMismatch:
      return "dimension mismatch: index expects " + std::to_string(x_) + ", got " + std::to_string(y_);
    case Kind::AlreadyConfigured:
      return "vector index already configured (" + a_ + "); cannot change to " + b_ +
             " while vectors exist, use configure_vector_index with reindex=True to rebuild under the new "
             "configuration";
    case Kind::Empty:
      return "vector index is empty: this graph has no stored embeddings, upsert vectors before searching";
    case Kind::Library:
      return "usearch library fault: " + a_;
    case Kind::InvalidConfig:
      return "invalid vector configuration: " + a_;
    case Kind::Storage:
      return "underlying storage error: " + storage_->text();
    case Kind::InvalidArgument:
      return a_;
    case Kind::Interrupted:
      return std::string(value::kInterruptedText);
  }
  // The switch has no default, so compilers can warn about an unhandled Kind; a value matching no
  // case yields an empty string.
  return {};
}

}  // namespace kavrodb::search::vector
