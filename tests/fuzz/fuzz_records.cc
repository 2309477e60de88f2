// Fuzzes the decoders of stored bytes: node and edge records, their partial
// readers, and the property blob. The first byte picks the decoder, the rest
// is the stored value. Whatever decodes must encode and decode back to the
// same thing, and the partial readers must agree with the full decoders; what
// fails must fail with a text that is UTF-8, as the Python layer needs it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "store/props.h"
#include "store/records.h"
#include "value/utf8.h"

using namespace kavrodb::store;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void check_text(const std::expected<T, GraphError>& r) {
  if (!r) check(kavrodb::value::valid_utf8(r.error().text()));
}

void node_record(std::string_view bytes) {
  auto full = NodeRecord::decode(bytes);
  auto labels = NodeRecord::decode_labels_field(bytes);
  auto props = record::decode_props_field(bytes);
  check_text(full);
  check_text(labels);
  check_text(props);
  if (!full) return;
  check(labels && *labels == full->labels);
  check(props && *props == full->props);
  auto encoded = full->encode();
  if (!encoded) return;
  auto again = NodeRecord::decode(*encoded);
  check(again && *again == *full);
}

void edge_record(std::string_view bytes) {
  auto full = EdgeRecord::decode(bytes);
  auto header = EdgeRecord::decode_header(bytes);
  check_text(full);
  check_text(header);
  check(full.has_value() == header.has_value());
  if (!full) return;
  std::string blob = "reused";
  header->props(blob);
  check(header->src == full->src && header->dst == full->dst && header->edge_type == full->edge_type &&
        blob == full->props);
  auto encoded = full->encode();
  if (!encoded) return;
  auto again = EdgeRecord::decode(*encoded);
  check(again && *again == *full);
}

void property_blob(std::string_view bytes) {
  // Compared as bytes: a stored NaN is unequal to itself as a value.
  auto v = props::decode(bytes);
  check_text(v);
  if (!v) return;
  auto encoded = props::encode_storable(*v);
  check(encoded.has_value());
  auto again = props::decode(*encoded);
  check(again.has_value());
  auto reencoded = props::encode_storable(*again);
  check(reencoded && *reencoded == *encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: node_record(bytes); break;
    case 1: edge_record(bytes); break;
    default: property_blob(bytes); break;
  }
  return 0;
}
