/*
 * Decodes MessagePack input one item at a time and words the errors for input it refuses. A read
 * consumes one marker byte and whatever length or payload follows it; an array or map yields only
 * its element count, and its elements come from the reads after it. All reads share one position
 * that only moves forward, so a container's elements must be read or skipped before what follows
 * the container is reached. Payloads are views into the input, not copies, so the input must
 * outlive the items.
 */
#include "store/msgpack_io.h"

#include <cmath>

#include "value/float_text.h"
#include "value/utf8.h"

namespace kavrodb::store::msgpack {
namespace {

const char* kMarkerEof = "IO error while reading marker: failed to fill whole buffer";
const char* kDataEof = "IO error while reading data: failed to fill whole buffer";

// The decoder's text for a string that is not UTF-8.
GraphError invalid_utf8(const value::Utf8Fault& fault) {
  const std::string at = " from index " + std::to_string(fault.valid_up_to);
  // An error length of 0 means the text ended inside a sequence; otherwise it is the number of bad
  // bytes, as in "invalid utf-8 sequence of 1 bytes from index 3".
  const std::string what = fault.error_len == 0
                               ? "incomplete utf-8 byte sequence"
                               : "invalid utf-8 sequence of " + std::to_string(fault.error_len) + " bytes";
  return GraphError::decode("string found to be invalid utf8: " + what + at);
}

std::string float_text(double f) {
  // NaN and the infinities are spelled out here, so the formatter below only gets finite values.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  std::string s;
  value::append_float_compact(f, s);
  return s;
}

}  // namespace

std::string Item::describe() const {
  switch (kind) {
    case Kind::Nil: return "unit value";
    case Kind::Bool: return std::string("boolean `") + (b ? "true" : "false") + "`";
    case Kind::UInt: return "integer `" + std::to_string(u) + "`";
    case Kind::NegInt: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + float_text(f) + "`";
    case Kind::Str: return "string \"" + std::string(bytes) + "\"";
    case Kind::Bin: return "byte array";
    case Kind::Array: return "sequence";
    case Kind::Map: return "map";
    case Kind::Ext: return "newtype struct";
  }
  return "value";
}

// The size is compared with what remains, not added to the position, so a huge length cannot wrap
// around. On failure the position stays where it was.
std::expected<std::string_view, GraphError> Reader::take(std::size_t n) {
  if (remaining() < n) return std::unexpected(GraphError::decode(kDataEof));
  std::string_view s = data_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::expected<std::uint64_t, GraphError> Reader::take_be(int bytes) {
  auto s = take(bytes);
  if (!s) return std::unexpected(s.error());
  std::uint64_t v = 0;
  // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended into the higher
  // bits. Bytes 0x01 0x02 give 0x0102 = 258.
  for (unsigned char c : *s) v = (v << 8) | c;
  return v;
}

// The level is given back on failure, so only a successful call needs a matching leave(). From a
// budget of 1024, 1023 nested levels succeed and the next one fails.
std::expected<void, GraphError> Reader::enter() {
  if (--depth_ <= 0) {
    ++depth_;
    return std::unexpected(GraphError::decode("depth limit exceeded"));
  }
  return {};
}

std::expected<std::string_view, GraphError> Reader::take_text(std::size_t n, bool check) {
  auto s = take(n);
  if (!s || !check) return s;
  if (const auto fault = value::utf8_fault(*s)) return std::unexpected(invalid_utf8(*fault));
  return s;
}

std::expected<Item, GraphError> Reader::read(bool check_text) {
  if (remaining() == 0) return std::unexpected(GraphError::decode(kMarkerEof));
  const std::uint8_t m = static_cast<std::uint8_t>(data_[pos_++]);
  Item it;
  auto sized = [&](Item::Kind k, int len_bytes) -> std::expected<Item, GraphError> {
    auto n = take_be(len_bytes);
    if (!n) return std::unexpected(n.error());
    it.kind = k;
    if (k == Item::Kind::Array || k == Item::Kind::Map) {
      // The count is taken as declared, without a check that the input holds that many elements; a
      // shortfall shows up when they are read.
      it.len = static_cast<std::uint32_t>(*n);
      return it;
    }
    auto b = k == Item::Kind::Str ? take_text(*n, check_text) : take(*n);
    if (!b) return std::unexpected(b.error());
    it.bytes = *b;
    return it;
  };
  auto ext = [&](std::size_t n) -> std::expected<Item, GraphError> {
    auto b = take(n + 1);  // type byte + payload
    if (!b) return std::unexpected(b.error());
    it.kind = Item::Kind::Ext;
    // The type byte is consumed but left out of the payload, so the item does not tell which
    // extension type it was.
    it.bytes = b->substr(1);
    return it;
  };
  if (m <= 0x7f) {
    it.kind = Item::Kind::UInt;
    it.u = m;
    return it;
  }
  if (m >= 0xe0) {
    it.kind = Item::Kind::NegInt;
    // The marker is the value itself in two's complement: 0xff is -1 and 0xe0 is -32.
    it.i = static_cast<std::int8_t>(m);
    return it;
  }
  if (m >= 0x80 && m <= 0x8f) {
    it.kind = Item::Kind::Map;
    it.len = m & 0x0f;
    return it;
  }
  if (m >= 0x90 && m <= 0x9f) {
    it.kind = Item::Kind::Array;
    it.len = m & 0x0f;
    return it;
  }
  if (m >= 0xa0 && m <= 0xbf) {
    auto b = take_text(m & 0x1f, check_text);
    if (!b) return std::unexpected(b.error());
    it.kind = Item::Kind::Str;
    it.bytes = *b;
    return it;
  }
  switch (m) {
    case 0xc0: it.kind = Item::Kind::Nil; return it;
    case 0xc1: return std::unexpected(GraphError::decode("wrong msgpack marker Reserved"));
    case 0xc2: case 0xc3: it.kind = Item::Kind::Bool; it.b = m == 0xc3; return it;
    case 0xc4: return sized(Item::Kind::Bin, 1);
    case 0xc5: return sized(Item::Kind::Bin, 2);
    case 0xc6: return sized(Item::Kind::Bin, 4);
    case 0xc7: { auto n = take_be(1); if (!n) return std::unexpected(n.error()); return ext(*n); }
    case 0xc8: { auto n = take_be(2); if (!n) return std::unexpected(n.error()); return ext(*n); }
    case 0xc9: { auto n = take_be(4); if (!n) return std::unexpected(n.error()); return ext(*n); }
    case 0xca: {
      auto v = take_be(4);
      if (!v) return std::unexpected(v.error());
      std::uint32_t bits = static_cast<std::uint32_t>(*v);
      float f;
      std::memcpy(&f, &bits, 4);
      it.kind = Item::Kind::Float;
      it.f = f;
      return it;
    }
    case 0xcb: {
      auto v = take_be(8);
      if (!v) return std::unexpected(v.error());
      std::uint64_t bits = *v;
      std::memcpy(&it.f, &bits, 8);
      it.kind = Item::Kind::Float;
      return it;
    }
    case 0xcc: case 0xcd: case 0xce: case 0xcf: {
      // The marker's distance from 0xcc gives the width: 1, 2, 4 or 8 bytes.
      auto v = take_be(1 << (m - 0xcc));
      if (!v) return std::unexpected(v.error());
      it.kind = Item::Kind::UInt;
      it.u = *v;
      return it;
    }
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
      const int n = 1 << (m - 0xd0);
      auto v = take_be(n);
      if (!v) return std::unexpected(v.error());
      std::int64_t x;
      if (n == 8) {
        x = static_cast<std::int64_t>(*v);
      } else {  // sign-extend
        const int shift = 64 - 8 * n;
        // Moves the value's sign bit up to bit 63, then shifts back arithmetically. For one byte
        // 0xfe the shift is 56 and the result is -2.
        x = static_cast<std::int64_t>(*v << shift) >> shift;
      }
      // A signed encoding of a non-negative number becomes UInt, so callers see one kind per value
      // whatever the encoding, and NegInt is always below zero.
      if (x >= 0) {
        it.kind = Item::Kind::UInt;
        it.u = static_cast<std::uint64_t>(x);
      } else {
        it.kind = Item::Kind::NegInt;
        it.i = x;
      }
      return it;
    }
    case 0xd4: return ext(1);
    case 0xd5: return ext(2);
    case 0xd6: return ext(4);
    case 0xd7: return ext(8);
    case 0xd8: return ext(16);
    case 0xd9: return sized(Item::Kind::Str, 1);
    case 0xda: return sized(Item::Kind::Str, 2);
    case 0xdb: return sized(Item::Kind::Str, 4);
    case 0xdc: return sized(Item::Kind::Array, 2);
    case 0xdd: return sized(Item::Kind::Array, 4);
    case 0xde: return sized(Item::Kind::Map, 2);
    case 0xdf: return sized(Item::Kind::Map, 4);
    default: break;
  }
  return std::unexpected(GraphError::decode("wrong msgpack marker Reserved"));
}

std::expected<void, GraphError> Reader::skip_rest(const Item& item) {
  if (item.kind != Item::Kind::Array && item.kind != Item::Kind::Map) return {};
  if (auto e = enter(); !e) return e;
  // A map holds a key and a value per entry. Widening before doubling keeps a count of 0x80000000
  // from wrapping to 0 in 32 bits.
  const std::uint64_t n = item.kind == Item::Kind::Map ? std::uint64_t(item.len) * 2 : item.len;
  for (std::uint64_t k = 0; k < n; ++k) {
    // Nested containers recurse, and the level taken by enter() bounds how deep that goes. A
    // scalar child is already fully consumed by this read, so its skip_rest returns at once.
    auto child = next_unchecked();
    if (!child) return std::unexpected(child.error());
    if (auto s = skip_rest(*child); !s) return s;
  }
  leave();
  return {};
}

}  // namespace kavrodb::store::msgpack
