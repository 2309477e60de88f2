/*
 * Turns node and edge records into MessagePack arrays and back, and packs adjacency entries into
 * fixed little-endian bytes. Node decoding and edge header decoding first try FastRecordReader;
 * when it gives up, decode_record starts again from the first byte, led by a Shape that lists the
 * fields in stored order. The other decoders go straight to decode_record. An edge header keeps
 * its props field as a view into the input, and unpack_props_field expands it later without bounds
 * checks, relying on the check made while decoding.
 */
#include "store/records.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "store/msgpack_io.h"

namespace kavrodb::store {
namespace {

using msgpack::Item;

enum class Field { Labels, Props, Src, Dst, EdgeType };

// The order of `fields` is the element order of the array form and also the numbering for integer
// map keys, so it must match the order in which the encoders write.
struct Shape {
  const char* struct_name;  // "NodeRecord" / "EdgeRecord"
  std::array<Field, 4> fields;
  // Loops must stop here: kNode fills two of the four slots, and the other two are
  // zero-initialised to Field::Labels.
  std::size_t count;
};
constexpr Shape kNode{"NodeRecord", {Field::Labels, Field::Props}, 2};
constexpr Shape kEdge{"EdgeRecord", {Field::Src, Field::Dst, Field::EdgeType, Field::Props}, 4};

// These strings are matched against the map keys of stored records as well as used in error texts,
// so changing one changes which input is accepted.
const char* field_name(Field f) {
  switch (f) {
    case Field::Labels: return "labels";
    case Field::Props: return "props";
    case Field::Src: return "src";
    case Field::Dst: return "dst";
    case Field::EdgeType: return "edge_type";
  }
  return "";
}

GraphError invalid_type(const Item& it, std::string_view expected) {
  return GraphError::decode("invalid type: " + it.describe() + ", expected " + std::string(expected));
}

// An unsigned integer of at most `max`; `name` is "u8", "u32" or "u64".
std::expected<std::uint64_t, GraphError> read_uint(msgpack::Reader& r, std::uint64_t max,
                                                   std::string_view name) {
  auto it = r.next();
  if (!it) return std::unexpected(it.error());
  if (it->kind == Item::Kind::UInt) {
    // The limit is checked here so that callers can narrow the result without loss: 300 read as
    // "u8" fails with "invalid value: integer `300`, expected u8".
    if (it->u <= max) return it->u;
    return std::unexpected(GraphError::decode("invalid value: integer `" + std::to_string(it->u) +
                                              "`, expected " + std::string(name)));
  }
  if (it->kind == Item::Kind::NegInt)
    return std::unexpected(GraphError::decode("invalid value: integer `" + std::to_string(it->i) +
                                              "`, expected " + std::string(name)));
  return std::unexpected(invalid_type(*it, name));
}

// A sequence of unsigned integers below `max` (array form) or a bin value
// whose bytes are the elements.
template <class Out>
std::expected<void, GraphError> read_seq(msgpack::Reader& r, std::uint64_t max, std::string_view name,
                                         Out&& push) {
  auto it = r.next();
  if (!it) return std::unexpected(it.error());
  if (it->kind == Item::Kind::Bin) {
    // No check against `max` is needed, as a byte is at most 255 and the limits passed in are 0xff
    // and 0xffffffff. A labels field stored as the bin bytes 01 02 therefore reads as labels 1 and
    // 2.
    for (unsigned char c : it->bytes) push(c);
    return {};
  }
  if (it->kind != Item::Kind::Array) return std::unexpected(invalid_type(*it, "a sequence"));
  // Matched by leave() after the last element. A failing element returns without it, because
  // decode_record gives up on the reader at the first error.
  if (auto e = r.enter(); !e) return e;
  for (std::uint32_t k = 0; k < it->len; ++k) {
    auto v = read_uint(r, max, name);
    if (!v) return std::unexpected(v.error());
    push(*v);
  }
  r.leave();
  return {};
}

// Holds both kinds of record so that read_field can serve either shape; the caller takes the
// member that fits the shape it asked for.
struct Decoded {
  NodeRecord node;
  EdgeRecord edge;
  // Where the props field stood, as the reader's remaining byte counts
  // before and after it.
  std::size_t props_remaining_before = 0;
  std::size_t props_remaining_after = 0;
};

std::expected<void, GraphError> read_field(msgpack::Reader& r, Field f, Decoded& out) {
  switch (f) {
    case Field::Labels:
      out.node.labels.clear();
      return read_seq(r, 0xffffffffULL, "u32",
                      [&](std::uint64_t v) { out.node.labels.push_back(LabelId(v)); });
    case Field::Props: {
      std::string props;
      // Both counts must be taken right around read_seq: their difference is the stored length of
      // the field, marker included, which decode_header needs to cut it out of the input.
      out.props_remaining_before = r.remaining();
      auto res = read_seq(r, 0xff, "u8", [&](std::uint64_t v) { props.push_back(char(v)); });
      out.props_remaining_after = r.remaining();
      // The shape is not known here, so the blob goes to both records: copied first, then moved,
      // since the move empties `props`.
      out.node.props = props;
      out.edge.props = std::move(props);
      return res;
    }
    case Field::Src:
    case Field::Dst: {
      auto v = read_uint(r, ~0ULL, "u64");
      if (!v) return std::unexpected(v.error());
      (f == Field::Src ? out.edge.src : out.edge.dst) = *v;
      return {};
    }
    case Field::EdgeType: {
      // The 32-bit limit makes the narrowing to RelTypeId below keep the value.
      auto v = read_uint(r, 0xffffffffULL, "u32");
      if (!v) return std::unexpected(v.error());
      out.edge.edge_type = RelTypeId(*v);
      return {};
    }
  }
  return {};
}

// Declared ahead because decode_record and decode_bin_as_array call each other.
std::expected<Decoded, GraphError> decode_record(std::string_view bytes, const Shape& shape);

// A bin value in place of a record reads as an array of its bytes.
std::expected<Decoded, GraphError> decode_bin_as_array(std::string_view bin, const Shape& shape) {
  // May die on return, since Decoded owns its strings and holds counts instead of views. The
  // recursion is one level deep, because byte_array writes an array and not a bin. The outcome is
  // an error for both shapes: the elements are integers, while labels and props need sequences.
  // What this step provides is the matching error text.
  std::string synthetic;
  msgpack::Writer w(synthetic);
  w.byte_array(bin);
  return decode_record(synthetic, shape);
}

std::expected<Decoded, GraphError> decode_record(std::string_view bytes, const Shape& shape) {
  msgpack::Reader r(bytes);
  auto top = r.next();
  if (!top) return std::unexpected(top.error());
  Decoded out;
  if (top->kind == Item::Kind::Bin) return decode_bin_as_array(top->bytes, shape);
  if (top->kind == Item::Kind::Array) {
    if (auto e = r.enter(); !e) return std::unexpected(e.error());
    const std::size_t n = top->len;
    // Fields that are present are read before the length is judged, so a bad field is reported
    // ahead of a wrong count. An edge array of three good elements gets through the loop and then
    // fails with "invalid length 3, expected struct EdgeRecord with 4 elements".
    for (std::size_t k = 0; k < std::min(n, shape.count); ++k)
      if (auto f = read_field(r, shape.fields[k], out); !f) return std::unexpected(f.error());
    if (n < shape.count)
      return std::unexpected(GraphError::decode("invalid length " + std::to_string(n) + ", expected struct " +
                                                shape.struct_name + " with " + std::to_string(shape.count) +
                                                " elements"));
    if (n > shape.count)
      return std::unexpected(
          GraphError::decode("array had incorrect length, expected " + std::to_string(shape.count)));
    return out;
  }
  if (top->kind == Item::Kind::Map) {
    if (auto e = r.enter(); !e) return std::unexpected(e.error());
    // Indexed by position in shape.fields, and sized like that array.
    bool seen[4] = {false, false, false, false};
    for (std::uint32_t k = 0; k < top->len; ++k) {
      auto key = r.next_unchecked();  // a string key is only compared as bytes
      if (!key) return std::unexpected(key.error());
      std::optional<std::size_t> slot;
      if (key->kind == Item::Kind::Str || key->kind == Item::Kind::Bin) {
        for (std::size_t i = 0; i < shape.count; ++i)
          if (key->bytes == field_name(shape.fields[i])) slot = i;
      } else if (key->kind == Item::Kind::UInt) {
        // An integer key names a field by position: in an edge map 2 means edge_type. A number
        // past the last field, such as 7, leaves `slot` empty and is skipped like an unknown name.
        if (key->u < shape.count) slot = key->u;
      } else {
        return std::unexpected(invalid_type(*key, "field identifier"));
      }
      if (!slot) {
        // The value of an unknown key has to be consumed whole, nested content included, or the
        // next pass would take part of it for a key.
        auto v = r.next_unchecked();
        if (!v) return std::unexpected(v.error());
        if (auto s = r.skip_rest(*v); !s) return std::unexpected(s.error());
        continue;
      }
      // Tested on the slot and not on the key, so "src" and 0 in one edge map count as duplicates.
      // It comes before the value is read, so a repeated field is never stored over the first.
      if (seen[*slot])
        return std::unexpected(
            GraphError::decode(std::string("duplicate field `") + field_name(shape.fields[*slot]) + "`"));
      seen[*slot] = true;
      if (auto f = read_field(r, shape.fields[*slot], out); !f) return std::unexpected(f.error());
    }
    // Reports the first gap in shape order, whatever the order of the keys: an edge map holding
    // just props fails on `src`.
    for (std::size_t i = 0; i < shape.count; ++i)
      if (!seen[i])
        return std::unexpected(
            GraphError::decode(std::string("missing field `") + field_name(shape.fields[i]) + "`"));
    return out;
  }
  return std::unexpected(invalid_type(*top, std::string("struct ") + shape.struct_name));
}

// The property blob of a props field already checked (an array of byte
// values or a bin value), into `blob`.
void unpack_props_field(std::string_view field, std::string& blob) {
  blob.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(field.data());
  // Reads `n` big-endian bytes and moves `p` past them: 01 2c with n = 2 gives 300. Nothing
  // compares `p` with the end of the field, so an unchecked field must not get here.
  const auto be = [&p](int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | *p++;
    return v;
  };
  const unsigned char marker = *p++;
  if (marker >= 0xc4 && marker <= 0xc6) {  // bin 8, 16, 32
    // The marker gives the width of the length: 0xc5 is one above 0xc4, so 1 << 1 = 2 bytes are
    // read.
    const std::uint64_t n = be(1 << (marker - 0xc4));
    blob.assign(reinterpret_cast<const char*>(p), n);
    return;
  }
  // A short array keeps its count in the low four bits of the marker, so 0x93 means 3 elements;
  // 0xdc is followed by a two-byte count and the remaining form by four.
  const std::uint64_t count = (marker & 0xf0) == 0x90 ? marker & 0x0f : be(marker == 0xdc ? 2 : 4);
  blob.resize(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    // Masking with 3 folds the signed markers onto the unsigned widths. For cc c8 the shift is 0,
    // one byte is read and the value is 200; for d1 00 c8 it is 5 & 3 = 1, two bytes are read and
    // the value is again 200.
    const unsigned char c = *p++;
    // A positive fixint, or an unsigned (0xcc-0xcf) or signed (0xd0-0xd3)
    // integer of 1, 2, 4 or 8 bytes, checked to lie in 0..255: the last
    // payload byte is the value.
    blob[k] = char(c < 0x80 ? c : be(1 << ((c - 0xcc) & 3)));
  }
}

// The fast path of the record decoders for the form the encoder writes: an
// array of two (labels, props) or four (src, dst, type, props), unsigned
// integers for ids, the labels as an array of them and the props field as an
// array of positive fixints and 0xcc bytes. Anything else (map form, bin
// props, bad or truncated input) gives nullopt and goes to the general
// decoder, which accepts or rejects it with the exact texts.
class FastRecordReader {
 public:
  // Borrows `bytes`. The helpers move p_ even on some failures, so after a nullopt the reader is
  // spent, and callers go back to the original bytes.
  explicit FastRecordReader(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}

  std::optional<EdgeHeader> edge() {
    if (p_ == end_ || *p_ != 0x94) return std::nullopt;
    ++p_;
    EdgeHeader h;
    std::uint64_t type = 0;
    // The order of the calls is the stored order, as each one advances p_; || stops at the first
    // failure.
    if (!uint(~0ULL, h.src) || !uint(~0ULL, h.dst) || !uint(0xffffffffULL, type)) return std::nullopt;
    h.edge_type = RelTypeId(type);
    auto field = props_field();
    if (!field) return std::nullopt;
    h.props_field = *field;
    return h;
  }

  std::optional<NodeRecord> node() {
    if (p_ == end_ || *p_ != 0x92) return std::nullopt;
    ++p_;
    NodeRecord rec;
    std::uint64_t count = 0;
    // A label takes at least one byte, so a count above the bytes left cannot be met. Testing this
    // before reserve keeps a short input with a huge count from causing a huge allocation.
    if (!array_length(count) || count > static_cast<std::uint64_t>(end_ - p_)) return std::nullopt;
    rec.labels.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
      std::uint64_t label = 0;
      if (!uint(0xffffffffULL, label)) return std::nullopt;
      rec.labels.push_back(LabelId(label));
    }
    auto field = props_field();
    if (!field) return std::nullopt;
    unpack_props_field(*field, rec.props);
    return rec;
  }

 private:
  bool array_length(std::uint64_t& count) {
    if (p_ == end_) return false;
    const unsigned char marker = *p_++;
    if ((marker & 0xf0) == 0x90) {
      count = marker & 0x0f;
      return true;
    }
    if (marker == 0xdc) return be(2, count);
    if (marker == 0xdd) return be(4, count);
    return false;
  }
  // The props field as stored, checked to be an array of byte values.
  std::optional<std::string_view> props_field() {
    // Kept from before the marker, because unpack_props_field starts by reading it.
    const unsigned char* field = p_;
    std::uint64_t count = 0;
    if (!array_length(count)) return std::nullopt;
    // The count needs no test of its own, since the loop allocates nothing and stops at the end of
    // the input.
    for (std::uint64_t k = 0; k < count; ++k) {
      if (p_ == end_) return std::nullopt;
      if (*p_ < 0x80) {
        ++p_;
      } else if (*p_ == 0xcc && end_ - p_ >= 2) {
        p_ += 2;
      } else {
        return std::nullopt;
      }
    }
    // Spans the marker to the last element: the values 5 and 200 are stored as 92 05 cc c8, a view
    // of four bytes.
    return std::string_view(reinterpret_cast<const char*>(field), static_cast<std::size_t>(p_ - field));
  }
  bool be(int n, std::uint64_t& out) {
    // Compared before any load, so a truncated number fails with p_ still at its payload.
    if (end_ - p_ < n) return false;
    switch (n) {
      case 1: out = *p_; break;
      case 2: out = load_be<std::uint16_t>(p_); break;
      case 4: out = load_be<std::uint32_t>(p_); break;
      case 8: out = load_be<std::uint64_t>(p_); break;
      default:
        out = 0;
        for (int i = 0; i < n; ++i) out = (out << 8) | p_[i];
    }
    p_ += n;
    return true;
  }
  template <typename U>
  static std::uint64_t load_be(const unsigned char* p) {
    U v;
    // Copied through memcpy because `p` may have any alignment; the swap then turns the stored
    // big-endian order into the native one on little-endian machines.
    std::memcpy(&v, p, sizeof(U));
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
  }
  bool uint(std::uint64_t max, std::uint64_t& out) {
    if (p_ == end_) return false;
    const unsigned char marker = *p_++;
    // `max` is not consulted for these values, as the limits passed in are far above 127.
    if (marker < 0x80) {
      out = marker;
      return true;
    }
    if (marker < 0xcc || marker > 0xcf) return false;
    return be(1 << (marker - 0xcc), out) && out <= max;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

std::string record::encode_node(std::span<const LabelId> labels, std::string_view props) {
  std::string out;
  // A size hint: a props byte from 0x80 up takes two bytes, its 0xcc marker and itself. Larger
  // label ids merely make the string grow.
  out.reserve(4 + labels.size() * 2 + props.size() * 2);
  msgpack::Writer w(out);
  w.array_header(2);
  w.array_header(labels.size());
  for (LabelId l : labels) w.uint(l);
  w.byte_array(props);
  return out;
}

std::expected<std::string, GraphError> NodeRecord::encode() const {
  return record::encode_node(labels, props);
}

std::expected<NodeRecord, GraphError> NodeRecord::decode(std::string_view bytes) {
  if (auto fast = FastRecordReader(bytes).node()) return std::move(*fast);
  auto d = decode_record(bytes, kNode);
  if (!d) return std::unexpected(d.error());
  return std::move(d->node);
}

std::expected<std::vector<LabelId>, GraphError> NodeRecord::decode_labels_field(std::string_view bytes) {
  // The whole record is decoded, so a bad props field fails this call even when the labels are
  // good.
  auto d = decode_record(bytes, kNode);
  if (!d) return std::unexpected(d.error());
  return std::move(d->node.labels);
}

std::expected<std::string, GraphError> record::decode_props_field(std::string_view bytes) {
  auto d = decode_record(bytes, kNode);
  if (!d) return std::unexpected(d.error());
  return std::move(d->node.props);
}

std::expected<std::string, GraphError> EdgeRecord::encode() const {
  std::string out;
  out.reserve(24 + props.size() * 2);
  msgpack::Writer w(out);
  // The writes below follow the field order of kEdge; both decoding paths depend on it.
  w.array_header(4);
  w.uint(src);
  w.uint(dst);
  w.uint(edge_type);
  w.byte_array(props);
  return out;
}

std::expected<EdgeRecord, GraphError> EdgeRecord::decode(std::string_view bytes) {
  auto d = decode_record(bytes, kEdge);
  if (!d) return std::unexpected(d.error());
  return std::move(d->edge);
}

std::expected<EdgeHeader, GraphError> EdgeRecord::decode_header(std::string_view bytes) {
  if (auto fast = FastRecordReader(bytes).edge()) return *fast;
  auto d = decode_record(bytes, kEdge);
  if (!d) return std::unexpected(d.error());
  // A decoded edge always came from the array or map form of `bytes` itself
  // (a bin value in place of the record never holds a props sequence).
  EdgeHeader h{d->edge.src, d->edge.dst, d->edge.edge_type, {}};
  // Counting from the end turns remainders into a position. With 20 bytes, 12 left before the
  // field and 2 after it, the view starts at 8 and is 10 long. Anything following the field is in
  // both counts and cancels out.
  h.props_field = bytes.substr(bytes.size() - d->props_remaining_before,
                               d->props_remaining_before - d->props_remaining_after);
  return h;
}

// Works only while the bytes given to decode_header are alive, because props_field points into
// them.
void EdgeHeader::props(std::string& blob) const { unpack_props_field(props_field, blob); }

void AdjEntry::write(char* out) const {
  // Lowest byte first, the inverse of from_bytes: type 0x01020304 is stored as 04 03 02 01. `out`
  // must have room for kSize bytes, with the ids at offsets 4 and 12.
  for (int i = 0; i < 4; ++i) out[i] = char(rel_type >> (8 * i));
  for (int i = 0; i < 8; ++i) out[4 + i] = char(neighbour >> (8 * i));
  for (int i = 0; i < 8; ++i) out[12 + i] = char(edge >> (8 * i));
}

std::string AdjEntry::bytes() const {
  std::string b(kSize, '\0');
  write(b.data());
  return b;
}

}  // namespace kavrodb::store
