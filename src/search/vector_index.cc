// The index itself over usearch's dense HNSW index, and its place in the
// handle's extension map.
#include "search/vector_index.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>

#include <usearch/index_dense.hpp>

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
  explicit Native(us::index_dense_t made) : index(std::move(made)) {}
  us::index_dense_t index;
  ContextPool contexts{context_count()};

  std::expected<void, VectorError> reserve(std::size_t members) {
    if (!index.try_reserve(us::index_limits_t(members, contexts.count()))) {
      return std::unexpected(VectorError::library("failed to reserve memory for the index"));
    }
    return {};
  }
  std::expected<void, VectorError> add(std::uint64_t key, const float* v) {
    ContextPool::Lease lease(contexts);
    auto r = index.add(key, v, lease.id());
    if (auto m = failure_of(r)) return std::unexpected(VectorError::library(*m));
    return {};
  }
  std::expected<void, VectorError> remove(std::uint64_t key) {
    auto r = index.remove(key);
    if (auto m = failure_of(r)) return std::unexpected(VectorError::library(*m));
    return {};
  }
};

VectorIndex::VectorIndex(VectorIndexOptions options) : options_(options) {}
VectorIndex::~VectorIndex() = default;

std::expected<void, VectorError> VectorIndex::upsert(store::NodeId id, std::span<const float> vector) {
  if (vector.empty()) return std::unexpected(VectorError::library("embedding must not be empty"));
  std::unique_lock g(lock_);
  return guarded_native([&]() -> std::expected<void, VectorError> {
    if (native_) {
      if (vector.size() != dimensions_) return std::unexpected(VectorError::dimension_mismatch(dimensions_, vector.size()));
      if (native_->index.contains(id)) {
        if (auto r = native_->remove(id); !r) return r;
      }
      if (native_->index.size() >= native_->index.capacity()) {
        if (auto r = native_->reserve(std::max<std::size_t>(2 * native_->index.capacity(), 64)); !r) return r;
      }
      return native_->add(id, vector.data());
    }
    us::metric_punned_t metric(vector.size(), native_metric(options_.metric), native_scalar(options_.quantization));
    us::index_dense_config_t config;  // connectivity and expansions: the library's defaults
    config.multi = false;
    auto made = us::index_dense_t::make(metric, config, us::default_free_value<us::default_key_t>(),
                                        us::index_limits_t(us::unreserved_t{}));
    if (auto m = failure_of(made)) return std::unexpected(VectorError::library(*m));
    auto native = std::make_unique<Native>(std::move(made.index));
    if (auto r = native->reserve(64); !r) return r;
    if (auto r = native->add(id, vector.data()); !r) return r;
    native_ = std::move(native);
    dimensions_ = vector.size();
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
    std::span<const float> query, std::uint64_t count, const std::function<bool(std::uint64_t)>* accept) const {
  std::shared_lock g(lock_);
  if (!native_) return std::vector<VectorHit>{};
  if (query.size() != dimensions_) return std::unexpected(VectorError::dimension_mismatch(dimensions_, query.size()));
  const std::size_t size = native_->index.size();
  if (count == 0 || size == 0) return std::vector<VectorHit>{};
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size));
  return guarded_native([&]() -> std::expected<std::vector<VectorHit>, VectorError> {
    ContextPool::Lease lease(native_->contexts);
    auto result = accept ? native_->index.filtered_search(
                               query.data(), wanted, [accept](std::uint64_t key) noexcept { return (*accept)(key); },
                               lease.id())
                         : native_->index.search(query.data(), wanted, lease.id());
    if (auto m = failure_of(result)) return std::unexpected(VectorError::library(*m));
    std::vector<us::default_key_t> keys(wanted);
    std::vector<us::distance_punned_t> distances(wanted);
    const std::size_t n = result.dump_to(keys.data(), distances.data(), wanted);
    std::vector<VectorHit> hits;
    hits.reserve(n);
    for (std::size_t i = 0; i < n; ++i) hits.push_back(VectorHit{keys[i], static_cast<float>(distances[i])});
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

std::mutex& embedding_writer_mutex(const topology::Graph& graph) {
  auto writer = graph.extensions->get_or_create<EmbeddingWriter>([] { return std::make_shared<EmbeddingWriter>(); });
  // The map keeps the value for the life of the handle.
  return writer->m;
}

std::shared_ptr<VectorIndex> installed_index(const topology::Graph& graph) {
  return graph.extensions->get<VectorIndex>();
}

void install_index(const topology::Graph& graph, std::shared_ptr<VectorIndex> index) {
  graph.extensions->set<VectorIndex>(std::move(index));
}

std::expected<std::shared_ptr<VectorIndex>, VectorError> rebuild_index(const topology::Graph& graph,
                                                                       VectorIndexOptions options) {
  auto stored = graph.store->all_embeddings();
  if (!stored) return std::unexpected(VectorError::storage(std::move(stored.error())));
  auto index = std::make_shared<VectorIndex>(options);
  for (const auto& [id, bytes] : *stored) {
    auto v = decode_embedding(bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto r = index->upsert(id, *v); !r) return std::unexpected(std::move(r.error()));
  }
  return index;
}

std::expected<std::shared_ptr<VectorIndex>, VectorError> index_handle_locked(const topology::Graph& graph) {
  if (auto index = installed_index(graph)) return index;
  auto options = config_or_default(graph);
  if (!options) return std::unexpected(std::move(options.error()));
  auto built = rebuild_index(graph, *options);
  if (!built) return built;
  install_index(graph, *built);
  return built;
}

std::expected<std::shared_ptr<VectorIndex>, VectorError> index_handle(const topology::Graph& graph) {
  if (auto index = installed_index(graph)) return index;
  // The build reads the store and installs under the writer mutex, so no
  // embedding write can fall between the read and the install.
  std::lock_guard writer(embedding_writer_mutex(graph));
  return index_handle_locked(graph);
}

}  // namespace kavrodb::search::vector
