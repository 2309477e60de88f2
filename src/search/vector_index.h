// The in-memory approximate-nearest-neighbour index over the stored node
// embeddings (HNSW), kept in the handle's extension map and built from the
// store on first use; searches with label and property filters, widening past
// deleted nodes and exact re-scoring of quantized indexes; exact distances.
//
// Locks, in the order they are taken: the handle's embedding-writer mutex
// (every change of embeddings or configuration, and the first-use build, so
// the index and the store always agree), the index's reader-writer lock
// (searches share it, upsert and remove hold it alone), the database write
// lock (store writes). Every native call runs with a search context of its
// own: callers beyond the reserved contexts wait for one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "search/vector_error.h"
#include "search/vector_options.h"
#include "store/ids.h"
#include "value/json_value.h"

namespace kavrodb::search::vector {

struct VectorHit {
  store::NodeId node = 0;
  float distance = 0.0f;  // lower is nearer
  friend bool operator==(const VectorHit&, const VectorHit&) = default;
};

// Nearer first: ascending distance, a distance that is not a finite number
// after every one that is (a strict weak order, NaNs included).
bool nearer(const VectorHit& a, const VectorHit& b);

// Refuses (InvalidArgument, value::non_finite_refusal's text) a vector with a
// component that is not a finite number: no distance to it would be one.
std::expected<void, VectorError> check_finite(std::span<const float> vector);

struct VectorSearchOptions {
  std::uint64_t k = 0;
  std::optional<std::string> label{};  // a hit must carry it
  // A hit must have each property with an equal value (strict JSON equality:
  // the integer 1 and the float 1.0 differ).
  std::optional<std::vector<std::pair<std::string, value::JsonValue>>> properties{};
  // Candidate multiplier; none: 2 for a quantized index, else 1.
  std::optional<std::uint64_t> rescore_factor{};
  // A further test every hit must pass, made inside the filtered search (so
  // k passing hits still come back); none: no further test. It may throw
  // nothing; a failure it records is the caller's to report.
  std::function<bool(store::NodeId)> accept{};
};

class VectorIndex {
 public:
  explicit VectorIndex(VectorIndexOptions options);
  ~VectorIndex();
  VectorIndex(const VectorIndex&) = delete;
  VectorIndex& operator=(const VectorIndex&) = delete;

  const VectorIndexOptions& options() const { return options_; }

  // Adds or replaces the vector of `id`. The first vector creates the native
  // index with its length; later ones must have it (DimensionMismatch). An
  // empty vector is refused ("embedding must not be empty"), and one with a
  // component that is not finite (check_finite). Capacity grows
  // to max(2 x capacity, 64) when full. A native failure after the old vector
  // was taken out leaves `id` absent.
  std::expected<void, VectorError> upsert(store::NodeId id, std::span<const float> vector);
  // Adds the vectors of `ids` (distinct, none in the index yet), laid one
  // after another in `flat`, to an index without a native index yet: the
  // first as upsert adds it, the others on up to `threads` threads (each with
  // a search context of its own), then checks that every member is reached.
  // Fails as upsert does, and with Interrupted when the running statement is
  // asked to stop (each thread asks before each add); on a failure the
  // members added so far stay.
  std::expected<void, VectorError> add_all(std::span<const store::NodeId> ids, std::span<const float> flat,
                                           std::size_t threads);
  // Takes `id` out; an absent index or id is not an error.
  std::expected<void, VectorError> remove(store::NodeId id);

  // Under the read lock: true when nothing is indexed.
  bool empty() const;
  // Up to `count` (at most the size) nearest keys, nearest first, keeping only
  // keys `accept` (may be null) takes. A count of the size or more scans every
  // member; otherwise the graph's answer is merged with the members it cannot
  // reach, scored exactly. Length of `query` other than the dimensions:
  // DimensionMismatch. No native index, size 0 or count 0: none.
  std::expected<std::vector<VectorHit>, VectorError> native_search(
      std::span<const float> query, std::uint64_t count,
      const std::function<bool(std::uint64_t)>* accept) const;

  // Counters, for tests and benchmarks.
  std::uint64_t size() const;
  std::uint64_t capacity() const;
  std::uint64_t dimensions() const;
  bool contains(store::NodeId id) const;
  // Members no walk of the graph's links reaches (each search scores them
  // exactly), and how often every link was read to find them.
  std::uint64_t orphans() const;
  std::uint64_t full_rechecks() const;

 private:
  struct Native;
  VectorIndexOptions options_;
  mutable std::shared_mutex lock_;
  std::unique_ptr<Native> native_;
  std::uint64_t dimensions_ = 0;
};

// The per-handle mutex every embedding write, configuration change and
// first-use build holds (taken before the index lock and the write lock).
std::mutex& embedding_writer_mutex(const graph::Graph& graph);

// The installed index, or none; never builds.
std::shared_ptr<VectorIndex> installed_index(const graph::Graph& graph);
// Installs `index`, replacing (and releasing) any previous one.
void install_index(const graph::Graph& graph, std::shared_ptr<VectorIndex> index);
// The installed index, built from the store under the stored options and
// installed when none is. The caller must not hold the embedding-writer mutex.
std::expected<std::shared_ptr<VectorIndex>, VectorError> index_handle(const graph::Graph& graph);
// The same for a caller that holds the embedding-writer mutex.
std::expected<std::shared_ptr<VectorIndex>, VectorError> index_handle_locked(const graph::Graph& graph);
// A new index holding every stored embedding, added on the handle's
// configured thread count. The first stored value in id order that does not
// decode, is empty or has another length than the first fails the build; a
// stop asked of the running statement fails it with Interrupted. A value
// with a component that is not finite (stored before such vectors were
// refused) stays out of the index: no distance to it is a number.
std::expected<std::shared_ptr<VectorIndex>, VectorError> rebuild_index(const graph::Graph& graph,
                                                                       VectorIndexOptions options);

// k nearest stored embeddings to `query` (at most k hits), filtered when a
// label or a non-empty property map is given. A query with a component that
// is not finite is refused first (check_finite). Hits of deleted nodes and
// hits whose distance is not a finite number (sums past the single-precision
// range) are dropped, the candidate window widening past them; a quantized
// search (factor 2 or more) is re-scored exactly from the stored embeddings
// and sorted, dropping those whose exact distance is not finite.
std::expected<std::vector<VectorHit>, VectorError> search(const graph::Graph& graph,
                                                          std::span<const float> query,
                                                          const VectorSearchOptions& options);

// Exact distance in single precision under `metric`, over all components of
// equal-length `a` and `b`: Cosine 1 - dot/(|b||a|) floored at 0 (1 when a norm
// is 0, NaN when the dot product or a squared norm is not finite), L2 the
// squared distance, Dot 1 - dot.
float exact_distance(Metric metric, std::span<const float> a, std::span<const float> b);
// The exact distance under the stored metric; lengths that differ are
// DimensionMismatch (expected the length of a). Does not touch the index.
std::expected<float, VectorError> distance(const graph::Graph& graph, std::span<const float> a,
                                           std::span<const float> b);
// The node's stored embedding, none when it has none.
std::expected<std::optional<std::vector<float>>, VectorError> node_embedding(const graph::Graph& graph,
                                                                             store::NodeId id);
// Stored bytes to components (4-byte little-endian floats); a length that is
// not a multiple of 4 is a Library error.
std::expected<std::vector<float>, VectorError> decode_embedding(std::string_view bytes);
// Components to stored bytes.
std::string encode_embedding(std::span<const float> vector);

// A store write of one embedding (put, or delete when `vector` is none) in a
// write transaction of its own under the database write lock.
using EmbeddingStoreWrite = std::function<std::expected<void, store::GraphError>(
    store::NodeId, std::optional<std::span<const float>>)>;
// The real store write.
std::expected<void, store::GraphError> write_embedding(const graph::Graph& graph, store::NodeId id,
                                                       std::optional<std::span<const float>> vector);

// upsert_vector: refuses an empty vector and one with a component that is
// not finite, adds it to the index (built on first use), then stores it.
// When storing fails the index entry is put back as the store has it and the
// storage error returned. `store_write` replaces the
// store write (tests inject failures).
std::expected<void, VectorError> upsert_embedding(const graph::Graph& graph, store::NodeId id,
                                                  std::span<const float> vector,
                                                  const EmbeddingStoreWrite& store_write = {});
// remove_vector: deletes the stored value, then takes the id out of an
// installed index (never builds one).
std::expected<void, VectorError> remove_embedding(const graph::Graph& graph, store::NodeId id);

}  // namespace kavrodb::search::vector
