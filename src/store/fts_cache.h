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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/graph_error.h"
#include "store/ids.h"
#include "store/lmdb_env.h"
#include "value/hash_table.h"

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

 private:
  NodeId base_ = 0;                       // node id of dense_[0]
  std::vector<std::uint32_t> dense_;      // when the ids are close together
  value::HashMap<NodeId, std::uint32_t> sparse_;  // otherwise
};

class DocLengthReader;

// The document lengths of one index as one transaction sees them: a table
// read whole, or one value at a time from the store. A length value of the
// wrong size reads LengthTable::kCorrupt; a storage failure reads 0 and is
// kept in failure().
class LengthSource {
 public:
  explicit LengthSource(std::shared_ptr<const LengthTable> table);
  // Reads from `txn`, which must outlive the source.
  LengthSource(const GraphStore& s, const LmdbTxn& txn, LabelId label, PropKeyId prop);
  ~LengthSource();
  LengthSource(const LengthSource&) = delete;
  LengthSource& operator=(const LengthSource&) = delete;

  std::uint32_t get(NodeId node) {
    return table_ ? table_->get(node) : read(node);
  }
  const std::optional<GraphError>& failure() const { return failure_; }

 private:
  std::uint32_t read(NodeId node);
  std::shared_ptr<const LengthTable> table_;
  std::unique_ptr<DocLengthReader> reader_;
  std::optional<GraphError> failure_;
};

// Postings are summarised in blocks of this many, the last block shorter.
inline constexpr std::size_t kPostingBlock = 16;

// A caller's weight of one posting, from its frequency and its document's
// length (0 for a node without one or with a damaged one); blocks keep its
// largest value.
struct PostingWeight {
  std::uint64_t key = 0;  // tells weights apart: a list kept under another key is not reused
  std::function<float(std::uint32_t tf, std::uint32_t length)> of;
  // of(tf, 0) is at or above of(tf, l) for every length l, so blocks can be
  // summarised without reading lengths.
  bool length_free = false;
};

// A term's postings as parallel arrays in ascending node order, with the
// summary of every block of kPostingBlock postings.
struct TermPostings {
  std::vector<NodeId> nodes;
  std::vector<std::uint32_t> tfs;
  std::vector<NodeId> block_last;   // node of each block's last posting
  std::vector<float> block_weight;  // largest weight of each block's postings
  bool with_lengths = true;  // false: block weights taken with length 0 throughout
  std::size_t bytes() const { return nodes.size() * 12 + block_last.size() * 12 + 64; }

  // Fills the block summaries from nodes and tfs under `lengths`, or with
  // length 0 for every posting when there are none.
  void summarise(LengthSource* lengths, const PostingWeight& weight);
};

class TextCache {
 public:
  // Term lists kept per store, in bytes of decoded postings; the least
  // recently used go first.
  static constexpr std::size_t kTermBudget = std::size_t{64} << 20;
  // Indexes kept per store.
  static constexpr std::size_t kIndexes = 16;

  // The document lengths of the index as `txn` sees them, when the cache
  // holds them for `txn`'s commit; else none.
  std::shared_ptr<const LengthTable> cached_lengths(const LmdbReadTxn& txn, LabelId label, PropKeyId prop);
  // Whether the cache holds anything of the index for `txn`'s commit, that
  // is whether an earlier search read it.
  bool holds(const LmdbReadTxn& txn, LabelId label, PropKeyId prop);
  // Reads the document lengths of the index in `txn` and keeps them for its
  // commit. Errors are the storage engine's.
  std::expected<std::shared_ptr<const LengthTable>, GraphError> read_lengths(const GraphStore& s,
                                                                             const LmdbReadTxn& txn,
                                                                             LabelId label, PropKeyId prop);
  // The postings of `term` summarised under the weight with `key`, when the
  // cache holds them for `txn`'s commit; else none.
  std::shared_ptr<const TermPostings> cached_term(const LmdbReadTxn& txn, LabelId label, PropKeyId prop,
                                                  std::string_view term, std::uint64_t key);
  // Keeps `list`, read and summarised in `txn`, for `txn`'s commit; it
  // replaces a kept list of the term only when that one was summarised
  // without lengths and `list` with them.
  void keep_term(const LmdbReadTxn& txn, LabelId label, PropKeyId prop, std::string_view term,
                 std::uint64_t key, std::shared_ptr<const TermPostings> list);

 private:
  struct Entry;
  // The index's entry for `commit`, a fresh one replacing an older commit's.
  std::shared_ptr<Entry> entry(LabelId label, PropKeyId prop, std::uint64_t commit);
  void evict();

  std::mutex lock_;
  std::list<std::shared_ptr<Entry>> entries_;  // most recently used first
};

}  // namespace kavrodb::store::fts_mod
