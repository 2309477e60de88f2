/*
 * Keeps, per label id, the ascending list of nodes that carry the label, filled by one scan of the
 * label index and later patched from the records of changed nodes. Both steps read through the
 * caller's transaction. The patching needs the lists sorted for its binary searches and merges,
 * and leaves them sorted again. Lookups hand out views into these lists, so a view must not be
 * used after a later refresh.
 */
#include "columns/label_members.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "store/bytes.h"
#include "store/graph_store.h"
#include "store/records.h"

namespace kavrodb::columns {

using store::GraphError;

std::expected<LabelMembers, GraphError> LabelMembers::build(const store::GraphStore& s,
                                                            const store::LmdbTxn& txn) {
  LabelMembers out;
  std::vector<std::uint64_t>* at = nullptr;  // the members of the label of the previous key
  store::LabelId current = 0;
  // Keys are (label, node) big-endian: label by label, each one's nodes ascending.
  auto r = s.label_idx.scan_keys(txn, "", [&](std::string_view k) -> std::expected<bool, GraphError> {
    // A key is 4 bytes of label followed by 8 bytes of node id; the length is checked before the
    // reads at fixed offsets below.
    if (k.size() != 12) return std::unexpected(GraphError::corrupt("label_idx key has wrong length"));
    const store::LabelId label = store::read_be32(k.data());
    // Testing `at` as well as the label lets a first label of 0 open its list, although `current`
    // also starts at 0.
    if (!at || label != current) {
      current = label;
      at = &out.members_[label];
    }
    at->push_back(store::read_be64(k.data() + 4));
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, GraphError> LabelMembers::refresh(const store::GraphStore& s, const store::LmdbTxn& txn,
                                                      std::span<const store::NodeId> ids) {
  std::vector<std::uint64_t> changed(ids.begin(), ids.end());
  // Sorted and free of repeats, so that every list derived from it below is ascending and names a
  // node once.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  // Each changed node's labels now, read before anything changes.
  std::vector<std::vector<store::LabelId>> now(changed.size());
  for (std::size_t i = 0; i < changed.size(); ++i) {
    auto bytes = s.nodes.get_by_id(txn, changed[i]);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) continue;  // deleted: in no label
    auto labels = store::NodeRecord::decode_labels_field(**bytes);
    if (!labels) return std::unexpected(std::move(labels.error()));
    now[i] = std::move(*labels);
  }
  // Per label, the changed nodes it must hold (ascending, as `changed` is).
  value::HashMap<store::LabelId, std::vector<std::uint64_t>> wanted;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    for (store::LabelId l : now[i]) wanted[l].push_back(changed[i]);
  }
  // A label gaining its first node gets an empty list here, so that the loop below visits it
  // without inserting into the map it walks.
  for (auto& [label, add] : wanted) members_.try_emplace(label);
  const std::vector<std::uint64_t> none;
  for (auto& [label, ids_of] : members_) {
    auto w = wanted.find(label);
    const std::vector<std::uint64_t>& add = w == wanted.end() ? none : w->second;
    const auto member = [&](std::uint64_t id) {
      return std::binary_search(ids_of.begin(), ids_of.end(), id);
    };
    // With members 1, 4, 7, changed nodes 4, 5 and only 5 wanted, `enter` is 5 and `leave` is 4;
    // the merge then gives 1, 5, 7.
    std::vector<std::uint64_t> enter, leave;
    for (std::uint64_t id : add) {
      if (!member(id)) enter.push_back(id);
    }
    for (std::uint64_t id : changed) {
      if (member(id) && !std::binary_search(add.begin(), add.end(), id)) leave.push_back(id);
    }
    if (leave.empty() && (enter.empty() || ids_of.empty() || enter.front() > ids_of.back())) {
      ids_of.insert(ids_of.end(), enter.begin(),
                    enter.end());  // the common case: new nodes past every member
      continue;
    }
    std::vector<std::uint64_t> kept;
    // `leave` holds only current members, each once, so the subtraction cannot wrap.
    kept.reserve(ids_of.size() - leave.size());
    std::set_difference(ids_of.begin(), ids_of.end(), leave.begin(), leave.end(), std::back_inserter(kept));
    ids_of.clear();
    ids_of.reserve(kept.size() + enter.size());
    std::merge(kept.begin(), kept.end(), enter.begin(), enter.end(), std::back_inserter(ids_of));
  }
  return {};
}

// A list that refresh has emptied stays in the map and reads the same as an unknown label.
std::span<const std::uint64_t> LabelMembers::of(store::LabelId label) const {
  auto it = members_.find(label);
  if (it == members_.end()) return {};
  return it->second;
}

}  // namespace kavrodb::columns
