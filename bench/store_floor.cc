// The store's floor for two write benchmarks: the least work that leaves an
// LMDB environment holding exactly what the engine stores, done with LMDB
// and a MessagePack writer of this program (nothing of the engine is linked;
// records are read back with raw_records.h), and a comparison of two
// environments entry by entry, which is how the benchmarks check that the
// engine wrote the same bytes.
//
//   store_floor copy DIR NODES EDGES
//     Creates a fresh environment at DIR (the engine's twelve databases and
//     flags) and loads the files copy_bench.py writes beside its CSV and
//     Parquet files, as `COPY Person FROM ...` then `COPY KNOWS FROM ...`
//     store them: one write transaction per file. Nodes: the record, the
//     "label_idx" key and the two "node_prop_idx" keys of each node ("name",
//     "v"), the catalog and counters. Relationships: the record, the
//     "type_idx" key, both adjacency entries (gathered for the whole file,
//     sorted by node and entry bytes, and put with one MDB_MULTIPLE call per
//     node), the catalog and counters. Records, label and type keys are
//     appended (MDB_APPEND); index keys are sorted and appended. A node's
//     "_id" is its row number, so "_from" and "_to" are node ids.
//   store_floor set DIR LABEL PROP
//     In one write transaction, adds 1 to the integer PROP of every node
//     carrying LABEL: reads and decodes the record and its property map,
//     encodes both again and puts the record, and moves the node's
//     "node_prop_idx" key of PROP under each of its labels to the new value.
//   store_floor compare DIR_A DIR_B
//     Walks the twelve databases of both environments in key (and duplicate)
//     order; exits with status 1 at the first entry that differs.
//
// The timed modes print one JSON line: {"wall": s, "cpu": s, "peak": bytes}
// (the load alone, input files read before the clocks start; one thread).
#include <lmdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "raw_records.h"

namespace raw = bench::raw;
using bench::fail;
using raw::lmdb_check;

namespace {

// The engine's databases, in the order it creates them, and their flags.
struct Table {
  const char* name;
  unsigned flags;
};
constexpr unsigned kDup = MDB_DUPSORT | MDB_DUPFIXED;
constexpr Table kTables[] = {{"nodes", 0},         {"edges", 0},         {"out_adj", kDup},
                             {"in_adj", kDup},     {"label_idx", 0},     {"type_idx", 0},
                             {"node_prop_idx", 0}, {"edge_prop_idx", 0}, {"fts_postings", kDup},
                             {"fts_docs", 0},      {"vectors", 0},       {"meta", 0}};

// --- Bytes ------------------------------------------------------------------

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::string be32(std::uint32_t v) {
  std::string s;
  put_be(s, v, 4);
  return s;
}
std::string be64(std::uint64_t v) {
  std::string s;
  put_be(s, v, 8);
  return s;
}
std::uint64_t get_be(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// MessagePack in the store's form: integers in their shortest form, floats
// as 8-byte doubles, strings as str, and a property blob inside a record as
// an array of byte values.
struct Pack {
  std::string& out;
  void tagged(int tag, std::uint64_t v, int bytes) {
    out.push_back(static_cast<char>(tag));
    put_be(out, v, bytes);
  }
  void uint(std::uint64_t v) {
    if (v < 0x80) out.push_back(static_cast<char>(v));
    else if (v <= 0xff) tagged(0xcc, v, 1);
    else if (v <= 0xffff) tagged(0xcd, v, 2);
    else if (v <= 0xffffffffULL) tagged(0xce, v, 4);
    else tagged(0xcf, v, 8);
  }
  void integer(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    const auto bits = static_cast<std::uint64_t>(v);
    if (v >= -32) out.push_back(static_cast<char>(bits));
    else if (v >= -128) tagged(0xd0, bits, 1);
    else if (v >= -32768) tagged(0xd1, bits, 2);
    else if (v >= -2147483648LL) tagged(0xd2, bits, 4);
    else tagged(0xd3, bits, 8);
  }
  void header(std::size_t n, int fix, int m16, int m32) {
    if (n < 16) out.push_back(static_cast<char>(fix + n));
    else if (n <= 0xffff) tagged(m16, n, 2);
    else tagged(m32, n, 4);
  }
  void array(std::size_t n) { header(n, 0x90, 0xdc, 0xdd); }
  void map(std::size_t n) { header(n, 0x80, 0xde, 0xdf); }
  void str(std::string_view s) {
    const std::size_t n = s.size();
    if (n < 32) out.push_back(static_cast<char>(0xa0 + n));
    else if (n <= 0xff) tagged(0xd9, n, 1);
    else if (n <= 0xffff) tagged(0xda, n, 2);
    else tagged(0xdb, n, 4);
    out.append(s);
  }
  void f64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    tagged(0xcb, bits, 8);
  }
  void scalar(const raw::Scalar& v) {
    switch (v.kind) {
      case raw::Scalar::Kind::Nil: out.push_back(static_cast<char>(0xc0)); break;
      case raw::Scalar::Kind::Bool: out.push_back(static_cast<char>(v.b ? 0xc3 : 0xc2)); break;
      case raw::Scalar::Kind::UInt: uint(v.u); break;
      case raw::Scalar::Kind::NegInt: integer(v.i); break;
      case raw::Scalar::Kind::Float: f64(v.f); break;
      case raw::Scalar::Kind::Str: str(v.s); break;
      case raw::Scalar::Kind::Other: fail("a property value the floor does not write");
    }
  }
  void byte_array(std::string_view bytes) {
    array(bytes.size());
    for (unsigned char c : bytes) {
      if (c >= 0x80) out.push_back(static_cast<char>(0xcc));
      out.push_back(static_cast<char>(c));
    }
  }
};

std::string node_record(const std::vector<std::uint32_t>& labels, std::string_view blob) {
  std::string out;
  Pack p{out};
  p.array(2);
  p.array(labels.size());
  for (std::uint32_t l : labels) p.uint(l);
  p.byte_array(blob);
  return out;
}

// The property index's encoding of a number (a tag, an order key of the
// double, a tie-breaker that keeps distinct integers apart) and of a short
// string; integers here stay below 2^63.
std::string number_key(std::int64_t v) {
  const double d = static_cast<double>(v);
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  const std::uint64_t order = (bits >> 63) ? ~bits : (bits | (1ULL << 63));
  std::string out(1, '\x03');
  put_be(out, order, 8);
  put_be(out, static_cast<std::uint64_t>(v) ^ (1ULL << 63), 8);
  return out;
}
std::string string_key(std::string_view s) {
  if (s.size() > 480) fail("a string too long to index");
  std::string out(1, '\x04');
  out.append(s);
  out.push_back('\0');
  return out;
}
std::string index_key(std::uint32_t scope, std::uint32_t prop, std::string_view encoded, std::uint64_t id) {
  std::string k = be32(scope) + be32(prop);
  k.append(encoded);
  put_be(k, id, 8);
  return k;
}

// --- LMDB -------------------------------------------------------------------

MDB_val val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

MDB_env* open_env(const std::string& dir, unsigned flags) {
  MDB_env* env = nullptr;
  lmdb_check(mdb_env_create(&env), "mdb_env_create");
  lmdb_check(mdb_env_set_mapsize(env, std::size_t{64} << 30), "mdb_env_set_mapsize");
  lmdb_check(mdb_env_set_maxdbs(env, 12), "mdb_env_set_maxdbs");
  lmdb_check(mdb_env_open(env, dir.c_str(), MDB_NOTLS | flags, 0600), "mdb_env_open");
  return env;
}

struct Dbs {
  MDB_dbi at[12];
  MDB_dbi operator[](std::string_view name) const {
    for (int i = 0; i < 12; ++i)
      if (name == kTables[i].name) return at[i];
    fail("no database " + std::string(name));
  }
};

// Opens the twelve databases, creating them when `create`.
Dbs open_dbs(MDB_env* env, bool create) {
  Dbs d;
  MDB_txn* txn = nullptr;
  lmdb_check(mdb_txn_begin(env, nullptr, create ? 0 : MDB_RDONLY, &txn), "mdb_txn_begin");
  for (int i = 0; i < 12; ++i)
    lmdb_check(mdb_dbi_open(txn, kTables[i].name, create ? kTables[i].flags | MDB_CREATE : 0, &d.at[i]),
               kTables[i].name);
  lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
  return d;
}

void put(MDB_txn* txn, MDB_dbi dbi, std::string_view key, std::string_view value, unsigned flags = 0) {
  MDB_val k = val(key), v = val(value);
  lmdb_check(mdb_put(txn, dbi, &k, &v, flags), "mdb_put");
}

// --- Timing -----------------------------------------------------------------

long long peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// The figures' JSON line: the wall and CPU seconds of `total` (and of each
// part), and the peak resident memory.
void print_figures(const bench::Timing& total,
                   const std::vector<std::pair<const char*, bench::Timing>>& parts) {
  std::string split;
  for (const auto& [name, t] : parts)
    split += (split.empty() ? "" : ", ") + ("\"" + std::string(name) + "\": [" + std::to_string(t.wall) +
                                            ", " + std::to_string(t.cpu) + "]");
  std::printf("{\"wall\": %.6f, \"cpu\": %.6f, \"peak\": %lld, \"parts\": {%s}}\n", total.wall, total.cpu,
              peak_bytes(), split.c_str());
}

// --- copy -------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// nodes: u64 n, then per node u64 length + name bytes, then n i64 values of
// "v". edges: u64 m, then m u64 sources, m u64 targets, m i64 values of "w".
// All little-endian.
struct NodeInput {
  std::vector<std::string_view> names;
  std::vector<std::int64_t> v;
};
struct EdgeInput {
  std::vector<std::uint64_t> src, dst;
  std::vector<std::int64_t> w;
};

NodeInput parse_nodes(const std::string& bytes) {
  NodeInput in;
  std::size_t at = 8;
  const std::uint64_t n = le64(bytes.data());
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t len = le64(bytes.data() + at);
    in.names.emplace_back(bytes.data() + at + 8, len);
    at += 8 + len;
  }
  for (std::uint64_t i = 0; i < n; ++i, at += 8)
    in.v.push_back(static_cast<std::int64_t>(le64(bytes.data() + at)));
  if (at != bytes.size()) fail("node file of the wrong length");
  return in;
}

EdgeInput parse_edges(const std::string& bytes) {
  EdgeInput in;
  const std::uint64_t m = le64(bytes.data());
  if (bytes.size() != 8 + 24 * m) fail("edge file of the wrong length");
  const char* p = bytes.data() + 8;
  for (std::uint64_t i = 0; i < m; ++i) in.src.push_back(le64(p + 8 * i));
  for (std::uint64_t i = 0; i < m; ++i) in.dst.push_back(le64(p + 8 * (m + i)));
  for (std::uint64_t i = 0; i < m; ++i) in.w.push_back(static_cast<std::int64_t>(le64(p + 8 * (2 * m + i))));
  return in;
}

void load_nodes(MDB_env* env, const Dbs& db, const NodeInput& in) {
  const std::size_t n = in.names.size();
  MDB_txn* txn = nullptr;
  lmdb_check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  put(txn, db["meta"], "label:Person", be32(0));
  put(txn, db["meta"], "next_label_id", be64(1));
  put(txn, db["meta"], "prop_key:name", be32(0));
  put(txn, db["meta"], "prop_key_name:0", "name");
  put(txn, db["meta"], "prop_key:v", be32(1));
  put(txn, db["meta"], "prop_key_name:1", "v");
  put(txn, db["meta"], "next_prop_key_id", be64(2));
  put(txn, db["meta"], "next_node_id", be64(n));
  put(txn, db["meta"], "stats:l:0", be64(n));
  std::vector<std::string> index_keys;
  index_keys.reserve(2 * n);
  std::string blob;
  for (std::size_t i = 0; i < n; ++i) {
    blob.clear();
    Pack p{blob};
    p.map(2);
    p.str("name");
    p.str(in.names[i]);
    p.str("v");
    p.integer(in.v[i]);
    put(txn, db["nodes"], be64(i), node_record({0}, blob), MDB_APPEND);
    put(txn, db["label_idx"], be32(0) + be64(i), {}, MDB_APPEND);
    index_keys.push_back(index_key(0, 0, string_key(in.names[i]), i));
    index_keys.push_back(index_key(0, 1, number_key(in.v[i]), i));
  }
  std::sort(index_keys.begin(), index_keys.end());
  for (const std::string& k : index_keys) put(txn, db["node_prop_idx"], k, {}, MDB_APPEND);
  lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
}

// One adjacency entry under `node`: little-endian type, neighbour, edge id.
struct Adj {
  std::uint64_t node;
  unsigned char entry[20];
  friend bool operator<(const Adj& a, const Adj& b) {
    if (a.node != b.node) return a.node < b.node;
    return std::memcmp(a.entry, b.entry, 20) < 0;
  }
};

Adj adj(std::uint64_t node, std::uint32_t type, std::uint64_t neighbour, std::uint64_t edge) {
  Adj a{node, {}};
  std::memcpy(a.entry, &type, 4);
  std::memcpy(a.entry + 4, &neighbour, 8);
  std::memcpy(a.entry + 12, &edge, 8);
  return a;
}

void put_adjacency(MDB_txn* txn, MDB_dbi dbi, std::vector<Adj>& all) {
  std::sort(all.begin(), all.end());
  MDB_cursor* cursor = nullptr;
  lmdb_check(mdb_cursor_open(txn, dbi, &cursor), "mdb_cursor_open");
  std::string packed;
  for (std::size_t i = 0; i < all.size();) {
    packed.clear();
    std::size_t j = i;
    for (; j < all.size() && all[j].node == all[i].node; ++j)
      packed.append(reinterpret_cast<const char*>(all[j].entry), 20);
    const std::string key = be64(all[i].node);
    MDB_val k = val(key);
    MDB_val v[2] = {{20, packed.data()}, {j - i, nullptr}};
    lmdb_check(mdb_cursor_put(cursor, &k, v, MDB_MULTIPLE), "mdb_cursor_put");
    i = j;
  }
  mdb_cursor_close(cursor);
  all = {};
}

void load_edges(MDB_env* env, const Dbs& db, const EdgeInput& in) {
  const std::size_t m = in.src.size();
  MDB_txn* txn = nullptr;
  lmdb_check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  put(txn, db["meta"], "type:KNOWS", be32(0));
  put(txn, db["meta"], "next_type_id", be64(1));
  put(txn, db["meta"], "next_edge_id", be64(m));
  put(txn, db["meta"], "stats:t:0", be64(m));
  std::vector<Adj> out, in_adj;
  out.reserve(m);
  in_adj.reserve(m);
  std::string blob, record;
  for (std::size_t e = 0; e < m; ++e) {
    blob.clear();
    Pack b{blob};
    b.map(1);
    b.str("w");
    b.integer(in.w[e]);
    record.clear();
    Pack r{record};
    r.array(4);
    r.uint(in.src[e]);
    r.uint(in.dst[e]);
    r.uint(0);
    r.byte_array(blob);
    put(txn, db["edges"], be64(e), record, MDB_APPEND);
    put(txn, db["type_idx"], be32(0) + be64(e), {}, MDB_APPEND);
    out.push_back(adj(in.src[e], 0, in.dst[e], e));
    in_adj.push_back(adj(in.dst[e], 0, in.src[e], e));
  }
  put_adjacency(txn, db["out_adj"], out);
  put_adjacency(txn, db["in_adj"], in_adj);
  lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
}

int copy(const std::string& dir, const std::string& nodes_path, const std::string& edges_path) {
  const std::string node_bytes = read_file(nodes_path), edge_bytes = read_file(edges_path);
  const NodeInput nodes = parse_nodes(node_bytes);
  const EdgeInput edges = parse_edges(edge_bytes);
  MDB_env* env = open_env(dir, 0);
  const Dbs db = open_dbs(env, true);
  const bench::Timing n = bench::measure([&] { load_nodes(env, db, nodes); });
  const bench::Timing e = bench::measure([&] { load_edges(env, db, edges); });
  print_figures({n.wall + e.wall, n.cpu + e.cpu}, {{"nodes", n}, {"edges", e}});
  mdb_env_close(env);
  return 0;
}

// --- set --------------------------------------------------------------------

std::optional<std::uint32_t> catalog_id(MDB_txn* txn, MDB_dbi meta, const std::string& key) {
  MDB_val k = val(key), v;
  const int rc = mdb_get(txn, meta, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  lmdb_check(rc, "mdb_get");
  if (v.mv_size != 4) fail("catalog id of the wrong length");
  return static_cast<std::uint32_t>(get_be(static_cast<const char*>(v.mv_data), 4));
}

std::string integer_key(const raw::Scalar& v) {
  if (v.kind == raw::Scalar::Kind::UInt && v.u < (1ULL << 63))
    return number_key(static_cast<std::int64_t>(v.u));
  if (v.kind == raw::Scalar::Kind::NegInt) return number_key(v.i);
  fail("a property the floor cannot add 1 to");
}

// The body of `set`: returns the number of nodes changed.
std::uint64_t add_one(MDB_env* env, const Dbs& db, const std::string& label, const std::string& prop) {
  MDB_txn* txn = nullptr;
  lmdb_check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  const auto label_id = catalog_id(txn, db["meta"], "label:" + label);
  const auto prop_id = catalog_id(txn, db["meta"], "prop_key:" + prop);
  if (!label_id || !prop_id) fail("unknown label or property");
  MDB_cursor* scan = nullptr;
  lmdb_check(mdb_cursor_open(txn, db["label_idx"], &scan), "mdb_cursor_open");
  const std::string prefix = be32(*label_id);
  MDB_val k = val(prefix), v;
  raw::NodeFields node;
  std::vector<std::pair<std::string_view, raw::Scalar>> entries;
  std::string blob, record;
  std::uint64_t count = 0;
  for (int rc = mdb_cursor_get(scan, &k, &v, MDB_SET_RANGE); rc == 0;
       rc = mdb_cursor_get(scan, &k, &v, MDB_NEXT)) {
    if (k.mv_size != 12 || std::memcmp(k.mv_data, prefix.data(), 4) != 0) break;
    const std::uint64_t id = get_be(static_cast<const char*>(k.mv_data) + 4, 8);
    const std::string key = be64(id);
    MDB_val nk = val(key), nv;
    lmdb_check(mdb_get(txn, db["nodes"], &nk, &nv), "mdb_get");
    if (!raw::decode_node(raw::view(nv), node) || !raw::decode_props(node.props, entries))
      fail("a node record the floor cannot read");
    blob.clear();
    Pack b{blob};
    b.map(entries.size());
    std::string old_key, new_key;
    for (auto& [name, value] : entries) {
      b.str(name);
      if (name != prop) {
        b.scalar(value);
        continue;
      }
      old_key = integer_key(value);
      const std::int64_t next =
          (value.kind == raw::Scalar::Kind::UInt ? static_cast<std::int64_t>(value.u) : value.i) + 1;
      b.integer(next);
      new_key = number_key(next);
    }
    if (old_key.empty()) fail("a node without the property");
    record = node_record(node.labels, blob);
    put(txn, db["nodes"], key, record);
    for (std::uint32_t l : node.labels) {
      const std::string gone = index_key(l, *prop_id, old_key, id);
      MDB_val gk = val(gone);
      lmdb_check(mdb_del(txn, db["node_prop_idx"], &gk, nullptr), "mdb_del");
      put(txn, db["node_prop_idx"], index_key(l, *prop_id, new_key, id), {});
    }
    ++count;
  }
  mdb_cursor_close(scan);
  lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
  return count;
}

int set(const std::string& dir, const std::string& label, const std::string& prop) {
  MDB_env* env = open_env(dir, 0);
  const Dbs db = open_dbs(env, false);
  std::uint64_t count = 0;
  const bench::Timing t = bench::measure([&] { count = add_one(env, db, label, prop); });
  print_figures(t, {});
  std::fprintf(stderr, "set %" PRIu64 " nodes\n", count);
  mdb_env_close(env);
  return 0;
}

// --- compare ----------------------------------------------------------------

std::string hex(const MDB_val& v) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < std::min<std::size_t>(v.mv_size, 48); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(v.mv_data)[i]);
    out += b;
  }
  return out;
}

int compare(const std::string& a_dir, const std::string& b_dir) {
  MDB_env* a = open_env(a_dir, MDB_RDONLY);
  MDB_env* b = open_env(b_dir, MDB_RDONLY);
  const Dbs da = open_dbs(a, false), db = open_dbs(b, false);
  raw::ReadTxn ta(a), tb(b);
  for (int i = 0; i < 12; ++i) {
    MDB_cursor *ca = nullptr, *cb = nullptr;
    lmdb_check(mdb_cursor_open(ta.get(), da.at[i], &ca), "mdb_cursor_open");
    lmdb_check(mdb_cursor_open(tb.get(), db.at[i], &cb), "mdb_cursor_open");
    MDB_val ka, va, kb, vb;
    std::uint64_t entries = 0;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT, ++entries) {
      const int ra = mdb_cursor_get(ca, &ka, &va, op), rb = mdb_cursor_get(cb, &kb, &vb, op);
      if (ra == MDB_NOTFOUND && rb == MDB_NOTFOUND) break;
      if (ra != 0 && ra != MDB_NOTFOUND) lmdb_check(ra, "mdb_cursor_get");
      if (rb != 0 && rb != MDB_NOTFOUND) lmdb_check(rb, "mdb_cursor_get");
      if (ra != rb || raw::view(ka) != raw::view(kb) || raw::view(va) != raw::view(vb)) {
        std::fprintf(stderr, "FAILED: %s differs at entry %" PRIu64 ": %s = %s | %s = %s\n", kTables[i].name,
                     entries, ra ? "(end)" : hex(ka).c_str(), ra ? "" : hex(va).c_str(),
                     rb ? "(end)" : hex(kb).c_str(), rb ? "" : hex(vb).c_str());
        return 1;
      }
    }
    std::printf("%-14s %12" PRIu64 " entries alike\n", kTables[i].name, entries);
    mdb_cursor_close(ca);
    mdb_cursor_close(cb);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "copy") return copy(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "set") return set(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "compare") return compare(args[1], args[2]);
  fail("usage: store_floor copy DIR NODES EDGES | set DIR LABEL PROP | compare DIR_A DIR_B");
}
