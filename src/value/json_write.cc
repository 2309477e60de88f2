/*
 * Turns a JsonValue into compact JSON text by walking it with an explicit stack of frames, so deep
 * nesting costs heap and not call stack. open_value writes a scalar or an empty container whole;
 * for a non-empty one it writes the opening bracket and pushes a frame. The loop in write_json
 * then adds commas, keys and the closing bracket. All text is appended to the caller's string,
 * whose earlier content stays.
 */
#include "value/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "value/float_text.h"

namespace kavrodb::value {

namespace {

// 0: written as is; otherwise the letter after the backslash, or 'u' for \u00xx.
constexpr auto kEscape = [] {
  struct Table {
    char c[256] = {};
  } t;
  // Must come before the short forms, which overwrite the entries of \b, \t, \n, \f and \r.
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c['\b'] = 'b';
  t.c['\t'] = 't';
  t.c['\n'] = 'n';
  t.c['\f'] = 'f';
  t.c['\r'] = 'r';
  t.c['"'] = '"';
  t.c['\\'] = '\\';
  return t;
}();

template <typename Int>
void append_integer(Int v, std::string& out) {
  // The longest 64-bit integers take 20 characters (-9223372036854775808, 18446744073709551615),
  // so to_chars always has room and its error code needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_number(const JsonValue& v, JsonFloats floats, std::string& out) {
  switch (v.number_kind()) {
    case JsonValue::NumberKind::Unsigned: append_integer(v.as_u64(), out); break;
    case JsonValue::NumberKind::Signed: append_integer(v.as_i64(), out); break;
    case JsonValue::NumberKind::Float:  // always finite
      switch (floats) {
        case JsonFloats::Json: append_json_float(v.as_float(), out); break;
        case JsonFloats::Cypher: append_float_cypher(v.as_float(), out); break;
        case JsonFloats::Compact: append_float_compact(v.as_float(), out); break;
      }
      break;
  }
}

// A list or map being written: its value and the index of the next child.
struct Frame {
  // Points into the value given to write_json, which must stay unchanged during the walk.
  const JsonValue* container;
  std::size_t next;
};

// Writes a scalar completely, or the opening bracket of a non-empty container
// (pushed for its children) or the whole text of an empty one.
void open_value(const JsonValue& v, JsonFloats floats, std::vector<Frame>& stack, std::string& out) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::Number: append_number(v, floats, out); break;
    case JsonValue::Kind::String: append_json_string(v.as_string(), out); break;
    case JsonValue::Kind::List:
      if (v.as_list().empty()) {
        out += "[]";
      } else {
        out += '[';
        stack.push_back({&v, 0});
      }
      break;
    case JsonValue::Kind::Map:
      if (v.as_map().empty()) {
        out += "{}";
      } else {
        out += '{';
        stack.push_back({&v, 0});
      }
      break;
  }
}

}  // namespace

void append_json_string(std::string_view s, std::string& out) {
  out += '"';
  const char* run = s.data();
  const char* end = s.data() + s.size();
  // Bytes that need no escape gather in a run that is appended in one piece at the next escape or
  // at the end.
  for (const char* p = run; p != end; ++p) {
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    const char esc = kEscape.c[static_cast<unsigned char>(*p)];
    if (esc == 0) continue;
    out.append(run, p);
    out += '\\';
    out += esc;
    if (esc == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p);
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void append_json_float(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  append_float_digits(shortest_digits(v), false, out);
}

void write_json(const JsonValue& v, std::string& out, JsonFloats floats) {
  std::vector<Frame> stack;
  open_value(v, floats, stack, out);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const JsonValue& c = *top.container;
    const std::size_t size = c.is_list() ? c.as_list().size() : c.as_map().size();
    if (top.next == size) {
      out += c.is_list() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;  // `top` may dangle once a child is pushed
    if (i > 0) out += ',';
    if (c.is_list()) {
      // Pushing may move the frames, but c refers to the value itself and stays valid.
      open_value(c.as_list()[i], floats, stack, out);
    } else {
      const JsonMap::Entry& e = c.as_map().entries()[i];
      append_json_string(e.first, out);
      out += ':';
      open_value(e.second, floats, stack, out);
    }
  }
}

std::string to_json(const JsonValue& v, JsonFloats floats) {
  std::string out;
  write_json(v, out, floats);
  return out;
}

}  // namespace kavrodb::value
