// The stored vector configuration and its changes.
#include "search/vector_options.h"

#include <mutex>

#include "search/vector_index.h"

namespace kavrodb::search::vector {

namespace {

// Cosine leaves the switch and shares the final return, so a value outside the enumerators also
// prints as "Cosine". With no default label, compilers can warn when a new enumerator is not
// handled here.
const char* metric_name(Metric m) {
  switch (m) {
    case Metric::L2: return "L2";
    case Metric::Dot: return "Dot";
    case Metric::Cosine: break;
  }
  return "Cosine";
}

const char* quantization_name(Quantization q) {
  switch (q) {
    case Quantization::Float16: return "Float16";
    case Quantization::Int8: return "Int8";
    case Quantization::Float32: break;
  }
  return "Float32";
}

// The enumerators' numeric values are what gets stored, and read_config casts them back.
// Renumbering an enumerator would change the meaning of databases already written.
std::expected<void, VectorError> store_options(const graph::Graph& graph, VectorIndexOptions options) {
  auto r = graph.store_vector_config(static_cast<std::uint8_t>(options.metric),
                                     static_cast<std::uint8_t>(options.quantization));
  if (!r) return std::unexpected(VectorError::storage(std::move(r.error())));
  return {};
}

}  // namespace

// configure puts this text for both the current and the wanted options into its AlreadyConfigured
// error.
std::string VectorIndexOptions::fmt_printed() const {
  return std::string("VectorIndexOptions { metric: ") + metric_name(metric) +
         ", quantization: " + quantization_name(quantization) + " }";
}

std::expected<std::optional<VectorIndexOptions>, VectorError> read_config(const graph::Graph& graph) {
  auto txn = graph.store->read_txn();
  if (!txn) return std::unexpected(VectorError::storage(std::move(txn.error())));
  auto value = graph.store->meta.get(*txn, "vector_config");
  if (!value) return std::unexpected(VectorError::storage(std::move(value.error())));
  // An absent key is a success holding an empty optional, which keeps "never configured" apart
  // from a failed read.
  if (!*value) return std::optional<VectorIndexOptions>();
  const std::string_view bytes = **value;
  if (bytes.size() != 2) {
    return std::unexpected(
        VectorError::library("vector config must be 2 bytes, got " + std::to_string(bytes.size())));
  }
  // Going through an unsigned byte matters where char is signed: a stored 0xFF becomes 255 and is
  // refused below, whereas as -1 it would pass the "> 2" test.
  const auto metric = static_cast<std::uint8_t>(bytes[0]);
  const auto quantization = static_cast<std::uint8_t>(bytes[1]);
  // 2 is the highest enumerator of both enums. Adding one means raising the matching bound, or its
  // stored tag is refused on the next read.
  if (metric > 2)
    return std::unexpected(VectorError::library("unknown vector metric tag " + std::to_string(metric)));
  if (quantization > 2) {
    return std::unexpected(
        VectorError::library("unknown vector quantization tag " + std::to_string(quantization)));
  }
  return VectorIndexOptions{static_cast<Metric>(metric), static_cast<Quantization>(quantization)};
}

std::expected<VectorIndexOptions, VectorError> config_or_default(const graph::Graph& graph) {
  auto stored = read_config(graph);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->value_or(VectorIndexOptions{});
}

std::expected<Metric, VectorError> metric_from_name(std::string_view lowered) {
  if (lowered == "cosine") return Metric::Cosine;
  if (lowered == "l2") return Metric::L2;
  if (lowered == "dot" || lowered == "ip") return Metric::Dot;
  return std::unexpected(VectorError::invalid_config("unknown metric '" + std::string(lowered) +
                                                     "' (expected 'cosine', 'l2', or 'dot')"));
}

std::expected<Quantization, VectorError> quantization_from_name(std::string_view lowered) {
  if (lowered == "float32") return Quantization::Float32;
  if (lowered == "float16") return Quantization::Float16;
  if (lowered == "int8") return Quantization::Int8;
  return std::unexpected(VectorError::invalid_config("unknown quantization '" + std::string(lowered) +
                                                     "' (expected 'float32', 'float16', or 'int8')"));
}

std::expected<void, VectorError> configure(const graph::Graph& graph, Metric metric,
                                           Quantization quantization) {
  const VectorIndexOptions wanted{metric, quantization};
  // Held to the end, so no embedding can be written between the emptiness check and the installing
  // of the empty index.
  std::lock_guard writer(embedding_writer_mutex(graph));
  auto current = config_or_default(graph);
  if (!current) return std::unexpected(std::move(current.error()));
  // On an unconfigured database, asking for Cosine and Float32 returns here with nothing written.
  // Coming before the embedding check, a repeated identical call also succeeds when vectors are
  // stored.
  if (*current == wanted) return {};
  auto stored = graph.store->all_embeddings();
  if (!stored) return std::unexpected(VectorError::storage(std::move(stored.error())));
  // The store is asked rather than the index, which may not have been built yet.
  if (!stored->empty()) {
    return std::unexpected(VectorError::already_configured(current->fmt_printed(), wanted.fmt_printed()));
  }
  // Stored before installing, so a failed write returns with the previous index still in place.
  if (auto r = store_options(graph, wanted); !r) return r;
  install_index(graph, std::make_shared<VectorIndex>(wanted));
  return {};
}

std::expected<void, VectorError> reindex(const graph::Graph& graph, Metric metric,
                                         Quantization quantization) {
  const VectorIndexOptions wanted{metric, quantization};
  std::lock_guard writer(embedding_writer_mutex(graph));
  // There is no shortcut for equal options: asking for the current ones still rebuilds. The wanted
  // options are passed in because the store does not hold them yet, and the steps that can return
  // an error all come before the install.
  auto rebuilt = rebuild_index(graph, wanted);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  if (auto r = store_options(graph, wanted); !r) return r;
  install_index(graph, std::move(*rebuilt));
  return {};
}

}  // namespace kavrodb::search::vector
