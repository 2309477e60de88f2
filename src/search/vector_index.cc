// The index itself over usearch's dense HNSW index, and its place in the
// handle's extension map.
#include "search/vector_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>
#include <unordered_set>

#include <usearch/index_dense.hpp>

#include "search/vector_reach.h"
#include "topology/graphblas_wrappers.h"
#include "topology/parallel_parts.h"
#include "value/finite_vector.h"
#include "value/statement_limits.h"

namespace kavrodb::search::vector {

namespace us = unum::usearch;

namespace {

// Search and insertion contexts of one native index: the library keeps one
// buffer per context id and must never run a call without one, so every call
// takes an id here and waits while all are in use.
class ContextPool {
 public:
  explicit ContextPool(std::size_t n) : count_(n) {
    for (std::size_t i = n; i > 0; --i) free_.push_back(i - 1);
  }
  std::size_t count() const { return count_; }

  class Lease {
   public:
    Lease(ContextPool& pool) : pool_(pool) {
      std::unique_lock g(pool_.m_);
      pool_.cv_.wait(g, [&] { return !pool_.free_.empty(); });
      id_ = pool_.free_.back();
      pool_.free_.pop_back();
    }
    ~Lease() {
      {
        std::lock_guard g(pool_.m_);
        pool_.free_.push_back(id_);
      }
      pool_.cv_.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::size_t id() const { return id_; }

   private:
    ContextPool& pool_;
    std::size_t id_ = 0;
  };

 private:
  std::size_t count_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::size_t> free_;
};

std::size_t context_count() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

// The library's message of a failed result, taken over so that the result's
// destructor does not raise it.
template <class Result>
std::optional<std::string> failure_of(Result& r) {
  if (!r.error) return std::nullopt;
  std::string message = r.error.what() ? r.error.what() : "unknown error";
  r.error.release();
  return message;
}

us::metric_kind_t native_metric(Metric m) {
  switch (m) {
    case Metric::L2: return us::metric_kind_t::l2sq_k;
    case Metric::Dot: return us::metric_kind_t::ip_k;
    case Metric::Cosine: break;
  }
  return us::metric_kind_t::cos_k;
}

us::scalar_kind_t native_scalar(Quantization q) {
  switch (q) {
    case Quantization::Float16: return us::scalar_kind_t::f16_k;
    case Quantization::Int8: return us::scalar_kind_t::i8_k;
    case Quantization::Float32: break;
  }
  return us::scalar_kind_t::f32_k;
}

// Runs a native step, turning anything it throws into a Library error.
template <class F>
auto guarded_native(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(VectorError::library("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(VectorError::library(e.what()));
  } catch (...) {
    return std::unexpected(VectorError::library("unknown error"));
  }
}

// The map's slot type for the embedding-writer mutex.
struct EmbeddingWriter {
  std::mutex m;
};

}  // namespace

struct VectorIndex::Native {
  Native(us::index_dense_t made, us::metric_punned_t f32) : index(std::move(made)), plain(f32) {}
  us::index_dense_t index;
  ContextPool contexts{context_count()};
  Reach reach;
  // Members added in the slot of a removed member (which keeps the links that
  // led to the old one, from far away) that a search for their own vector
  // did not return.
  std::unordered_set<std::uint64_t> unfound;
  us::metric_punned_t plain;  // the index's metric over 32-bit floats

  std::expected<void, VectorError> reserve(std::size_t members) {
    if (!index.try_reserve(us::index_limits_t(members, contexts.count()))) {
      return std::unexpected(VectorError::library("failed to reserve memory for the index"));
    }
    return {};
  }
  // One add; `reach` follows it unless `bulk` (the caller rechecks after).
  std::expected<void, VectorError> add(std::uint64_t key, const float* v, std::size_t context,
                                       bool bulk = false) {
    const Reach::Before before = bulk ? Reach::Before{} : reach.before_add(index);
    auto r = index.add(key, v, context);
    if (auto m = failure_of(r)) return std::unexpected(VectorError::library(*m));
    if (bulk) return {};
    unfound.erase(key);
    if (reach.after_add(index, key, before) && !finds_itself(key, v, context)) unfound.insert(key);
    return {};
  }
  bool finds_itself(std::uint64_t key, const float* v, std::size_t context) const {
    auto found = index.search(v, 1, context);
    if (failure_of(found)) return false;
    us::default_key_t first = 0;
    return found.dump_to(&first) == 1 && first == key;
  }
  std::expected<void, VectorError> add(std::uint64_t key, const float* v) {
    ContextPool::Lease lease(contexts);
    return add(key, v, lease.id());
  }
  std::expected<void, VectorError> remove(std::uint64_t key) {
    auto r = index.remove(key);
    if (auto m = failure_of(r)) return std::unexpected(VectorError::library(*m));
    reach.after_remove(key);
    unfound.erase(key);
    return {};
  }
  // Adds the members no walk reaches to `hits` (the nearest `wanted` of a
  // native answer), scored exactly over their stored components.
  void add_orphans(std::span<const float> query, std::size_t wanted,
                   const std::function<bool(std::uint64_t)>* accept, std::vector<VectorHit>& hits) const {
    const std::size_t native_count = hits.size();
    std::vector<float> stored(index.dimensions());
    const auto score = [&](std::uint64_t key) {
      if (accept && !(*accept)(key)) return;
      if (std::any_of(hits.begin(), hits.end(), [&](const VectorHit& h) { return h.node == key; })) return;
      if (index.get(key, stored.data()) == 0) return;
      const auto d = plain(reinterpret_cast<const us::byte_t*>(query.data()),
                           reinterpret_cast<const us::byte_t*>(stored.data()));
      hits.push_back(VectorHit{key, static_cast<float>(d)});
    };
    for (const std::uint64_t key : reach.orphans()) score(key);
    for (const std::uint64_t key : unfound) score(key);
    if (hits.size() == native_count) return;
    std::stable_sort(hits.begin(), hits.end(), nearer);
    if (hits.size() > wanted) hits.resize(wanted);
  }
};

VectorIndex::VectorIndex(VectorIndexOptions options) : options_(options) {}
VectorIndex::~VectorIndex() = default;

bool nearer(const VectorHit& a, const VectorHit& b) {
  if (!std::isfinite(a.distance)) return false;
  if (!std::isfinite(b.distance)) return true;
  return a.distance < b.distance;
}

std::expected<void, VectorError> check_finite(std::span<const float> vector) {
  if (auto refusal = value::non_finite_refusal(vector))
    return std::unexpected(VectorError::invalid_argument(std::move(*refusal)));
  return {};
}

std::expected<void, VectorError> VectorIndex::upsert(store::NodeId id, std::span<const float> vector) {
  if (vector.empty()) return std::unexpected(VectorError::library("embedding must not be empty"));
  if (auto r = check_finite(vector); !r) return r;
  std::unique_lock g(lock_);
  return guarded_native([&]() -> std::expected<void, VectorError> {
    if (native_) {
      if (vector.size() != dimensions_)
        return std::unexpected(VectorError::dimension_mismatch(dimensions_, vector.size()));
      if (native_->index.contains(id)) {
        if (auto r = native_->remove(id); !r) return r;
      }
      if (native_->index.size() >= native_->index.capacity()) {
        if (auto r = native_->reserve(std::max<std::size_t>(2 * native_->index.capacity(), 64)); !r) return r;
      }
      return native_->add(id, vector.data());
    }
    us::metric_punned_t metric(vector.size(), native_metric(options_.metric),
                               native_scalar(options_.quantization));
    us::metric_punned_t plain(vector.size(), native_metric(options_.metric), us::scalar_kind_t::f32_k);
    us::index_dense_config_t config;  // connectivity and expansions: the library's defaults
    config.multi = false;
    auto made = us::index_dense_t::make(metric, config, us::default_free_value<us::default_key_t>(),
                                        us::index_limits_t(us::unreserved_t{}));
    if (auto m = failure_of(made)) return std::unexpected(VectorError::library(*m));
    auto native = std::make_unique<Native>(std::move(made.index), plain);
    if (auto r = native->reserve(64); !r) return r;
    if (auto r = native->add(id, vector.data()); !r) return r;
    native_ = std::move(native);
    dimensions_ = vector.size();
    return {};
  });
}

std::expected<void, VectorError> VectorIndex::add_all(std::span<const store::NodeId> ids,
                                                      std::span<const float> flat, std::size_t threads) {
  if (ids.empty()) return {};
  const std::size_t dims = flat.size() / ids.size();
  // The first vector makes the native index, as an upsert does.
  if (auto r = upsert(ids[0], flat.first(dims)); !r) return r;
  if (ids.size() == 1) return {};
  std::unique_lock g(lock_);
  return guarded_native([&]() -> std::expected<void, VectorError> {
    if (dims != dimensions_) return std::unexpected(VectorError::dimension_mismatch(dimensions_, dims));
    // The capacity one-by-one upserts would end with.
    std::size_t capacity = std::max<std::size_t>(native_->index.capacity(), 64);
    while (capacity < ids.size()) capacity *= 2;
    if (auto r = native_->reserve(capacity); !r) return r;
    const std::size_t rest = ids.size() - 1;
    const std::size_t parts = std::clamp<std::size_t>(threads, 1, std::min(native_->contexts.count(), rest));
    std::vector<std::optional<VectorError>> failed(parts);
    // Each part takes the next vector not taken, so the calling thread (the
    // one that learns of a stop asked of the statement) adds to the end.
    std::atomic<std::size_t> next{1};
    topology::for_each_part(parts, [&](std::size_t part) {
      try {
        ContextPool::Lease lease(native_->contexts);
        for (;;) {
          // Asked before each add, which costs far more than the question.
          if (value::stop_requested()) {
            failed[part] = VectorError::interrupted();
            return;
          }
          const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= ids.size()) return;
          auto r = native_->add(ids[i], flat.data() + i * dims, lease.id(), true);
          if (!r) {
            failed[part] = std::move(r.error());
            return;
          }
        }
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        failed[part] = VectorError::library(e.what());
      }
    });
    native_->reach.recheck_all(native_->index);
    for (auto& f : failed)
      if (f) return std::unexpected(std::move(*f));
    return {};
  });
}

std::expected<void, VectorError> VectorIndex::remove(store::NodeId id) {
  std::unique_lock g(lock_);
  return guarded_native([&]() -> std::expected<void, VectorError> {
    if (!native_ || !native_->index.contains(id)) return {};
    return native_->remove(id);
  });
}

bool VectorIndex::empty() const {
  std::shared_lock g(lock_);
  return !native_ || native_->index.size() == 0;
}

std::expected<std::vector<VectorHit>, VectorError> VectorIndex::native_search(
    std::span<const float> query, std::uint64_t count,
    const std::function<bool(std::uint64_t)>* accept) const {
  std::shared_lock g(lock_);
  if (!native_) return std::vector<VectorHit>{};
  if (query.size() != dimensions_)
    return std::unexpected(VectorError::dimension_mismatch(dimensions_, query.size()));
  const std::size_t size = native_->index.size();
  if (count == 0 || size == 0) return std::vector<VectorHit>{};
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size));
  return guarded_native([&]() -> std::expected<std::vector<VectorHit>, VectorError> {
    ContextPool::Lease lease(native_->contexts);
    // Asked for every member: a scan, which no missing link can cut short.
    const bool exact = count >= size;
    auto result =
        accept ? native_->index.filtered_search(
                     query.data(), wanted, [accept](std::uint64_t key) noexcept { return (*accept)(key); },
                     lease.id(), exact)
               : native_->index.search(query.data(), wanted, lease.id(), exact);
    if (auto m = failure_of(result)) return std::unexpected(VectorError::library(*m));
    std::vector<us::default_key_t> keys(wanted);
    std::vector<us::distance_punned_t> distances(wanted);
    const std::size_t n = result.dump_to(keys.data(), distances.data(), wanted);
    std::vector<VectorHit> hits;
    hits.reserve(n);
    for (std::size_t i = 0; i < n; ++i) hits.push_back(VectorHit{keys[i], static_cast<float>(distances[i])});
    if (!exact) native_->add_orphans(query, wanted, accept, hits);
    return hits;
  });
}

std::uint64_t VectorIndex::size() const {
  std::shared_lock g(lock_);
  return native_ ? native_->index.size() : 0;
}
std::uint64_t VectorIndex::capacity() const {
  std::shared_lock g(lock_);
  return native_ ? native_->index.capacity() : 0;
}
std::uint64_t VectorIndex::dimensions() const {
  std::shared_lock g(lock_);
  return dimensions_;
}
bool VectorIndex::contains(store::NodeId id) const {
  std::shared_lock g(lock_);
  return native_ && native_->index.contains(id);
}
std::uint64_t VectorIndex::orphans() const {
  std::shared_lock g(lock_);
  return native_ ? native_->reach.orphans().size() + native_->unfound.size() : 0;
}
std::uint64_t VectorIndex::full_rechecks() const {
  std::shared_lock g(lock_);
  return native_ ? native_->reach.full_rechecks() : 0;
}

std::mutex& embedding_writer_mutex(const graph::Graph& graph) {
  auto writer =
      graph.extensions->get_or_create<EmbeddingWriter>([] { return std::make_shared<EmbeddingWriter>(); });
  // The map keeps the value for the life of the handle.
  return writer->m;
}

std::shared_ptr<VectorIndex> installed_index(const graph::Graph& graph) {
  return graph.extensions->get<VectorIndex>();
}

void install_index(const graph::Graph& graph, std::shared_ptr<VectorIndex> index) {
  graph.extensions->set<VectorIndex>(std::move(index));
}

std::expected<std::shared_ptr<VectorIndex>, VectorError> rebuild_index(const graph::Graph& graph,
                                                                       VectorIndexOptions options) {
  auto stored = graph.store->all_embeddings();
  if (!stored) return std::unexpected(VectorError::storage(std::move(stored.error())));
  auto index = std::make_shared<VectorIndex>(options);
  // Decoded and checked in id order first, so the first bad value is the one
  // reported; then added on the configured number of threads.
  std::vector<store::NodeId> ids;
  std::vector<float> flat;
  std::size_t dims = 0;
  ids.reserve(stored->size());
  for (const auto& [id, bytes] : *stored) {
    auto v = decode_embedding(bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->empty()) return std::unexpected(VectorError::library("embedding must not be empty"));
    if (dims == 0) {
      dims = v->size();
      flat.reserve(dims * stored->size());
    } else if (v->size() != dims) {
      return std::unexpected(VectorError::dimension_mismatch(dims, v->size()));
    }
    if (!check_finite(*v)) continue;
    ids.push_back(id);
    flat.insert(flat.end(), v->begin(), v->end());
  }
  stored->clear();
  stored->shrink_to_fit();
  const auto threads = topology::matrices::resolve_thread_count(graph.thread_count->load());
  if (auto r = index->add_all(ids, flat, static_cast<std::size_t>(std::max(threads, 1))); !r)
    return std::unexpected(std::move(r.error()));
  return index;
}

std::expected<std::shared_ptr<VectorIndex>, VectorError> index_handle_locked(const graph::Graph& graph) {
  if (auto index = installed_index(graph)) return index;
  auto options = config_or_default(graph);
  if (!options) return std::unexpected(std::move(options.error()));
  auto built = rebuild_index(graph, *options);
  if (!built) return built;
  install_index(graph, *built);
  return built;
}

std::expected<std::shared_ptr<VectorIndex>, VectorError> index_handle(const graph::Graph& graph) {
  if (auto index = installed_index(graph)) return index;
  // The build reads the store and installs under the writer mutex, so no
  // embedding write can fall between the read and the install.
  std::lock_guard writer(embedding_writer_mutex(graph));
  return index_handle_locked(graph);
}

}  // namespace kavrodb::search::vector
