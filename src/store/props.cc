/*
 * Turns a JsonValue into MessagePack bytes and back. Encoding walks the value with an explicit
 * stack and reports the depth it met; the storable variants compare that depth with kMaxNesting
 * once the bytes are written. MapEncoder collects encoded entries and puts the map header in front
 * only when taken, since the entry count is not known earlier. Decoding recurses instead, one
 * level per array or map, and relies on the reader's enter and leave to bound the nesting.
 */
#include "store/props.h"

#include <algorithm>
#include <vector>

#include "store/msgpack_io.h"

namespace kavrodb::store::props {
namespace {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;
using msgpack::Item;

void write_scalar(msgpack::Writer& w, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: w.nil(); break;
    case JsonValue::Kind::Bool: w.boolean(v.as_bool()); break;
    case JsonValue::Kind::Number:
      switch (v.number_kind()) {
        case JsonValue::NumberKind::Unsigned: w.uint(v.as_u64()); break;
        case JsonValue::NumberKind::Signed:
          // A non-negative signed number takes the unsigned form, so 5 gives the same bytes
          // whether held signed or unsigned, and decodes as unsigned.
          if (v.as_i64() >= 0) w.uint(static_cast<std::uint64_t>(v.as_i64()));
          else w.negint(v.as_i64());
          break;
        case JsonValue::NumberKind::Float: w.f64(v.as_float()); break;
      }
      break;
    case JsonValue::Kind::String: w.str(v.as_string()); break;
    default: break;
  }
}

// Depth-first encoding with an explicit stack; returns the deepest nesting of
// arrays and maps met (the outermost counting one).
std::size_t encode_into(const JsonValue& root, std::string& out) {
  msgpack::Writer w(out);
  struct Frame {
    const JsonValue* v;
    std::size_t next = 0;
  };
  // Frames point into the value being encoded, so it must not change or move during the walk.
  std::vector<Frame> stack;
  std::size_t max_depth = 0;
  // Writes a scalar whole, but for a list or map only the header; the loop below writes the
  // children. A scalar root thus gives depth 0, [] gives 1 and [[1]] gives 2.
  auto open = [&](const JsonValue& v) {
    if (v.is_list()) {
      w.array_header(v.as_list().size());
    } else if (v.is_map()) {
      w.map_header(v.as_map().size());
    } else {
      write_scalar(w, v);
      return;
    }
    stack.push_back({&v});
    max_depth = std::max(max_depth, stack.size());
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.v->is_list()) {
      const JsonList& l = f.v->as_list();
      if (f.next == l.size()) {
        stack.pop_back();
        continue;
      }
      // The index must advance before the call: open may grow the stack and leave f dangling, so f
      // is not touched afterwards.
      open(l[f.next++]);
    } else {
      const JsonMap& m = f.v->as_map();
      if (f.next == m.size()) {
        stack.pop_back();
        continue;
      }
      const auto& e = m.entries()[f.next++];
      w.str(e.first);
      open(e.second);
    }
  }
  return max_depth;
}

std::expected<JsonValue, GraphError> decode_value(msgpack::Reader& r, const Item& it);

std::expected<JsonValue, GraphError> decode_next(msgpack::Reader& r) {
  auto it = r.next();
  if (!it) return std::unexpected(it.error());
  return decode_value(r, *it);
}

std::expected<JsonValue, GraphError> decode_value(msgpack::Reader& r, const Item& it) {
  switch (it.kind) {
    case Item::Kind::Nil: return JsonValue::null();
    case Item::Kind::Bool: return JsonValue::boolean(it.b);
    case Item::Kind::UInt: return JsonValue::from_u64(it.u);
    case Item::Kind::NegInt: return JsonValue::from_i64(it.i);
    case Item::Kind::Float: return JsonValue::from_double(it.f);
    case Item::Kind::Str: return JsonValue::string(std::string(it.bytes));  // checked by the reader
    case Item::Kind::Bin:
    case Item::Kind::Ext:
      return std::unexpected(
          GraphError::decode("invalid type: " + it.describe() + ", expected any valid JSON value"));
    case Item::Kind::Array: {
      if (auto e = r.enter(); !e) return std::unexpected(e.error());
      JsonList list;
      // An element takes at least one byte, so capping by the bytes left keeps a false length in a
      // short blob from reserving huge memory.
      list.reserve(std::min<std::size_t>(it.len, r.remaining()));
      for (std::uint32_t k = 0; k < it.len; ++k) {
        auto v = decode_next(r);
        if (!v) return v;
        list.push_back(std::move(*v));
      }
      r.leave();
      return JsonValue::list(std::move(list));
    }
    case Item::Kind::Map: {
      if (auto e = r.enter(); !e) return std::unexpected(e.error());
      std::vector<JsonMap::Entry> entries;
      // Halved because an entry needs at least two bytes, one for the key and one for the value.
      entries.reserve(std::min<std::size_t>(it.len, r.remaining() / 2));
      bool sorted = true;
      for (std::uint32_t k = 0; k < it.len; ++k) {
        auto key = r.next();
        if (!key) return std::unexpected(key.error());
        if (key->kind != Item::Kind::Str)
          return std::unexpected(
              GraphError::decode("invalid type: " + key->describe() + ", expected a string"));
        auto v = decode_next(r);
        if (!v) return v;
        // The strict comparison also catches equal neighbours, so from_sorted only gets strictly
        // ascending keys. With a, c, b the flag drops at b.
        if (!entries.empty() && !(entries.back().first < key->bytes)) sorted = false;
        entries.emplace_back(std::string(key->bytes), std::move(*v));
      }
      r.leave();
      return JsonValue::map(sorted ? JsonMap::from_sorted(std::move(entries))
                                   : JsonMap::from_entries(std::move(entries)));
    }
  }
  return JsonValue::null();
}

}  // namespace

std::expected<std::string, GraphError> encode(const JsonValue& v) {
  std::string out;
  encode_into(v, out);
  return out;
}

std::expected<std::string, GraphError> encode_storable(const JsonValue& v) {
  std::string out;
  if (encode_into(v, out) > kMaxNesting) return std::unexpected(GraphError::decode("depth limit exceeded"));
  return out;
}

void MapEncoder::add(std::string_view key, const JsonValue& v) {
  msgpack::Writer(body_).str(key);
  // Appends the value's bytes directly after its key and keeps the deepest nesting so far.
  depth_ = std::max(depth_, encode_into(v, body_));
  ++count_;
}

void MapEncoder::add(std::string_view key, std::uint64_t v) {
  msgpack::Writer w(body_);
  w.str(key);
  w.uint(v);
  ++count_;
}

std::expected<std::string, GraphError> MapEncoder::take() {
  // The enclosing map counts as one level: values 1022 deep still fit, 1023 deep are refused.
  const bool too_deep = depth_ + 1 > kMaxNesting;
  std::string out;
  if (!too_deep) {
    // A MessagePack map header takes at most 5 bytes.
    out.reserve(5 + body_.size());
    msgpack::Writer(out).map_header(count_);
    out += body_;
  }
  // Reset happens on the failure path too, so a refused map leaves nothing behind for the next
  // one.
  body_.clear();
  count_ = 0;
  depth_ = 0;
  if (too_deep) return std::unexpected(GraphError::decode("depth limit exceeded"));
  return out;
}

std::expected<JsonValue, GraphError> decode(std::string_view blob) {
  msgpack::Reader r(blob);
  return decode_next(r);
}

}  // namespace kavrodb::store::props
