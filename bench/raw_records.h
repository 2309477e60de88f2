// The baselines' own reading of a database: LMDB called directly, and a
// MessagePack decode of the node and edge records and of property maps
// written here, apart from the store's codec, for the form the store writes:
//   node record: [labels: array of uint, props: array of byte values | bin]
//   edge record: [src: uint, dst: uint, type: uint, props: as above]
//   props blob:  a map of str keys to values
//   "out_adj" value: 20 bytes, little-endian u32 type, u64 neighbour, u64 edge
// Every read checks its bounds; a decode that meets anything else reports
// failure and the benchmark stops. Nothing here calls the engine.
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_common.h"

namespace bench::raw {

// One MessagePack scalar of a property map; nested arrays and maps are
// skipped and read as Other.
struct Scalar {
  enum class Kind { Nil, Bool, UInt, NegInt, Float, Str, Other } kind = Kind::Nil;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;

  bool is_number() const { return kind == Kind::UInt || kind == Kind::NegInt || kind == Kind::Float; }
  double number() const {
    return kind == Kind::UInt ? static_cast<double>(u) : kind == Kind::NegInt ? static_cast<double>(i) : f;
  }
};

class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}

  bool at_end() const { return p_ == end_; }

  std::optional<std::uint64_t> uint() {
    if (p_ == end_) return std::nullopt;
    const unsigned char m = *p_++;
    if (m < 0x80) return m;
    switch (m) {
      case 0xcc: return big(1);
      case 0xcd: return big(2);
      case 0xce: return big(4);
      case 0xcf: return big(8);
      default: return std::nullopt;
    }
  }
  std::optional<std::uint32_t> array_len() { return length(0x90, 0xdc, 0xdd); }
  std::optional<std::uint32_t> map_len() { return length(0x80, 0xde, 0xdf); }

  // A byte string stored as an array of byte values or as a bin value,
  // written into `out` (its capacity reused).
  bool bytes(std::string& out) {
    out.clear();
    if (p_ == end_) return false;
    const unsigned char m = *p_;
    if (m == 0xc4 || m == 0xc5 || m == 0xc6) {
      ++p_;
      const auto n = big(m == 0xc4 ? 1 : m == 0xc5 ? 2 : 4);
      if (!n || static_cast<std::uint64_t>(end_ - p_) < *n) return false;
      out.assign(reinterpret_cast<const char*>(p_), *n);
      p_ += *n;
      return true;
    }
    const auto n = array_len();
    if (!n) return false;
    out.reserve(*n);
    for (std::uint32_t k = 0; k < *n; ++k) {
      const auto v = uint();
      if (!v || *v > 0xff) return false;
      out.push_back(static_cast<char>(*v));
    }
    return true;
  }

  std::optional<Scalar> scalar() {
    if (p_ == end_) return std::nullopt;
    const unsigned char m = *p_;
    Scalar v;
    if (m < 0x80 || (m >= 0xcc && m <= 0xcf)) {
      auto u = uint();
      if (!u) return std::nullopt;
      v.kind = Scalar::Kind::UInt;
      v.u = *u;
      return v;
    }
    ++p_;
    if (m >= 0xe0) {
      v.kind = Scalar::Kind::NegInt;
      v.i = static_cast<std::int8_t>(m);
      return v;
    }
    if (m >= 0xd0 && m <= 0xd3) {
      const int width = 1 << (m - 0xd0);
      const auto raw = big(width);
      if (!raw) return std::nullopt;
      v.kind = Scalar::Kind::NegInt;
      v.i = width == 8 ? static_cast<std::int64_t>(*raw)
                       : static_cast<std::int64_t>(*raw << (64 - 8 * width)) >> (64 - 8 * width);
      return v;
    }
    if (m == 0xca || m == 0xcb) {
      const auto raw = big(m == 0xca ? 4 : 8);
      if (!raw) return std::nullopt;
      v.kind = Scalar::Kind::Float;
      if (m == 0xca) {
        float x;
        const auto bits = static_cast<std::uint32_t>(*raw);
        std::memcpy(&x, &bits, 4);
        v.f = x;
      } else {
        std::memcpy(&v.f, &*raw, 8);
      }
      return v;
    }
    if (m == 0xc0) return v;
    if (m == 0xc2 || m == 0xc3) {
      v.kind = Scalar::Kind::Bool;
      v.b = m == 0xc3;
      return v;
    }
    if ((m >= 0xa0 && m <= 0xbf) || (m >= 0xd9 && m <= 0xdb)) {
      const auto n = m <= 0xbf ? std::optional<std::uint64_t>(m - 0xa0) : big(1 << (m - 0xd9));
      if (!n || static_cast<std::uint64_t>(end_ - p_) < *n) return std::nullopt;
      v.kind = Scalar::Kind::Str;
      v.s = {reinterpret_cast<const char*>(p_), static_cast<std::size_t>(*n)};
      p_ += *n;
      return v;
    }
    --p_;
    if (!skip()) return std::nullopt;
    v.kind = Scalar::Kind::Other;
    return v;
  }

 private:
  std::optional<std::uint64_t> big(int width) {
    if (end_ - p_ < width) return std::nullopt;
    std::uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = v << 8 | *p_++;
    return v;
  }
  std::optional<std::uint32_t> length(unsigned char fix, unsigned char m16, unsigned char m32) {
    if (p_ == end_) return std::nullopt;
    const unsigned char m = *p_;
    if (m >= fix && m < fix + 16) {
      ++p_;
      return m - fix;
    }
    if (m != m16 && m != m32) return std::nullopt;
    ++p_;
    const auto n = big(m == m16 ? 2 : 4);
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
  }
  // Skips one value of any kind, nested arrays and maps included (kept to
  // the shallow values the benchmarks store).
  bool skip() {
    if (auto n = array_len()) {
      for (std::uint32_t k = 0; k < *n; ++k)
        if (!scalar()) return false;
      return true;
    }
    if (auto n = map_len()) {
      for (std::uint32_t k = 0; k < 2 * *n; ++k)
        if (!scalar()) return false;
      return true;
    }
    std::string ignored;
    return bytes(ignored);
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

struct NodeFields {
  std::vector<std::uint32_t> labels;
  std::string props;  // the property blob
};

inline bool decode_node(std::string_view record, NodeFields& out) {
  Reader r(record);
  if (r.array_len() != 2u) return false;
  const auto n = r.array_len();
  if (!n) return false;
  out.labels.clear();
  for (std::uint32_t k = 0; k < *n; ++k) {
    const auto label = r.uint();
    if (!label || *label > 0xffffffffULL) return false;
    out.labels.push_back(static_cast<std::uint32_t>(*label));
  }
  return r.bytes(out.props) && r.at_end();
}

struct EdgeFields {
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  std::uint32_t type = 0;
  std::string props;  // the property blob
};

inline bool decode_edge(std::string_view record, EdgeFields& out) {
  Reader r(record);
  if (r.array_len() != 4u) return false;
  const auto src = r.uint(), dst = r.uint(), type = r.uint();
  if (!src || !dst || !type || *type > 0xffffffffULL) return false;
  out.src = *src;
  out.dst = *dst;
  out.type = static_cast<std::uint32_t>(*type);
  return r.bytes(out.props) && r.at_end();
}

// The entries of a property blob holding a map; the views point into `blob`.
inline bool decode_props(std::string_view blob, std::vector<std::pair<std::string_view, Scalar>>& out) {
  out.clear();
  Reader r(blob);
  const auto n = r.map_len();
  if (!n) return false;
  for (std::uint32_t k = 0; k < *n; ++k) {
    const auto key = r.scalar();
    if (!key || key->kind != Scalar::Kind::Str) return false;
    const auto value = r.scalar();
    if (!value) return false;
    out.emplace_back(key->s, *value);
  }
  return true;
}

// The weight an edge with property blob `blob` carries: the first present of
// "weight", "cost", "capacity", "cap" when it holds a number, else 1.
inline double edge_weight(std::string_view blob) {
  Reader r(blob);
  const auto n = r.map_len();
  if (!n) return 1.0;
  static constexpr std::string_view kKeys[] = {"weight", "cost", "capacity", "cap"};
  int best = 4;
  Scalar chosen;
  for (std::uint32_t k = 0; k < *n; ++k) {
    const auto key = r.scalar();
    const auto value = r.scalar();
    if (!key || !value) return 1.0;
    if (key->kind != Scalar::Kind::Str) continue;
    for (int rank = 0; rank < best; ++rank)
      if (key->s == kKeys[rank]) {
        best = rank;
        chosen = *value;
      }
  }
  return best < 4 && chosen.is_number() ? chosen.number() : 1.0;
}

// One adjacency entry of "out_adj" / "in_adj".
struct AdjFields {
  std::uint32_t type = 0;
  std::uint64_t neighbour = 0;
  std::uint64_t edge = 0;
};

inline std::optional<AdjFields> decode_adj(std::string_view value) {
  if (value.size() != 20) return std::nullopt;
  const auto little = [&](std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(value[at + k]);
    return v;
  };
  return AdjFields{static_cast<std::uint32_t>(little(0, 4)), little(4, 8), little(12, 8)};
}

// --- LMDB -----------------------------------------------------------------

inline void lmdb_check(int rc, const char* what) {
  if (rc != 0) fail(std::string(what) + ": " + mdb_strerror(rc));
}

inline std::string be64(std::uint64_t id) {
  std::string key(8, '\0');
  for (int k = 7; k >= 0; --k, id >>= 8) key[k] = static_cast<char>(id & 0xff);
  return key;
}
inline std::uint64_t read_be64(const MDB_val& v) {
  if (v.mv_size < 8) fail("key shorter than 8 bytes");
  std::uint64_t id = 0;
  for (int k = 0; k < 8; ++k) id = id << 8 | static_cast<const unsigned char*>(v.mv_data)[k];
  return id;
}
inline std::string_view view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// A read-only transaction, ended when it goes out of scope.
class ReadTxn {
 public:
  explicit ReadTxn(MDB_env* env) {
    lmdb_check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn_), "mdb_txn_begin");
  }
  ~ReadTxn() { mdb_txn_abort(txn_); }
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  MDB_txn* get() const { return txn_; }

 private:
  MDB_txn* txn_ = nullptr;
};

// The handle of the named database of `env`, which must exist.
inline MDB_dbi open_dbi(MDB_env* env, const char* name) {
  MDB_txn* txn = nullptr;
  lmdb_check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  MDB_dbi dbi = 0;
  lmdb_check(mdb_dbi_open(txn, name, 0, &dbi), name);
  lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
  return dbi;
}

// Walks the entries of `dbi` whose keys are 8-byte big-endian ids, split into
// `parts` stretches of about equal id spans that `threads` threads take in
// turn, each stretch in a read transaction of its own. Calls
// visit(thread, id, value) with thread in [0, threads).
template <class Visit>
void parallel_walk(MDB_env* env, MDB_dbi dbi, int threads, int parts, Visit&& visit) {
  std::uint64_t low = 0, high = 0;
  {
    ReadTxn txn(env);
    MDB_cursor* cursor = nullptr;
    lmdb_check(mdb_cursor_open(txn.get(), dbi, &cursor), "mdb_cursor_open");
    MDB_val k, v;
    const bool any = mdb_cursor_get(cursor, &k, &v, MDB_FIRST) == 0;
    if (any) {
      low = read_be64(k);
      lmdb_check(mdb_cursor_get(cursor, &k, &v, MDB_LAST), "mdb_cursor_get");
      high = read_be64(k);
    }
    mdb_cursor_close(cursor);
    if (!any) return;
  }
  const unsigned __int128 span = static_cast<unsigned __int128>(high - low) + 1;
  std::atomic<int> next{0};
  const auto work = [&](int thread) {
    ReadTxn txn(env);
    MDB_cursor* cursor = nullptr;
    lmdb_check(mdb_cursor_open(txn.get(), dbi, &cursor), "mdb_cursor_open");
    for (int part = next++; part < parts; part = next++) {
      const auto from = static_cast<std::uint64_t>(low + span * part / parts);
      const auto to = static_cast<std::uint64_t>(low + span * (part + 1) / parts);  // exclusive
      std::string start = be64(from);
      MDB_val k{start.size(), start.data()}, v;
      for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc != MDB_NOTFOUND;
           rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        lmdb_check(rc, "mdb_cursor_get");
        const std::uint64_t id = read_be64(k);
        if (part + 1 < parts && id >= to) break;
        visit(thread, id, view(v));
      }
    }
    mdb_cursor_close(cursor);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& t : pool) t.join();
}

}  // namespace bench::raw
