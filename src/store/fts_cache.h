// Read-side cache of full-text indexes, one per store: for each index, the
// document lengths and the recently searched terms' postings, decoded, as one
// committed state holds them. An entry is used only by a read-only
// transaction that sees exactly the commit the entry was read at; any other
// commit replaces the index's entry on its next use. The stored form is not
// changed: the cache is derived from "fts_docs" and "fts_postings" alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "store/graph_error.h"
#include "store/ids.h"
#include "store/lmdb_env.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::store::fts_mod {

// Document lengths of one index; a node that is no document reads 0.
class LengthTable {
 public:
  // Marks a stored length value of the wrong size: reading that node fails.
  static constexpr std::uint32_t kCorrupt = ~std::uint32_t{0};

  // Every "fts_docs" entry of the index in `txn`, in one pass.
  static std::expected<LengthTable, GraphError> read(const GraphStore& s, const LmdbTxn& txn, LabelId label,
                                                     PropKeyId prop);
  // The length of `node`, 0 when none, kCorrupt for a damaged value.
  std::uint32_t get(NodeId node) const {
    if (!dense_.empty() || sparse_.empty()) {
      const NodeId i = node - base_;
      return node >= base_ && i < dense_.size() ? dense_[i] : 0;
    }
    auto it = sparse_.find(node);
    return it == sparse_.end() ? 0 : it->second;
  }
  std::size_t bytes() const { return dense_.size() * 4 + sparse_.size() * 16; }

 private:
  NodeId base_ = 0;                       // node id of dense_[0]
  std::vector<std::uint32_t> dense_;      // when the ids are close together
  absl::flat_hash_map<NodeId, std::uint32_t> sparse_;  // otherwise
};

// Postings are summarised in blocks of this many, the last block shorter.
inline constexpr std::size_t kPostingBlock = 16;

// A caller's weight of one posting, from its frequency and its document's
// length (0 for a node without one or with a damaged one); blocks keep its
// largest value.
struct PostingWeight {
  std::uint64_t key = 0;  // tells weights apart: a list kept under another key is not reused
  std::function<float(std::uint32_t tf, std::uint32_t length)> of;
};

// A term's postings as parallel arrays in ascending node order, with the
// summary of every block of kPostingBlock postings.
struct TermPostings {
  std::vector<NodeId> nodes;
  std::vector<std::uint32_t> tfs;
  std::vector<NodeId> block_last;   // node of each block's last posting
  std::vector<float> block_weight;  // largest weight of each block's postings
  std::size_t bytes() const { return nodes.size() * 12 + block_last.size() * 12 + 64; }

  // Fills the block summaries from nodes and tfs under `lengths`.
  void summarise(const LengthTable& lengths, const PostingWeight& weight);
};

class TextCache {
 public:
  // Term lists kept per store, in bytes of decoded postings; the least
  // recently used go first.
  static constexpr std::size_t kTermBudget = std::size_t{64} << 20;
  // Indexes kept per store.
  static constexpr std::size_t kIndexes = 16;

  // The document lengths of the index as `txn` sees them: from the cache when
  // it holds `txn`'s commit, else read and kept. Errors are the storage
  // engine's.
  std::expected<std::shared_ptr<const LengthTable>, GraphError> lengths(const GraphStore& s, const LmdbReadTxn& txn,
                                                                        LabelId label, PropKeyId prop);
  // The postings of `term` as `txn` sees them, with block summaries of
  // `weight` under `lengths` (the table of the same transaction); the same
  // caching, per weight key. Errors as read_postings.
  std::expected<std::shared_ptr<const TermPostings>, GraphError> term(const GraphStore& s, const LmdbReadTxn& txn,
                                                                      LabelId label, PropKeyId prop,
                                                                      std::string_view term,
                                                                      const LengthTable& lengths,
                                                                      const PostingWeight& weight);

 private:
  struct Entry;
  // The index's entry for `commit`, a fresh one replacing an older commit's.
  std::shared_ptr<Entry> entry(LabelId label, PropKeyId prop, std::uint64_t commit);
  void evict();

  std::mutex lock_;
  std::list<std::shared_ptr<Entry>> entries_;  // most recently used first
};

}  // namespace kavrodb::store::fts_mod
