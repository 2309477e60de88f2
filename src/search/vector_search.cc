// Searching the index, exact distances, and the store side of embeddings.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "columns/property_lookup.h"
#include "search/vector_index.h"
#include "store/node.h"

namespace kavrodb::search::vector {

namespace {

// The first failure seen by a filter predicate: the native index cannot be
// told, so later candidates are rejected and the search reports it.
struct FilterState {
  std::optional<VectorError> error;
};

// The checks run in the order label, properties, `accept`, so the caller's callback only sees ids
// that passed the other two. A store failure rejects the id and is kept in `state`, which `search`
// reads after the native search returns.
bool passes_filter(const graph::Graph& graph, const VectorSearchOptions& options, FilterState& state,
                   std::uint64_t id) {
  if (state.error) return false;
  if (options.label) {
    const store::NodeId one[1] = {id};
    auto kept = graph.store->filter_nodes_with_label(one, *options.label);
    if (!kept) {
      state.error = VectorError::storage(std::move(kept.error()));
      return false;
    }
    if (kept->empty()) return false;
  }
  if (options.properties) {
    for (const auto& [name, wanted] : *options.properties) {
      auto v = columns::node_property(*graph.store, *graph.node_columns, id, name);
      if (!v) {
        state.error = VectorError::storage(std::move(v.error()));
        return false;
      }
      // A missing property and a stored null both reject the node, so a wanted value of null
      // matches nothing.
      if (!*v || (*v)->is_null() || !(**v == wanted)) return false;
    }
  }
  return !options.accept || options.accept(id);
}

// Exact distances of `hits` from their stored embeddings, nearest first; those
// that are not finite are dropped.
std::expected<void, VectorError> rescore(const graph::Graph& graph, const VectorIndex& index,
                                         std::span<const float> query, std::vector<VectorHit>& hits) {
  // One read transaction covers the whole loop, so all distances come from the same snapshot of
  // the store.
  auto txn = graph.store->read_txn();
  if (!txn) return std::unexpected(VectorError::storage(std::move(txn.error())));
  for (auto& hit : hits) {
    auto bytes = graph.store->vectors.get_by_id(*txn, hit.node);
    if (!bytes) return std::unexpected(VectorError::storage(std::move(bytes.error())));
    if (!*bytes) continue;  // keeps the native distance
    auto stored = decode_embedding(**bytes);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Both spans are cut to the shorter length, which keeps `first(n)` within bounds when the
    // query and the stored embedding differ in size.
    const std::size_t n = std::min(query.size(), stored->size());
    hit.distance =
        exact_distance(index.options().metric, query.first(n), std::span<const float>(*stored).first(n));
  }
  std::stable_sort(hits.begin(), hits.end(), nearer);
  std::erase_if(hits, [](const VectorHit& hit) { return !std::isfinite(hit.distance); });
  return {};
}

}  // namespace

// Collects candidates from the native index, drops the unusable ones, optionally replaces their
// distances with exact ones, and cuts the list to `k`. The result may hold fewer than `k` hits
// once the index has no more to offer.
std::expected<std::vector<VectorHit>, VectorError> search(const graph::Graph& graph,
                                                          std::span<const float> query,
                                                          const VectorSearchOptions& options) {
  if (auto r = check_finite(query); !r) return std::unexpected(std::move(r.error()));
  auto handle = index_handle(graph);
  if (!handle) return std::unexpected(std::move(handle.error()));
  const VectorIndex& index = **handle;
  if (index.empty()) return std::unexpected(VectorError::empty());

  // A factor of 2 or more turns re-scoring on and widens the search to match: with `k` = 10 on a
  // quantized index the default gives 20 candidates, of which the 10 nearest by exact distance are
  // returned. A factor of 0 or 1 keeps the native distances.
  const std::uint64_t factor = options.rescore_factor.value_or(index.options().quantized() ? 2 : 1);
  std::uint64_t candidates = options.k;
  if (factor >= 2) {
    // The test divides rather than multiplies, so it cannot overflow itself; a product too large
    // for 64 bits becomes the maximum instead of wrapping to a small number.
    candidates = options.k > std::numeric_limits<std::uint64_t>::max() / factor
                     ? std::numeric_limits<std::uint64_t>::max()
                     : options.k * factor;
  }

  std::vector<VectorHit> hits;
  // An empty property map restricts nothing, so on its own it leaves the search unfiltered.
  const bool filtered = options.label || (options.properties && !options.properties->empty()) ||
                        static_cast<bool>(options.accept);
  FilterState state;
  // Exceptions are turned into `state.error` here so that none travels through the native search
  // that makes the call. An error already recorded is kept.
  const std::function<bool(std::uint64_t)> accept = [&](std::uint64_t id) {
    try {
      return passes_filter(graph, options, state, id);
    } catch (...) {
      if (!state.error) state.error = VectorError::library("filter predicate failed");
      return false;
    }
  };
  // The filtered search asks for the candidates (none when that is 0, after
  // the query's length is checked); the other for at least one. A hit of a
  // deleted node (the filter rejects those itself) or whose distance, native
  // or re-scored, is not a number is dropped, and the window doubles while
  // the kept hits fall short of the candidates and the native search still
  // filled it.
  std::uint64_t window = filtered ? candidates : std::max<std::uint64_t>(candidates, 1);
  // Each pass searches again from the start with a larger window. With `k` = 10 and factor 1, if 3
  // of 10 raw hits belong to deleted nodes, 7 remain and the window becomes 20; if that pass
  // yields only 14 raw hits, the loop ends whatever was kept.
  for (;;) {
    auto raw = index.native_search(query, window, filtered ? &accept : nullptr);
    if (!raw) return std::unexpected(std::move(raw.error()));
    // This must come before the hits are used: after a failure the filter rejected every later
    // candidate, so the list would be incomplete.
    if (state.error) return std::unexpected(std::move(*state.error));
    // Opened anew in each pass and only for unfiltered searches; whether it is set also decides
    // below if nodes are looked up.
    std::optional<store::LmdbReadTxn> txn;
    if (!filtered) {
      auto begun = graph.store->read_txn();
      if (!begun) return std::unexpected(VectorError::storage(std::move(begun.error())));
      txn.emplace(std::move(*begun));
    }
    hits.clear();
    for (const auto& hit : *raw) {
      if (!std::isfinite(hit.distance)) continue;
      if (txn) {
        auto node = store::node::get_node(*graph.store, *txn, hit.node);
        if (!node) return std::unexpected(VectorError::storage(std::move(node.error())));
        if (!*node) continue;
      }
      hits.push_back(hit);
    }
    if (factor >= 2 && !hits.empty()) {
      if (auto r = rescore(graph, index, query, hits); !r)
        return std::unexpected(std::move(r.error()));
    }
    if (hits.size() >= candidates || raw->size() < window) break;
    // Another doubling would overflow, so the hits found so far are returned.
    if (window > std::numeric_limits<std::uint64_t>::max() / 2) break;
    window *= 2;
  }

  // The hits can outnumber `k` because of the factor, a doubled window, or the minimum window of 1
  // when `k` is 0.
  if (hits.size() > options.k) hits.resize(static_cast<std::size_t>(options.k));
  return hits;
}

// Smaller results mean nearer for every metric. Elements past the shorter span are ignored, so
// callers that need equal lengths check them first, as `distance` does.
float exact_distance(Metric metric, std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  switch (metric) {
    case Metric::Cosine: {
      float dot = 0.0f, na = 0.0f, nb = 0.0f;
      for (std::size_t i = 0; i < n; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
      }
      // Past the single-precision range the quotient means nothing (an
      // infinite vector would be rated a perfect match).
      if (!(std::isfinite(dot) && std::isfinite(na) && std::isfinite(nb)))
        return std::numeric_limits<float>::quiet_NaN();
      // A vector of zero length has no direction; it gets distance 1, as if orthogonal, instead of
      // a division by zero.
      if (!(na > 0.0f && nb > 0.0f)) return 1.0f;
      // The roots are taken separately because the product of the squared norms could overflow:
      // 1e30 times 1e30 exceeds a float, while 1e15 times 1e15 fits.
      const float d = 1.0f - dot / (std::sqrt(nb) * std::sqrt(na));
      // Rounding can push the value for parallel vectors slightly below zero, so it is clamped.
      return d > 0.0f ? d : 0.0f;
    }
    case Metric::L2: {
      float sum = 0.0f;
      for (std::size_t i = 0; i < n; ++i) {
        const float diff = a[i] - b[i];
        sum += diff * diff;
      }
      // This is the squared distance, with no root taken: (0, 0) and (3, 4) give 25, not 5.
      return sum;
    }
    case Metric::Dot: {
      float dot = 0.0f;
      for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
      // Nothing is normalized or clamped, so the result can be negative: (2, 0) and (3, 0) give 1
      // - 6 = -5.
      return 1.0f - dot;
    }
  }
  return 1.0f;
}

std::expected<float, VectorError> distance(const graph::Graph& graph, std::span<const float> a,
                                           std::span<const float> b) {
  if (a.size() != b.size()) return std::unexpected(VectorError::dimension_mismatch(a.size(), b.size()));
  auto options = config_or_default(graph);
  if (!options) return std::unexpected(std::move(options.error()));
  return exact_distance(options->metric, a, b);
}

// An empty optional means that no embedding is stored for the node; failures to read or decode
// come back as errors.
std::expected<std::optional<std::vector<float>>, VectorError> node_embedding(const graph::Graph& graph,
                                                                             store::NodeId id) {
  auto txn = graph.store->read_txn();
  if (!txn) return std::unexpected(VectorError::storage(std::move(txn.error())));
  auto bytes = graph.store->vectors.get_by_id(*txn, id);
  if (!bytes) return std::unexpected(VectorError::storage(std::move(bytes.error())));
  if (!*bytes) return std::optional<std::vector<float>>();
  auto v = decode_embedding(**bytes);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::vector<float>>(std::move(*v));
}

std::expected<std::vector<float>, VectorError> decode_embedding(std::string_view bytes) {
  if (bytes.size() % 4 != 0) {
    return std::unexpected(VectorError::library("stored embedding byte length must be divisible by 4, got " +
                                                std::to_string(bytes.size())));
  }
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    // Assembling the value byte by byte, lowest first, works for any host byte order and any
    // alignment of the stored bytes. The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
    const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

// The inverse of `decode_embedding`: four bytes per element, lowest first, with the bit pattern
// unchanged.
std::string encode_embedding(std::span<const float> vector) {
  std::string out(vector.size() * 4, '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return out;
}

// Stores the vector, or deletes the entry when `vector` is `nullopt`. The commit is reached only
// if that step succeeded.
std::expected<void, store::GraphError> write_embedding(const graph::Graph& graph, store::NodeId id,
                                                       std::optional<std::span<const float>> vector) {
  std::lock_guard guard(*graph.write_lock);
  auto txn = graph.store->write_txn();
  if (!txn) return std::unexpected(std::move(txn.error()));
  if (vector) {
    if (auto r = graph.store->vectors.put_by_id(*txn, id, encode_embedding(*vector)); !r) return r;
  } else {
    if (auto r = graph.store->vectors.delete_by_id(*txn, id); !r)
      return std::unexpected(std::move(r.error()));
  }
  return txn->commit();
}

// The index is changed first and the store second, so a vector the index refuses never reaches the
// store. The writer mutex is held throughout, including while `store_write` runs, and
// `write_embedding` takes the graph's write lock inside it; keep that order.
std::expected<void, VectorError> upsert_embedding(const graph::Graph& graph, store::NodeId id,
                                                  std::span<const float> vector,
                                                  const EmbeddingStoreWrite& store_write) {
  if (vector.empty()) return std::unexpected(VectorError::library("embedding must not be empty"));
  if (auto r = check_finite(vector); !r) return r;
  std::lock_guard writer(embedding_writer_mutex(graph));
  auto index = index_handle_locked(graph);
  if (!index) return std::unexpected(std::move(index.error()));
  if (auto r = (*index)->upsert(id, vector); !r) return r;
  auto stored = store_write ? store_write(id, vector) : write_embedding(graph, id, vector);
  if (stored) return {};
  // The store kept its previous state: the index entry follows it.
  auto previous = node_embedding(graph, id);
  // The previous vector is read back from the store and put into the index again. If there is
  // none, or it cannot be read or put back, the entry is removed, so that the index does not keep
  // the vector that was never stored. Failures of this undo are ignored and the store's error is
  // returned.
  if (previous && *previous && !(*previous)->empty()) {
    if (!(*index)->upsert(id, **previous)) (void)(*index)->remove(id);
  } else {
    (void)(*index)->remove(id);
  }
  return std::unexpected(VectorError::storage(std::move(stored.error())));
}

// Here the store goes first, so a failed delete leaves the index entry in place. With no index
// installed, the store change is all there is to do.
std::expected<void, VectorError> remove_embedding(const graph::Graph& graph, store::NodeId id) {
  std::lock_guard writer(embedding_writer_mutex(graph));
  if (auto r = write_embedding(graph, id, std::nullopt); !r)
    return std::unexpected(VectorError::storage(std::move(r.error())));
  if (auto index = installed_index(graph)) return index->remove(id);
  return {};
}

}  // namespace kavrodb::search::vector
