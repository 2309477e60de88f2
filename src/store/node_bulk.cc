/*
 * Loads many nodes in one write transaction, writing in key order where it can. NodeLoader::add
 * writes each node's record at once but holds label keys and plain index keys in memory, and flush
 * sorts and puts them when they grow large. The next node id and the label counts live in the
 * loader until finish stores them, so finish must run before the transaction commits.
 */
#include <algorithm>

#include "store/bulk_load.h"
#include "store/bytes.h"
#include "store/catalog.h"
#include "store/node.h"
#include "store/props.h"
#include "value/statement_limits.h"

namespace kavrodb::store::node {

namespace {

// Gathered index keys are put once they hold this many bytes, which bounds
// the memory of a load however many nodes it creates.
constexpr std::size_t kFlushBytes = std::size_t{256} << 20;

}  // namespace

// Keys lie end to end in one string and are remembered as offset and length, since pointers into
// the arena would dangle when it grows. Adding "ab" then "cde" gives the spans (0, 2) and (2, 3).
void SortedKeys::add(std::string_view key) {
  spans_.emplace_back(arena_.size(), key.size());
  arena_.append(key);
}

std::expected<void, GraphError> SortedKeys::put_all(const DbHandle& db, LmdbWriteTxn& txn) {
  const auto view = [this](const std::pair<std::size_t, std::size_t>& at) {
    return std::string_view(arena_).substr(at.first, at.second);
  };
  std::sort(spans_.begin(), spans_.end(), [&](const auto& a, const auto& b) { return view(a) < view(b); });
  bool append = true;
  for (const auto& at : spans_) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    if (auto r = db.put_ascending(txn, view(at), {}, append); !r) return r;
  }
  arena_.clear();
  spans_.clear();
  return {};
}

std::expected<NodeId, GraphError> NodeLoader::add(const GraphStore& s, LmdbWriteTxn& txn,
                                                  index::UpkeepCache& cache,
                                                  std::span<const std::string> labels,
                                                  const value::JsonValue& props) {
  auto blob = props::encode(props);
  if (!blob) return std::unexpected(blob.error());
  // Index upkeep sees the properties exactly as they will be read back.
  auto fresh = props::decode(*blob);
  if (!fresh) return std::unexpected(fresh.error());
  labels_.clear();
  for (const std::string& name : labels) {
    auto known = label_ids_.find(absl::string_view(name.data(), name.size()));
    if (known == label_ids_.end()) {
      auto id = catalog::label_id_or_create(s.meta, txn, name);
      if (!id) return std::unexpected(id.error());
      known = label_ids_.emplace(name, *id).first;
    }
    // A label named twice is kept once, so the node is not counted twice under it.
    if (std::find(labels_.begin(), labels_.end(), known->second) == labels_.end())
      labels_.push_back(known->second);
  }
  // The stored counter is read for the first node only. Later ids come from memory, so a
  // create_node in the same transaction before finish would draw on a stale counter.
  if (!next_) {
    auto counter = catalog::read_count(s.meta, txn, "next_node_id");
    if (!counter) return std::unexpected(counter.error());
    next_ = *counter;
  }
  const NodeId id = (*next_)++;
  if (auto p = s.nodes.put_ascending(txn, be64(id), record::encode_node(labels_, *blob), nodes_append_); !p)
    return std::unexpected(p.error());
  for (LabelId label : labels_) {
    auto count =
        std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == label; });
    if (count == counts_.end()) count = counts_.insert(counts_.end(), {label, 0});
    ++count->second;
    auto info = cache.label(s, txn, label);
    if (!info) return std::unexpected(info.error());
    const index::LabelIndexes& indexes = (*info)->indexes;
    // Labels with a text or declared index are written straight away through the full upkeep; for
    // the others the keys are only gathered for flush.
    if (indexes.text || !indexes.declared.empty()) {
      if (auto p = s.label_idx.put_key12(txn, label, id); !p) return std::unexpected(p.error());
      if (auto x = index_node_properties(s, txn, label, (*info)->upkeep_name, id, *fresh); !x)
        return std::unexpected(x.error());
      continue;
    }
    label_keys_.emplace_back(label, id);
    auto keys = index::node_index_keys(s, txn, indexes, label, (*info)->upkeep_name, id, *fresh, true,
                                       cache.prop_keys);
    if (!keys) return std::unexpected(keys.error());
    for (const std::string& key : *keys) index_keys_.add(key);
  }
  // Each label pair is counted as 16 bytes, so label keys alone reach the limit at 268,435,456 /
  // 16 = 16,777,216 pairs.
  if (index_keys_.bytes() + 16 * label_keys_.size() >= kFlushBytes)
    if (auto r = flush(s, txn); !r) return std::unexpected(r.error());
  return id;
}

std::expected<void, GraphError> NodeLoader::flush(const GraphStore& s, LmdbWriteTxn& txn) {
  // Pairs sort by label, then node, which is the byte order of the big-endian 12-byte keys.
  std::sort(label_keys_.begin(), label_keys_.end());
  bool append = true;
  for (const auto& [label, node] : label_keys_) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    if (auto r = s.label_idx.put_ascending(txn, key12(label, node), {}, append); !r) return r;
  }
  label_keys_.clear();
  return index_keys_.put_all(s.node_prop_idx, txn);
}

std::expected<void, GraphError> NodeLoader::finish(const GraphStore& s, LmdbWriteTxn& txn) {
  if (auto r = flush(s, txn); !r) return r;
  for (const auto& [label, n] : counts_)
    if (auto c = catalog::add_label_count(s.meta, txn, label, n); !c) return c;
  counts_.clear();
  // With no node added, next_ is empty and the stored counter is left alone.
  if (next_)
    if (auto p = s.meta.put(txn, "next_node_id", be64(*next_)); !p) return p;
  return {};
}

}  // namespace kavrodb::store::node
