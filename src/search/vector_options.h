// The vector index configuration: the distance metric and the scalar kind the
// native index stores. Stored once per database under the "meta" key
// "vector_config" as two tag bytes; absent means Cosine, Float32.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "search/vector_error.h"

namespace kavrodb::search::vector {

enum class Metric : std::uint8_t { Cosine = 0, L2 = 1, Dot = 2 };
enum class Quantization : std::uint8_t { Float32 = 0, Float16 = 1, Int8 = 2 };

struct VectorIndexOptions {
  Metric metric = Metric::Cosine;
  Quantization quantization = Quantization::Float32;

  // "VectorIndexOptions { metric: Cosine, quantization: Float32 }"
  std::string fmt_printed() const;
  bool quantized() const { return quantization != Quantization::Float32; }
  friend bool operator==(const VectorIndexOptions&, const VectorIndexOptions&) = default;
};

// The stored options, none when nothing is stored. A value that is not two
// bytes or holds a tag above 2 is a Library error ("vector config must be 2
// bytes, got N", "unknown vector metric tag N", "unknown vector quantization
// tag N"); a failed read is Storage.
std::expected<std::optional<VectorIndexOptions>, VectorError> read_config(const graph::Graph& graph);
// The stored options, or the default when none are stored.
std::expected<VectorIndexOptions, VectorError> config_or_default(const graph::Graph& graph);

// Names as configure_vector_index takes them, lower-cased by the caller:
// "cosine", "l2", "dot" or "ip"; "float32", "float16", "int8". Anything else is
// InvalidConfig with the text naming the expected values.
std::expected<Metric, VectorError> metric_from_name(std::string_view lowered);
std::expected<Quantization, VectorError> quantization_from_name(std::string_view lowered);

// Changes the configuration without reindexing. Equal to the stored (or
// default) options: nothing happens. Otherwise fails with AlreadyConfigured
// while any embedding is stored; else stores the options and installs a new,
// empty index under them. Serialised with every embedding write.
std::expected<void, VectorError> configure(const graph::Graph& graph, Metric metric,
                                           Quantization quantization);
// Rebuilds the index from every stored embedding under the options, then
// stores them and installs the rebuilt index. Any failure leaves the stored
// options and the installed index as they were. Serialised with every
// embedding write.
std::expected<void, VectorError> reindex(const graph::Graph& graph, Metric metric, Quantization quantization);

}  // namespace kavrodb::search::vector
