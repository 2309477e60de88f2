// The property blob codec: one JsonValue as MessagePack. Every decoder of the
// store refuses nesting beyond 1023 arrays and maps ("decode: depth limit
// exceeded"); the encoders have no limit of their own and never recurse, so
// callers that store a blob use `encode_storable`, which refuses what could
// not be read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/graph_error.h"
#include "value/json_value.h"

namespace kavrodb::store::props {

// Most arrays and maps a decoder accepts nested in one another, counting the
// outermost.
inline constexpr std::size_t kMaxNesting = 1023;

// Encodes `v` (floats always as 8-byte doubles, integers in their smallest
// form, map keys in the map's byte order).
std::expected<std::string, GraphError> encode(const value::JsonValue& v);
// As `encode`, but a value nested deeper than kMaxNesting fails with
// "decode: depth limit exceeded", the error reading it back would give.
std::expected<std::string, GraphError> encode_storable(const value::JsonValue& v);
// Encodes a map entry by entry, the keys given in byte order: the bytes
// `encode_storable` gives for the map of those entries, without making it.
class MapEncoder {
 public:
  void add(std::string_view key, const value::JsonValue& v);
  void add(std::string_view key, std::uint64_t v);
  // The blob of the entries added since the last call, or the error of
  // `encode_storable`; the next map starts empty.
  std::expected<std::string, GraphError> take();

 private:
  std::string body_;
  std::size_t count_ = 0;
  std::size_t depth_ = 0;  // deepest nesting among the values added
};

// Decodes one value; bytes after it are not examined. Failures are
// GraphError::Decode with the decoder's texts.
std::expected<value::JsonValue, GraphError> decode(std::string_view blob);

}  // namespace kavrodb::store::props
