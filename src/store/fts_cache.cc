/*
 * Keeps decoded lengths and postings of text indexes in memory, bound to the commit they were read
 * at. cached_lengths and cached_term answer from memory; after a miss, read_lengths loads the
 * lengths itself, while keep_term takes a list that its caller has read and summarised. The
 * TextCache methods reach their data through entry(), which picks the slot for an index and
 * commit, and they do so under lock_. Results leave as shared pointers to const data, so eviction
 * does not free a list that a reader still holds.
 */
#include "store/fts_cache.h"

#include <algorithm>
#include <limits>

#include "store/bytes.h"
#include "store/fts_index.h"
#include "store/graph_store.h"
#include "store/index_key.h"

namespace kavrodb::store::fts_mod {

struct TextCache::Entry {
  LabelId label;
  PropKeyId prop;
  std::uint64_t commit;
  // Null until read_lengths has stored a table.
  std::shared_ptr<const LengthTable> lengths;
  // Terms, most recently used first, and where each stands in that list.
  using Terms = std::list<std::pair<std::string, std::shared_ptr<const TermPostings>>>;
  Terms terms;
  // Keyed by term_key, not by the bare term. List iterators survive splicing and the removal of
  // other nodes, so a term can move to the front without an update here.
  value::HashMap<std::string, Terms::iterator> where;
  // Sum of bytes() over `terms`; `lengths` is not counted.
  std::size_t bytes = 0;
};

std::expected<LengthTable, GraphError> LengthTable::read(const GraphStore& s, const LmdbTxn& txn,
                                                         LabelId label, PropKeyId prop) {
  std::vector<std::pair<NodeId, std::uint32_t>> all;
  auto scanned = s.fts_docs.scan_prefix(txn, graph::scoped_key(label, prop, {}), [&](std::string_view k,
                                                                                    std::string_view v) {
    // A key is label (4 bytes), property (4) and node (8); keys of another size are passed over.
    if (k.size() == 16)
      all.emplace_back(read_be64(k.data() + 8), v.size() == 4 ? read_be32(v.data()) : kCorrupt);
    return true;
  });
  if (!scanned) return std::unexpected(scanned.error());
  LengthTable t;
  if (all.empty()) return t;
  // Keys come in ascending node order.
  const NodeId lo = all.front().first, hi = all.back().first;
  // The dense form costs 4 bytes for each id from lo to hi, so it is taken only for a small span:
  // 1000 documents go dense while hi - lo is below 8096. The unsigned subtraction relies on the
  // ascending scan.
  if (hi - lo < 4 * all.size() + 4096) {
    t.base_ = lo;
    t.dense_.assign(static_cast<std::size_t>(hi - lo) + 1, 0);
    for (const auto& [node, length] : all) t.dense_[node - lo] = length;
  } else {
    t.sparse_.reserve(all.size());
    for (const auto& [node, length] : all) t.sparse_.emplace(node, length);
  }
  return t;
}

LengthSource::LengthSource(const GraphStore& s, const LmdbTxn& txn, LabelId label, PropKeyId prop)
    : reader_(std::make_unique<DocLengthReader>(s, txn, label, prop)) {}

LengthSource::LengthSource(std::shared_ptr<const LengthTable> table) : table_(std::move(table)) {}

// Defined here because destroying reader_ needs the complete DocLengthReader, which the header
// only declares.
LengthSource::~LengthSource() = default;

// Reached only without a table. The first storage failure sticks, so later calls return 0 without
// touching the store; a damaged value gives kCorrupt for that node alone and leaves failure_
// unset.
std::uint32_t LengthSource::read(NodeId node) {
  if (failure_) return 0;
  auto length = reader_->get(node);
  if (length) return length->value_or(0);
  if (length.error().kind() == GraphError::Kind::CorruptStorage) return LengthTable::kCorrupt;
  failure_ = length.error();
  return 0;
}

void TermPostings::summarise(LengthSource* lengths, const PostingWeight& weight) {
  with_lengths = lengths != nullptr;
  // Rounds up: 40 postings make 3 blocks of 16, 16 and 8, ending at nodes[15], nodes[31] and
  // nodes[39].
  const std::size_t blocks = (nodes.size() + kPostingBlock - 1) / kPostingBlock;
  block_last.clear();
  block_weight.clear();
  block_last.reserve(blocks);
  block_weight.reserve(blocks);
  for (std::size_t start = 0; start < nodes.size(); start += kPostingBlock) {
    const std::size_t end = std::min(nodes.size(), start + kPostingBlock);
    float best = -std::numeric_limits<float>::infinity();
    for (std::size_t i = start; i < end; ++i) {
      // A damaged length reads 0 here, as the search scores it before failing.
      const std::uint32_t length = lengths ? lengths->get(nodes[i]) : 0;
      best = std::max(best, weight.of(tfs[i], length == LengthTable::kCorrupt ? 0 : length));
    }
    block_last.push_back(nodes[end - 1]);
    block_weight.push_back(best);
  }
}

// The caller must hold lock_. Even a plain lookup creates an empty entry for an index not yet
// held, which can push out the least recently used one.
std::shared_ptr<TextCache::Entry> TextCache::entry(LabelId label, PropKeyId prop, std::uint64_t commit) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->label != label || (*it)->prop != prop) continue;
    if ((*it)->commit != commit) {
      // A reader on an older snapshot gets an entry that is not listed in entries_, so it cannot
      // displace the newer commit; what it stores there goes away with the last pointer to it.
      if ((*it)->commit > commit) return std::make_shared<Entry>(Entry{label, prop, commit, {}, {}, {}, 0});
      *it = std::make_shared<Entry>(Entry{label, prop, commit, {}, {}, {}, 0});
    }
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front();
  }
  entries_.push_front(std::make_shared<Entry>(Entry{label, prop, commit, {}, {}, {}, 0}));
  if (entries_.size() > kIndexes) entries_.pop_back();
  return entries_.front();
}

// Takes terms from the back of the least recently used index first. A list just added to a listed
// entry is the last to go, but it goes too if it alone exceeds the budget.
void TextCache::evict() {
  std::size_t total = 0;
  for (const auto& e : entries_) total += e->bytes;
  for (auto it = entries_.rbegin(); total > kTermBudget && it != entries_.rend(); ++it) {
    Entry& e = **it;
    while (total > kTermBudget && !e.terms.empty()) {
      const std::size_t b = e.terms.back().second->bytes();
      // The key string lives in the list node, so the map entry must go before the node is popped.
      e.where.erase(e.terms.back().first);
      e.terms.pop_back();
      e.bytes -= b;
      total -= b;
    }
  }
}

std::shared_ptr<const LengthTable> TextCache::cached_lengths(const LmdbReadTxn& txn, LabelId label,
                                                             PropKeyId prop) {
  auto commit = txn.id();
  if (!commit) return nullptr;
  std::lock_guard g(lock_);
  return entry(label, prop, *commit)->lengths;
}

bool TextCache::holds(const LmdbReadTxn& txn, LabelId label, PropKeyId prop) {
  auto commit = txn.id();
  if (!commit) return false;
  std::lock_guard g(lock_);
  const auto e = entry(label, prop, *commit);
  // entry() may just have made an empty slot, so only its contents show that something was read.
  return e->lengths || !e->terms.empty();
}

std::expected<std::shared_ptr<const LengthTable>, GraphError> TextCache::read_lengths(const GraphStore& s,
                                                                                      const LmdbReadTxn& txn,
                                                                                      LabelId label,
                                                                                      PropKeyId prop) {
  // Read without the lock, so a full scan does not hold up other searches. Two readers may both do
  // this; the first to store wins and the other returns the stored table.
  auto read = LengthTable::read(s, txn, label, prop);
  if (!read) return std::unexpected(read.error());
  auto table = std::make_shared<const LengthTable>(std::move(*read));
  auto commit = txn.id();
  if (!commit) return table;
  std::lock_guard g(lock_);
  auto e = entry(label, prop, *commit);
  if (!e->lengths) e->lengths = table;
  return e->lengths;
}

namespace {
// The weight key is a fixed 8-byte suffix, so different pairs never give the same string; "cat"
// becomes 11 bytes.
std::string term_key(std::string_view term, std::uint64_t key) {
  std::string k(term);
  append_be64(k, key);
  return k;
}
}  // namespace

std::shared_ptr<const TermPostings> TextCache::cached_term(const LmdbReadTxn& txn, LabelId label,
                                                           PropKeyId prop, std::string_view term,
                                                           std::uint64_t key) {
  auto commit = txn.id();
  if (!commit) return nullptr;
  std::lock_guard g(lock_);
  auto e = entry(label, prop, *commit);
  auto it = e->where.find(term_key(term, key));
  if (it == e->where.end()) return nullptr;
  // Splicing relinks the node without moving it, so `it->second` still points at it afterwards.
  e->terms.splice(e->terms.begin(), e->terms, it->second);
  return it->second->second;
}

void TextCache::keep_term(const LmdbReadTxn& txn, LabelId label, PropKeyId prop, std::string_view term,
                          std::uint64_t key, std::shared_ptr<const TermPostings> list) {
  auto commit = txn.id();
  if (!commit) return;
  std::string k = term_key(term, key);
  std::lock_guard g(lock_);
  auto e = entry(label, prop, *commit);
  if (auto it = e->where.find(k); it != e->where.end()) {
    std::shared_ptr<const TermPostings>& kept = it->second->second;
    if (kept->with_lengths || !list->with_lengths) return;
    e->bytes = e->bytes - kept->bytes() + list->bytes();
    kept = std::move(list);
    return;
  }
  e->bytes += list->bytes();
  e->terms.emplace_front(k, std::move(list));
  e->where.emplace(std::move(k), e->terms.begin());
  evict();
}

}  // namespace kavrodb::store::fts_mod
