#include "topology/csr_build.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/props.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "topology/parallel_parts.h"

namespace kavrodb::topology {

using store::GraphError;

double edge_weight(const value::JsonValue& props) {
  if (!props.is_map()) return 1.0;
  for (const char* key : {"weight", "cost", "capacity", "cap"}) {
    const value::JsonValue* v = props.as_map().find(key);
    if (v == nullptr) continue;
    if (!v->is_number()) return 1.0;
    switch (v->number_kind()) {
      case value::JsonValue::NumberKind::Unsigned:
        return static_cast<double>(v->as_u64());
      case value::JsonValue::NumberKind::Signed:
        return static_cast<double>(v->as_i64());
      case value::JsonValue::NumberKind::Float:
        return v->as_float();
    }
  }
  return 1.0;
}

namespace {

// Reads a flat property map (text keys, scalar values, all text ASCII, so
// valid UTF-8) straight from its blob and gives the weight by the rule of
// edge_weight. Any other blob (nested values, non-ASCII text, a float of 4
// bytes, a weight key twice, a blob that ends early) gives nullopt and is
// left to the full decoder.
class FlatWeightReader {
 public:
  explicit FlatWeightReader(std::string_view blob)
      : p_(reinterpret_cast<const unsigned char*>(blob.data())), end_(p_ + blob.size()) {}

  std::optional<double> read() {
    std::uint64_t count = 0;
    if (p_ == end_) return std::nullopt;
    const unsigned char marker = *p_++;
    if ((marker & 0xf0) == 0x80) {
      count = marker & 0x0f;
    } else if (marker == 0xde || marker == 0xdf) {
      if (!be(marker == 0xde ? 2 : 4, count)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    constexpr std::string_view kKeys[] = {"weight", "cost", "capacity", "cap"};
    bool seen[4] = {false, false, false, false};
    std::size_t best = 4;  // rank of the first weight key present so far
    double weight = 1.0;
    for (std::uint64_t k = 0; k < count; ++k) {
      std::string_view key;
      if (p_ == end_ || !text(*p_++, key)) return std::nullopt;
      std::size_t rank = 0;
      while (rank < 4 && key != kKeys[rank]) ++rank;
      if (rank < 4) {
        if (seen[rank]) return std::nullopt;
        seen[rank] = true;
      }
      std::optional<double> number;
      if (!value(number)) return std::nullopt;
      if (rank < best) {
        best = rank;
        weight = number.value_or(1.0);
      }
    }
    return weight;
  }

 private:
  bool be(std::size_t n, std::uint64_t& out) {
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) out = (out << 8) | p_[i];
    p_ += n;
    return true;
  }
  // A string whose marker was just read; false unless it is ASCII text.
  bool text(unsigned char marker, std::string_view& out) {
    std::uint64_t n = 0;
    if ((marker & 0xe0) == 0xa0) {
      n = marker & 0x1f;
    } else if (marker < 0xd9 || marker > 0xdb || !be(std::size_t{1} << (marker - 0xd9), n)) {
      return false;
    }
    if (static_cast<std::uint64_t>(end_ - p_) < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  // A scalar value; `number` is set when it is a number.
  bool value(std::optional<double>& number) {
    if (p_ == end_) return false;
    const unsigned char marker = *p_++;
    std::uint64_t u = 0;
    if (marker < 0x80) {
      number = marker;
    } else if (marker >= 0xe0) {
      number = static_cast<std::int8_t>(marker);
    } else if (marker == 0xc0 || marker == 0xc2 || marker == 0xc3) {
      // null or a boolean
    } else if (marker >= 0xcc && marker <= 0xcf) {
      if (!be(std::size_t{1} << (marker - 0xcc), u)) return false;
      number = static_cast<double>(u);
    } else if (marker >= 0xd0 && marker <= 0xd3) {
      const std::size_t n = std::size_t{1} << (marker - 0xd0);
      if (!be(n, u)) return false;
      const int shift = static_cast<int>(64 - 8 * n);
      number = static_cast<double>(static_cast<std::int64_t>(u << shift) >> shift);
    } else if (marker == 0xcb) {
      if (!be(8, u)) return false;
      number = std::bit_cast<double>(u);
    } else {
      std::string_view ignored;
      return text(marker, ignored);
    }
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

double blob_weight(std::string_view blob) {
  if (blob.size() <= 1) return 1.0;  // the empty map, or nothing at all
  if (auto weight = FlatWeightReader(blob).read()) return *weight;
  // Keys are stored as their raw bytes: a blob holding none of the key texts
  // cannot yield a weight.
  if (blob.find("weight") == std::string_view::npos && blob.find("cost") == std::string_view::npos &&
      blob.find("cap") == std::string_view::npos) {
    return 1.0;
  }
  auto props = store::props::decode(blob);
  return props ? edge_weight(*props) : 1.0;
}

std::expected<void, GraphError> check_node_count(std::uint64_t count) {
  if (count <= kMaxSnapshotNodes) return {};
  return std::unexpected(GraphError::storage("the adjacency snapshot holds at most " +
                                             std::to_string(kMaxSnapshotNodes) + " nodes; the store has " +
                                             std::to_string(count)));
}

namespace {

// Marks a node id that has no dense index; no node gets it (check_node_count).
constexpr std::uint32_t kNoIndex = UINT32_MAX;
static_assert(kNoIndex == kMaxSnapshotNodes);

std::size_t parts_for(std::size_t items, std::int32_t thread_count) {
  return edge_step_parts(items, static_cast<std::size_t>(matrices::resolve_thread_count(thread_count)));
}

// An edge in its outgoing slot, and in its incoming slot.
struct OutSlot {
  std::uint32_t target;
  std::uint32_t type;
  std::uint64_t edge_id;
  double weight;
};
struct InSlot {
  std::uint32_t source;
  std::uint32_t type;
  std::uint64_t edge_id;
};

// The edges of one stretch of edge ids in ascending edge id, as dense
// indices, keeping only those whose two ends are nodes: the sources, and the
// rest of each edge as it will stand in its outgoing slot.
struct EdgeColumns {
  BigVector<std::uint32_t> source;
  BigVector<OutSlot> slot;

  std::size_t size() const { return source.size(); }
  void reserve(std::size_t count) {
    source.reserve(count);
    slot.reserve(count);
  }
  void push(std::uint32_t s, std::uint32_t t, std::uint32_t ty, std::uint64_t id, double w) {
    source.push_back(s);
    slot.push_back({t, ty, id, w});
  }
};

// Per-group counts of one direction, one row of n counters per group: the
// run lengths go to offsets[i + 1] and offsets become prefix sums; then each
// group's counter of node i becomes the group's first slot in i's run, as an
// absolute position when `absolute` (all positions fit 32 bits), else
// relative to offsets[i].
void counts_to_slots(std::uint32_t* counts, std::size_t groups, std::size_t n, std::size_t threads,
                     bool absolute, std::vector<std::uint64_t>& offsets) {
  // Each slice of nodes goes through the rows one after the other.
  const std::size_t slices = n < kParallelMinimum ? 1 : threads;
  for_each_slice(n, slices, [&](std::size_t begin, std::size_t end) {
    std::fill(offsets.begin() + begin + 1, offsets.begin() + end + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::uint32_t* row = counts + g * n;
      for (std::size_t i = begin; i < end; ++i) offsets[i + 1] += row[i];
    }
  });
  offsets[0] = 0;
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  for_each_slice(n, slices, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t> at(end - begin, 0);
    if (absolute) {
      for (std::size_t i = begin; i < end; ++i) at[i - begin] = static_cast<std::uint32_t>(offsets[i]);
    }
    for (std::size_t g = 0; g < groups; ++g) {
      std::uint32_t* row = counts + g * n;
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t c = row[i];
        row[i] = at[i - begin];
        at[i - begin] += c;
      }
    }
  });
}

// Sizes the edge arrays of `s` to `m` entries, writing nothing: the layout
// writes every slot.
void size_edge_arrays(CsrSnapshot& s, std::size_t m) {
  s.out_targets.resize(m);
  s.out_types.resize(m);
  s.out_edge_ids.resize(m);
  s.out_weights.resize(m);
  s.in_sources.resize(m);
  s.in_types.resize(m);
  s.in_edge_ids.resize(m);
}

// Counters of one direction, one row of n per group.
struct GroupCounts {
  std::size_t groups = 0;
  std::size_t n = 0;
  BigVector<std::uint32_t> data;

  GroupCounts(std::size_t g, std::size_t nodes)
      : groups(g), n(nodes), data(std::max<std::size_t>(1, g * nodes)) {}
  std::uint32_t* row(std::size_t g) { return data.data() + g * n; }
};

// The number of groups of counters for m edges over n nodes split into at
// most `parts`: every group holds n counters, so sparse graphs get few.
std::size_t count_groups(std::size_t parts, std::size_t n, std::size_t m) {
  std::size_t groups = std::max<std::size_t>(parts, 1);
  if (n != 0) groups = std::max<std::size_t>(1, std::min(groups, 4 * m / n));
  return groups;
}

// Lays out both directions by counting sorts. The outgoing side is placed by
// groups of consecutive stretches, each with its own counters: a group's
// edges of one source follow those of the groups before it, so each
// outgoing run stays in ascending edge id. The incoming side is placed the
// same way from slices of the outgoing side (sources ascending), so each
// incoming run is in ascending source, then edge id.
//
// Edges land in their slots as whole records (OutSlot, InSlot), so placing
// one touches one cache line rather than one per array; the arrays are then
// written in slot order. The stretches are released once placed.
CsrSnapshot assemble(std::vector<std::uint64_t> node_ids,
                     value::HashMap<std::uint64_t, std::uint32_t> index_of,
                     std::vector<EdgeColumns> stretches, std::int32_t thread_count) {
  const std::size_t n = node_ids.size();
  std::size_t m = 0;
  for (const EdgeColumns& c : stretches) m += c.size();
  const std::size_t threads = parts_for(m, thread_count);
  CsrSnapshot s;
  size_edge_arrays(s, m);
  s.out_offsets.resize(n + 1);
  s.in_offsets.resize(n + 1);

  GroupCounts counts(count_groups(std::min(stretches.size(), threads), n, m), n);
  const std::size_t groups = counts.groups;
  const auto stretch_begin = [&](std::size_t g) { return g * stretches.size() / groups; };
  for_each_part(groups, [&](std::size_t g) {
    std::uint32_t* row = counts.row(g);
    std::fill(row, row + n, 0u);
    for (std::size_t c = stretch_begin(g); c < stretch_begin(g + 1); ++c) {
      for (const std::uint32_t src : stretches[c].source) ++row[src];
    }
  });
  const bool absolute = m <= UINT32_MAX;
  counts_to_slots(counts.row(0), groups, n, threads, absolute, s.out_offsets);
  BigVector<OutSlot> placed(m);
  for_each_part(groups, [&](std::size_t g) {
    std::uint32_t* row = counts.row(g);
    for (std::size_t c = stretch_begin(g); c < stretch_begin(g + 1); ++c) {
      const EdgeColumns& e = stretches[c];
      for (std::size_t k = 0; k < e.size(); ++k) {
        const std::uint32_t src = e.source[k];
        const std::uint64_t p = absolute ? row[src]++ : s.out_offsets[src] + row[src]++;
        placed[p] = e.slot[k];
      }
    }
  });
  stretches = std::vector<EdgeColumns>();

  const std::vector<std::size_t> bounds = row_bounds(s.out_offsets, groups);
  for_each_part(groups, [&](std::size_t g) {
    std::uint32_t* row = counts.row(g);
    std::fill(row, row + n, 0u);
    for (std::uint64_t j = s.out_offsets[bounds[g]]; j < s.out_offsets[bounds[g + 1]]; ++j) {
      const OutSlot& o = placed[j];
      s.out_targets[j] = o.target;
      s.out_types[j] = o.type;
      s.out_edge_ids[j] = o.edge_id;
      s.out_weights[j] = o.weight;
      ++row[o.target];
    }
  });
  placed = BigVector<OutSlot>();
  counts_to_slots(counts.row(0), groups, n, threads, absolute, s.in_offsets);
  BigVector<InSlot> placed_in(m);
  for_each_part(groups, [&](std::size_t g) {
    std::uint32_t* row = counts.row(g);
    for (std::size_t src = bounds[g]; src < bounds[g + 1]; ++src) {
      for (std::uint64_t j = s.out_offsets[src]; j < s.out_offsets[src + 1]; ++j) {
        const std::uint32_t t = s.out_targets[j];
        const std::uint64_t p = absolute ? row[t]++ : s.in_offsets[t] + row[t]++;
        placed_in[p] = {static_cast<std::uint32_t>(src), s.out_types[j], s.out_edge_ids[j]};
      }
    }
  });
  for_each_slice(m, groups, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      s.in_sources[p] = placed_in[p].source;
      s.in_types[p] = placed_in[p].type;
      s.in_edge_ids[p] = placed_in[p].edge_id;
    }
  });
  s.node_ids = std::move(node_ids);
  s.index_of = std::move(index_of);
  return s;
}

value::HashMap<std::uint64_t, std::uint32_t> index_nodes(
    const std::vector<std::uint64_t>& node_ids) {
  value::HashMap<std::uint64_t, std::uint32_t> index_of;
  index_of.reserve(node_ids.size());
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    index_of.emplace(node_ids[i], static_cast<std::uint32_t>(i));
  }
  return index_of;
}

std::uint64_t read_id_key(std::string_view key) {
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(key[i]);
  return id;
}

std::string id_key(std::uint64_t id) {
  std::string key(8, '\0');
  for (int i = 7; i >= 0; --i, id >>= 8) key[i] = static_cast<char>(id & 0xff);
  return key;
}

// Node id -> dense index over strictly ascending `node_ids`. Ids are handed
// out by a counter, so they usually fill a range without gaps (the index is
// then the offset from the first id) or a narrow one (a flat table answers);
// otherwise a binary search does.
class DenseLookup {
 public:
  explicit DenseLookup(const std::vector<std::uint64_t>& node_ids) : node_ids_(node_ids) {
    if (node_ids.empty()) return;
    const std::uint64_t range = node_ids.back() - node_ids.front() + 1;
    base_ = node_ids.front();
    if (range == node_ids.size()) {  // no gaps: the index is the offset
      contiguous_ = true;
      return;
    }
    if (range / 4 > node_ids.size() + 1024) return;
    table_.assign(range, kNoIndex);
    for (std::size_t i = 0; i < node_ids.size(); ++i)
      table_[node_ids[i] - base_] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint64_t id) const {
    if (contiguous_) return id - base_ < node_ids_.size() ? static_cast<std::uint32_t>(id - base_) : kNoIndex;
    if (!table_.empty()) return id >= base_ && id - base_ < table_.size() ? table_[id - base_] : kNoIndex;
    const auto at = std::lower_bound(node_ids_.begin(), node_ids_.end(), id);
    return at != node_ids_.end() && *at == id ? static_cast<std::uint32_t>(at - node_ids_.begin()) : kNoIndex;
  }

 private:
  const std::vector<std::uint64_t>& node_ids_;
  std::uint64_t base_ = 0;
  bool contiguous_ = false;
  std::vector<std::uint32_t> table_;
};

// A stretch of the keys of one database: from `lower` (the first key when
// empty) up to but not including `upper` (the last key when empty), in the
// byte order the store keeps its keys in.
struct KeyRange {
  std::string lower;
  std::string upper;
};

// Splits the keys of `db` into at most `parts` stretches over about equal
// spans of ids between the first and the last key. Ids come from a counter,
// so the spans hold about equal numbers of keys. One stretch covers all when
// the ends cannot be read as ids (the walk then meets the problem itself).
// Fails with the store's error when the ends cannot be read.
std::expected<std::vector<KeyRange>, GraphError> split_keys(const store::LmdbTxn& txn,
                                                            const store::DbHandle& db, std::size_t parts) {
  std::vector<KeyRange> ranges(1);
  if (parts <= 1) return ranges;
  auto cursor = db.cursor(txn);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto first = cursor->first();
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first || cursor->key().size() < 8) return ranges;
  const std::uint64_t low = read_id_key(cursor->key());
  auto last = cursor->last();
  if (!last) return std::unexpected(std::move(last.error()));
  if (!*last || cursor->key().size() < 8) return ranges;
  const std::uint64_t high = read_id_key(cursor->key());
  if (high <= low) return ranges;
  const unsigned __int128 span = static_cast<unsigned __int128>(high - low) + 1;
  std::uint64_t previous = low;
  for (std::size_t k = 1; k < parts; ++k) {
    const auto bound = static_cast<std::uint64_t>(low + span * k / parts);
    if (bound == previous) continue;
    previous = bound;
    ranges.back().upper = id_key(bound);
    ranges.push_back({id_key(bound), {}});
  }
  return ranges;
}

// Walks the keys of `range` in order, calling on_entry(id, value) for each,
// where id is the key's first 8 bytes read big-endian. Stops at the first
// failure: a cursor error, a key shorter than 8 bytes (`short_key`), or an
// error returned by on_entry.
template <class OnEntry>
std::optional<GraphError> walk_range(const store::LmdbTxn& txn, const store::DbHandle& db,
                                     const KeyRange& range, const char* short_key, OnEntry&& on_entry) {
  auto cursor = db.cursor(txn);
  if (!cursor) return cursor.error();
  // An upper bound is an id key of 8 bytes: a key of 8 bytes or more reaches
  // it exactly when its id does.
  const bool bounded = !range.upper.empty();
  const std::uint64_t upper_id = bounded ? read_id_key(range.upper) : 0;
  for (auto at = range.lower.empty() ? cursor->first() : cursor->seek(range.lower);; at = cursor->next()) {
    if (!at) return at.error();
    if (!*at) return std::nullopt;
    const std::string_view key = cursor->key();
    if (key.size() < 8) {
      if (bounded && key >= range.upper) return std::nullopt;
      return GraphError::storage(short_key);
    }
    const std::uint64_t id = read_id_key(key);
    if (bounded && id >= upper_id) return std::nullopt;
    if (auto failure = on_entry(id, cursor->value())) return failure;
  }
}

// Whether a stored props field holds the empty map (the one-byte blob 0x80,
// as an array of byte values or as a bin value), which weighs 1.
bool holds_empty_map(std::string_view props_field) {
  using namespace std::string_view_literals;
  return props_field == "\x91\xcc\x80"sv || props_field == "\xc4\x01\x80"sv;
}

// What the walks of the store give: the nodes, their map, and the kept edges
// stretch by stretch in key order.
struct StoreContent {
  std::vector<std::uint64_t> node_ids;
  value::HashMap<std::uint64_t, std::uint32_t> index_of;
  std::vector<EdgeColumns> edges;
};

// Reads "nodes" and "edges" as `txn` sees them, with up to `node_parts`
// respectively `edge_parts` key stretches walked at once, each in its own read
// transaction. Those are used only when they all see the same commit as
// `txn`; otherwise `txn` alone walks everything. Across stretches the first
// failure in key order wins.
std::expected<StoreContent, GraphError> read_store(const store::GraphStore& store,
                                                   const store::LmdbReadTxn& txn, std::size_t edge_parts,
                                                   std::size_t node_parts) {
  edge_parts = std::max<std::size_t>(1, edge_parts);
  node_parts = std::max<std::size_t>(1, node_parts);
  std::size_t parts = std::max(edge_parts, node_parts);
  std::vector<store::LmdbReadTxn> others;
  if (parts > 1) {
    others.reserve(parts - 1);
    auto seen = txn.id();
    if (!seen) return std::unexpected(std::move(seen.error()));
    while (others.size() + 1 < parts) {
      auto other = store.read_txn();
      if (!other) return std::unexpected(std::move(other.error()));
      auto id = other->id();
      if (!id) return std::unexpected(std::move(id.error()));
      if (*id != *seen) break;  // a commit came in between
      others.push_back(std::move(*other));
    }
    if (others.size() + 1 < parts) {
      others.clear();
      edge_parts = 1;
      node_parts = 1;
    }
  }
  const auto txn_of = [&](std::size_t part) -> const store::LmdbReadTxn& {
    return part == 0 ? txn : others[part - 1];
  };
  const auto first_failure =
      [](std::vector<std::optional<GraphError>>& failures) -> std::optional<GraphError> {
    for (auto& failure : failures) {
      if (failure) return std::move(*failure);
    }
    return std::nullopt;
  };

  StoreContent content;
  // The key order of "nodes" is ascending node id already.
  {
    auto counted = store.nodes.entry_count(txn);
    if (!counted) return std::unexpected(std::move(counted.error()));
    // The count is the transaction's own, so the walk meets no more nodes.
    if (auto fits = check_node_count(*counted); !fits) return std::unexpected(std::move(fits.error()));
    const std::size_t node_count = *counted;
    auto split = split_keys(txn, store.nodes, node_parts);
    if (!split) return std::unexpected(std::move(split.error()));
    const std::vector<KeyRange>& ranges = *split;
    std::vector<std::vector<std::uint64_t>> ids(ranges.size());
    std::vector<std::optional<GraphError>> failures(ranges.size());
    for_each_part(ranges.size(), [&](std::size_t part) {
      // Filled here and handed over at the end: the vectors of neighbouring
      // parts share cache lines.
      std::vector<std::uint64_t> own;
      own.reserve(ranges.size() == 1 ? node_count : node_count / ranges.size() * 5 / 4 + 1024);
      failures[part] = walk_range(txn_of(part), store.nodes, ranges[part], "node key shorter than 8 bytes",
                                  [&](std::uint64_t id, std::string_view) -> std::optional<GraphError> {
                                    own.push_back(id);
                                    return std::nullopt;
                                  });
      ids[part] = std::move(own);
    });
    if (auto failure = first_failure(failures)) return std::unexpected(std::move(*failure));
    if (ids.size() == 1) {
      content.node_ids = std::move(ids[0]);
    } else {
      content.node_ids.reserve(node_count);
      for (const auto& part : ids) content.node_ids.insert(content.node_ids.end(), part.begin(), part.end());
    }
  }

  const DenseLookup lookup(content.node_ids);
  auto edges_counted = store.edges.entry_count(txn);
  if (!edges_counted) return std::unexpected(std::move(edges_counted.error()));
  const std::size_t edge_count = *edges_counted;
  auto split = split_keys(txn, store.edges, edge_parts);
  if (!split) return std::unexpected(std::move(split.error()));
  const std::vector<KeyRange>& ranges = *split;
  const std::size_t stretches = ranges.size();
  content.edges.resize(stretches);
  // Beside the walks, one part builds the map of node ids.
  std::vector<std::optional<GraphError>> failures(stretches);
  for_each_part(stretches + 1, [&](std::size_t part) {
    if (part == stretches) {
      content.index_of = index_nodes(content.node_ids);
      return;
    }
    // Filled here and handed over at the end, like the node ids.
    EdgeColumns out;
    out.reserve(stretches == 1 ? edge_count : edge_count / stretches * 5 / 4 + 1024);
    std::string blob;  // reused for every edge of the stretch
    failures[part] = walk_range(
        txn_of(part), store.edges, ranges[part], "edge key shorter than 8 bytes",
        [&](std::uint64_t id, std::string_view value) -> std::optional<GraphError> {
          auto record = store::EdgeRecord::decode_header(value);
          if (!record) return record.error();
          const std::uint32_t source = lookup.find(record->src);
          const std::uint32_t target = lookup.find(record->dst);
          if (source == kNoIndex || target == kNoIndex) return std::nullopt;
          double weight = 1.0;
          if (!holds_empty_map(record->props_field)) {
            record->props(blob);
            weight = blob_weight(blob);
          }
          out.push(source, target, record->edge_type, id, weight);
          return std::nullopt;
        });
    content.edges[part] = std::move(out);
  });
  if (auto failure = first_failure(failures)) return std::unexpected(std::move(*failure));
  return content;
}

}  // namespace

CsrSnapshot build_csr(std::vector<std::uint64_t> node_ids, std::span<const CsrEdge> edges) {
  std::sort(node_ids.begin(), node_ids.end());
  auto index_of = index_nodes(node_ids);
  const std::size_t parts = parts_for(edges.size(), 0);
  PartPool pool(parts);
  PoolScope scope(pool);
  std::vector<EdgeColumns> stretches(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    EdgeColumns& out = stretches[part];
    for (std::size_t k = part * edges.size() / parts; k < (part + 1) * edges.size() / parts; ++k) {
      const CsrEdge& e = edges[k];
      const auto s = index_of.find(e.source);
      const auto t = index_of.find(e.target);
      if (s == index_of.end() || t == index_of.end()) continue;
      out.push(s->second, t->second, e.type, e.edge_id, e.weight);
    }
  }
  return assemble(std::move(node_ids), std::move(index_of), std::move(stretches), 0);
}

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> build_csr_snapshot_in(
    const store::GraphStore& store, const store::LmdbReadTxn& txn, std::size_t parts) {
  return catch_out_of_memory([&]() -> std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> {
    auto commit = txn.id();
    if (!commit) return std::unexpected(std::move(commit.error()));
    PartPool pool(parts);
    PoolScope scope(pool);
    auto content = read_store(store, txn, parts, parts);
    if (!content) return std::unexpected(std::move(content.error()));
    auto snapshot = std::make_shared<CsrSnapshot>(
        assemble(std::move(content->node_ids), std::move(content->index_of), std::move(content->edges), 0));
    snapshot->commit = *commit;
    return snapshot;
  });
}

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> build_csr_snapshot(
    const store::GraphStore& store, std::int32_t thread_count) {
  return catch_out_of_memory([&]() -> std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> {
    auto txn = store.read_txn();
    if (!txn) return std::unexpected(txn.error());
    auto commit = txn->id();
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto edge_count = store.edges.entry_count(*txn);
    if (!edge_count) return std::unexpected(std::move(edge_count.error()));
    auto node_count = store.nodes.entry_count(*txn);
    if (!node_count) return std::unexpected(std::move(node_count.error()));
    const std::size_t edge_parts = parts_for(*edge_count, thread_count);
    const std::size_t node_parts = parts_for(*node_count, thread_count);
    PartPool pool(std::max(edge_parts, node_parts));
    PoolScope scope(pool);
    // Twice as many stretches of edges as threads even out the walks when
    // some threads get less of the machine than others.
    auto content = read_store(store, *txn, edge_parts > 1 ? 2 * edge_parts : 1, node_parts);
    if (!content) return std::unexpected(std::move(content.error()));
    txn->abort();
    auto snapshot = std::make_shared<CsrSnapshot>(
        assemble(std::move(content->node_ids), std::move(content->index_of), std::move(content->edges),
                 thread_count));
    snapshot->commit = *commit;
    return snapshot;
  });
}

}  // namespace kavrodb::topology
