// Internal MessagePack writer and reader shared by the record and property
// codecs. Not for use outside the store.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "store/graph_error.h"

namespace kavrodb::store::msgpack {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void nil() { out_.push_back(char(0xc0)); }
  void boolean(bool b) { out_.push_back(char(b ? 0xc3 : 0xc2)); }
  void uint(std::uint64_t v) {
    if (v < 128) {
      out_.push_back(char(v));
    } else if (v <= 0xff) {
      out_.push_back(char(0xcc));
      out_.push_back(char(v));
    } else if (v <= 0xffff) {
      out_.push_back(char(0xcd));
      be(v, 2);
    } else if (v <= 0xffffffffULL) {
      out_.push_back(char(0xce));
      be(v, 4);
    } else {
      out_.push_back(char(0xcf));
      be(v, 8);
    }
  }
  // Negative values only.
  void negint(std::int64_t v) {
    if (v >= -32) {
      out_.push_back(char(static_cast<std::uint8_t>(v)));
    } else if (v >= -128) {
      out_.push_back(char(0xd0));
      be(static_cast<std::uint64_t>(v), 1);
    } else if (v >= -32768) {
      out_.push_back(char(0xd1));
      be(static_cast<std::uint64_t>(v), 2);
    } else if (v >= -2147483648LL) {
      out_.push_back(char(0xd2));
      be(static_cast<std::uint64_t>(v), 4);
    } else {
      out_.push_back(char(0xd3));
      be(static_cast<std::uint64_t>(v), 8);
    }
  }
  void f64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    out_.push_back(char(0xcb));
    be(bits, 8);
  }
  void str(std::string_view s) {
    const std::size_t n = s.size();
    if (n < 32) {
      out_.push_back(char(0xa0 + n));
    } else if (n <= 0xff) {
      out_.push_back(char(0xd9));
      be(n, 1);
    } else if (n <= 0xffff) {
      out_.push_back(char(0xda));
      be(n, 2);
    } else {
      out_.push_back(char(0xdb));
      be(n, 4);
    }
    out_.append(s);
  }
  void array_header(std::size_t n) { header(n, 0x90, 0xdc, 0xdd); }
  void map_header(std::size_t n) { header(n, 0x80, 0xde, 0xdf); }
  // A byte string as an array of unsigned integers (the record form).
  void byte_array(std::string_view b) {
    array_header(b.size());
    for (unsigned char c : b) {
      if (c >= 0x80) out_.push_back(char(0xcc));
      out_.push_back(char(c));
    }
  }

 private:
  void header(std::size_t n, int fix, int m16, int m32) {
    if (n < 16) {
      out_.push_back(char(fix + n));
    } else if (n <= 0xffff) {
      out_.push_back(char(m16));
      be(n, 2);
    } else {
      out_.push_back(char(m32));
      be(n, 4);
    }
  }
  void be(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(char(v >> (8 * i)));
  }
  std::string& out_;
};

// One MessagePack item: a scalar with its payload or a container header.
struct Item {
  enum class Kind { Nil, Bool, UInt, NegInt, Float, Str, Bin, Array, Map, Ext };
  Kind kind = Kind::Nil;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view bytes;  // Str, Bin, Ext payload
  std::uint32_t len = 0;   // Array / Map element count

  // serde-style description of the value met, e.g. "integer `5`", "sequence".
  // A string's bytes are part of it: describe only items `Reader::next` gave.
  std::string describe() const;
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Reads the next item (container headers only; elements follow). Fails with
  // the IO texts on truncated input, "wrong msgpack marker Reserved", and
  // "string found to be invalid utf8: " + the position details for a string
  // that is not UTF-8, so every Str item it gives holds text.
  std::expected<Item, GraphError> next() { return read(true); }
  // As `next`, but a string's bytes are taken as they are: for record map
  // keys, which are compared as bytes, and for values being skipped.
  std::expected<Item, GraphError> next_unchecked() { return read(false); }
  // Skips one whole value whose header `item` was just read, honouring depth;
  // nothing in it is examined beyond its structure.
  std::expected<void, GraphError> skip_rest(const Item& item);
  // Takes one nesting level for a container; fails with "depth limit exceeded".
  std::expected<void, GraphError> enter();
  void leave() { ++depth_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::expected<Item, GraphError> read(bool check_text);
  std::expected<std::string_view, GraphError> take(std::size_t n);
  // A string's payload, refused when `check` is set and it is not UTF-8.
  std::expected<std::string_view, GraphError> take_text(std::size_t n, bool check);
  std::expected<std::uint64_t, GraphError> take_be(int bytes);
  std::string_view data_;
  std::size_t pos_ = 0;
  int depth_ = 1024;
};

}  // namespace kavrodb::store::msgpack
