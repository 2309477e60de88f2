/*
 * Answers a full-text query over one or more indexes and returns ranked hits. search() rejects a
 * blank query, picks the indexes by label and property, runs search_index() on each and adds up
 * the scores per node. search_index() reads statistics, postings and lengths in one read
 * transaction, reuses term lists from the store's cache, attaches score bounds to them and leaves
 * the ranking to block_max_wand. Each index has its own transaction, so a search over several is
 * not one snapshot.
 */
#include "search/text_search.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <iterator>
#include <memory>
#include <optional>

#include "store/catalog.h"
#include "store/fts_cache.h"
#include "store/fts_index.h"
#include "store/fts_upkeep.h"
#include "value/hash_table.h"
#include "value/utf8.h"

namespace kavrodb::search::text {
namespace {

using store::GraphError;
using store::IndexListing;
using store::NodeId;
using value::is_white_space;

// Whether the text holds anything but white space (ill-formed bytes count as
// something).
bool blank(std::string_view s) {
  // Read as unsigned bytes, since a signed char of 0x80 or more would turn negative and fail the
  // range tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    char32_t c;
    std::size_t len;
    // Decodes one code point by hand. The bytes E3 80 80 give 0x3 << 12 = U+3000, the ideographic
    // space. Four-byte sequences fall to the last branch, which is right because Unicode has no
    // white space above U+FFFF.
    if (b < 0x80) c = b, len = 1;
    else if ((b & 0xE0) == 0xC0 && i + 1 < n) c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F), len = 2;
    else if ((b & 0xF0) == 0xE0 && i + 2 < n)
      c = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F), len = 3;
    else return false;
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

// With both label and property given, a missing index is reported by name. With fewer filters the
// indexes are listed and matched, and the error tells which filter found nothing.
std::expected<std::vector<IndexListing>, TextError> select_indexes(const store::GraphStore& s,
                                                                   const TextSearchOptions& o) {
  if (o.label && o.property) {
    auto has = store::fts_mod::has_text_index(s, *o.label, *o.property);
    if (!has) return std::unexpected(TextError::core(has.error()));
    if (!*has) return std::unexpected(TextError::index_not_found(*o.label, *o.property));
  }
  auto all = store::fts_mod::list_text_indexes(s);
  if (!all) return std::unexpected(TextError::core(all.error()));
  std::vector<IndexListing> chosen;
  for (IndexListing& e : *all) {
    if ((o.label && e.name != *o.label) || (o.property && e.property != *o.property)) continue;
    chosen.push_back(std::move(e));
    if (o.label && o.property) break;  // the first match is the index
  }
  // If both names were given and the index is gone by the second call, the choice stays empty
  // without an error, and search() then returns no hits.
  if (chosen.empty() && !(o.label && o.property)) {
    if (o.label) return std::unexpected(TextError::no_index_for_label(*o.label));
    if (o.property) return std::unexpected(TextError::no_index_for_property(*o.property));
    return std::unexpected(TextError::no_indexes());
  }
  return chosen;
}

// Nodes present in every list (each ascending).
std::vector<NodeId> intersect(const std::vector<std::shared_ptr<const store::fts_mod::TermPostings>>& lists) {
  // Narrows the result list by list: {1, 4, 7}, {4, 7, 9} and {7} leave {4, 7} and then {7}. The
  // merge relies on ascending ids; no lists give an empty result.
  std::vector<NodeId> acc;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::vector<NodeId>& ids = lists[i]->nodes;
    if (i == 0) {
      acc = ids;
      continue;
    }
    std::vector<NodeId> both;
    std::set_intersection(acc.begin(), acc.end(), ids.begin(), ids.end(), std::back_inserter(both));
    acc = std::move(both);
  }
  return acc;
}

// The postings of `list` whose node is in `filter`, summarised anew.
std::shared_ptr<const store::fts_mod::TermPostings> keep_only(const store::fts_mod::TermPostings& list,
                                                              const std::vector<NodeId>& filter,
                                                              store::fts_mod::LengthSource* lengths,
                                                              const store::fts_mod::PostingWeight& weight) {
  // Builds a new list because the source may be shared with the cache. Removing postings shifts
  // the rest into other blocks, so the old block summaries no longer fit.
  auto kept = std::make_shared<store::fts_mod::TermPostings>();
  for (std::size_t i = 0; i < list.nodes.size(); ++i) {
    if (!std::binary_search(filter.begin(), filter.end(), list.nodes[i])) continue;
    kept->nodes.push_back(list.nodes[i]);
    kept->tfs.push_back(list.tfs[i]);
  }
  kept->summarise(lengths, weight);
  return kept;
}

// BM25 scores are (idf * weight) times a part that depends only on tf and
// the length, so the largest such part of a block, times the factor, bounds
// the block exactly. Other scorers get no block weights (their bound is the
// list's).
store::fts_mod::PostingWeight posting_weight(const Scorer& scorer, float avg_doc_len) {
  if (const auto* bm25 = dynamic_cast<const Bm25*>(&scorer))
    // With 0 <= b <= 1 and k1 >= 0 every float step grows with the length
    // up to the denominator, so a longer document never weighs more.
    return {
        // The cache key holds the bits of k1 in the low half and of b in the high half: 1.2 and
        // 0.75 give 0x3F4000003F99999A. Searches with other parameters thus do not share
        // summaries.
        std::bit_cast<std::uint32_t>(bm25->k1) | std::uint64_t{std::bit_cast<std::uint32_t>(bm25->b)} << 32,
        [k = *bm25, avg_doc_len](std::uint32_t tf, std::uint32_t length) {
          // Passing 1 for idf and query weight leaves just the tf and length part. With the
          // default parameters, tf 2 at average length gives 4.4 / 3.2 = 1.375.
          return k.score(static_cast<float>(tf), static_cast<float>(length), avg_doc_len, 1.0f, 1.0f);
        },
        bm25->k1 >= 0.0f && bm25->b >= 0.0f && bm25->b <= 1.0f};
  // An infinite weight can never make a block look too weak to visit.
  return {~std::uint64_t{0},
          [](std::uint32_t, std::uint32_t) { return std::numeric_limits<float>::infinity(); }};
}

// One index's (node, score) pairs, read in one transaction (through the
// store's cache of that commit).
std::expected<std::vector<std::pair<NodeId, float>>, GraphError> search_index(const store::GraphStore& s,
                                                                              const IndexListing& index,
                                                                              std::string_view query,
                                                                              std::uint64_t k, TermMode mode,
                                                                              const Scorer& scorer) {
  using Pairs = std::vector<std::pair<NodeId, float>>;
  using store::fts_mod::TermPostings;
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(txn.error());
  auto exists = store::fts_mod::text_index_meta(s, *txn, index.name, index.property);
  if (!exists) return std::unexpected(exists.error());
  // The index may have been dropped since it was selected; that counts as no hits. Names missing
  // from the catalog while the index exists are corruption instead.
  if (!*exists) return Pairs();
  auto label = store::catalog::label_id(s.meta, *txn, index.name);
  if (!label) return std::unexpected(label.error());
  if (!*label) return std::unexpected(GraphError::corrupt("fts_stats: label id not found"));
  auto prop = store::catalog::prop_key_id(s.meta, *txn, index.property);
  if (!prop) return std::unexpected(prop.error());
  if (!*prop) return std::unexpected(GraphError::corrupt("fts_stats: prop key id not found"));
  auto stats = store::fts_mod::index_stats(s, *txn, **label, **prop);
  if (!stats) return std::unexpected(stats.error());
  // Must come before the average, which divides by n.
  if (stats->n == 0) return Pairs();
  const float n_docs = static_cast<float>(stats->n);
  const float avg_doc_len = static_cast<float>(stats->sum_dl) / n_docs;

  // The query is split with the index's own tag. How often a term occurs in the query becomes its
  // query weight.
  const store::fts_mod::TermCounts terms = store::fts_mod::tokenize(query, index.tag);
  if (terms.empty()) return Pairs();
  store::fts_mod::TextCache& cache = s.text_cache();
  const store::fts_mod::PostingWeight weight = posting_weight(scorer, avg_doc_len);
  const bool factored = dynamic_cast<const Bm25*>(&scorer) != nullptr;
  const bool by_length = scorer.uses_doc_length();
  // These three vectors run parallel to `terms`. A null entry in `fresh` marks a cached list that
  // can be used as it is.
  std::vector<std::shared_ptr<const TermPostings>> lists;
  std::vector<std::shared_ptr<TermPostings>> fresh;  // read now, summarised below
  std::vector<float> weights;
  // The first search of a commit reads only the lengths of the documents it
  // scores, one at a time, and summarises new lists without lengths where the
  // weight allows; a later one reads the whole table, kept for the searches
  // after it, and summarises lists with it. A scorer that does not score by
  // length reads none; only BM25 bounds blocks by their summaries, so other
  // scorers' lists are summarised without lengths.
  std::shared_ptr<const store::fts_mod::LengthTable> table;
  if (by_length) table = cache.cached_lengths(*txn, **label, **prop);
  if (by_length && !table && cache.holds(*txn, **label, **prop)) {
    auto read = cache.read_lengths(s, *txn, **label, **prop);
    if (!read) return std::unexpected(read.error());
    table = std::move(*read);
  }
  // Must be settled before `table` is moved away below. True for scorers other than BM25, and for
  // BM25 when no table is at hand and a longer document never weighs more. With b above 1 that
  // order does not hold, so lengths are read.
  const bool length_free = !factored || (!table && weight.length_free);
  for (const auto& [term, count] : terms) {
    weights.push_back(static_cast<float>(count));
    auto cached = cache.cached_term(*txn, **label, **prop, term, weight.key);
    if (cached && (cached->with_lengths || length_free)) {
      lists.push_back(std::move(cached));
      fresh.emplace_back();
      continue;
    }
    if (cached) {  // to be summarised again with the lengths
      // The cached list is const and other searches may be using it, so its postings are copied
      // before they are summarised again.
      auto list = std::make_shared<TermPostings>();
      list->nodes = cached->nodes;
      list->tfs = cached->tfs;
      lists.push_back(list);
      fresh.push_back(std::move(list));
      continue;
    }
    auto read = store::fts_mod::read_postings(s, *txn, **label, **prop, term);
    if (!read) return std::unexpected(read.error());
    auto list = std::make_shared<TermPostings>();
    list->nodes.reserve(read->size());
    list->tfs.reserve(read->size());
    for (const auto& [node, tf] : *read) {
      list->nodes.push_back(node);
      list->tfs.push_back(tf);
    }
    // Both vectors point to the same object, so summarising it through `fresh` also fills the list
    // the cursors use.
    lists.push_back(list);
    fresh.push_back(std::move(list));
  }
  std::optional<store::fts_mod::LengthSource> lengths;
  if (table) lengths.emplace(std::move(table));
  else lengths.emplace(s, *txn, **label, **prop);  // reads nothing until asked
  store::fts_mod::LengthSource* for_blocks = length_free ? nullptr : &*lengths;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (!fresh[i]) continue;
    fresh[i]->summarise(for_blocks, weight);
    // The length source records a failed read instead of returning it. Checking here keeps a
    // summary built on missing lengths out of the cache.
    if (lengths->failure()) return std::unexpected(*lengths->failure());
    cache.keep_term(*txn, **label, **prop, std::next(terms.begin(), static_cast<std::ptrdiff_t>(i))->first,
                    weight.key, fresh[i]);
  }
  // With a single term, All and Any mean the same. If one term has no postings, the intersection
  // is empty, every list is emptied and the search finds nothing.
  const bool filtered = mode == TermMode::All && terms.size() >= 2;
  const std::vector<NodeId> filter = filtered ? intersect(lists) : std::vector<NodeId>();

  std::vector<TermList> cursors;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Counted before filtering, so idf reflects the whole index. For a term in 100 of 1000
    // documents BM25 gives about 2.30, even if the filter leaves only 3 of them.
    const float doc_freq = static_cast<float>(lists[i]->nodes.size());
    if (filtered) lists[i] = keep_only(*lists[i], filter, for_blocks, weight);
    const TermPostings& list = *lists[i];
    // single_block takes the last node and the largest tf, so it needs at least one posting.
    if (list.nodes.empty()) continue;
    const float idf = scorer.idf(n_docs, doc_freq);
    const float factor = idf * weights[i];
    // A factor of zero or below would not keep the largest block weight as the largest product, so
    // the block weights serve only positive factors.
    if (factored && factor > 0.0f) {
      TermList c;
      // The cursor borrows these arrays. `lists` must stay alive and unchanged until
      // block_max_wand returns.
      c.nodes = list.nodes;
      c.tfs = list.tfs;
      c.block_size = store::fts_mod::kPostingBlock;
      c.idf = idf;
      c.query_weight = weights[i];
      c.block_last = list.block_last;
      c.block_bound.resize(list.block_weight.size());
      float top = -std::numeric_limits<float>::infinity();
      for (std::size_t b = 0; b < list.block_weight.size(); ++b) {
        // The same product Bm25::score forms, so rounding cannot push a score above its bound.
        // With a factor of 2 and a block weight of 1.375 the bound is 2.75.
        c.block_bound[b] = factor * list.block_weight[b];
        top = std::max(top, c.block_bound[b]);
      }
      c.upper_bound = top;
      cursors.push_back(std::move(c));
    } else {
      cursors.push_back(single_block(list.nodes, list.tfs, idf, weights[i], scorer));
    }
  }
  if (cursors.empty() || k == 0) return Pairs();

  // A damaged length fails the search when its node is scored by length.
  bool damaged = false;
  DocLengths doc_lengths = [](NodeId) { return 0u; };
  if (by_length)
    doc_lengths = [&](NodeId node) -> std::uint32_t {
      // The callback has no way to return an error, so it sets a flag and hands back 0 to let the
      // loop finish.
      const std::uint32_t dl = lengths->get(node);
      if (dl != store::fts_mod::LengthTable::kCorrupt) return dl;
      damaged = true;
      return 0;
    };
  Pairs scored = block_max_wand(cursors, k, doc_lengths, avg_doc_len, scorer);
  // Both checks must precede the return, as the scores may rest on lengths that could not be read.
  if (lengths->failure()) return std::unexpected(*lengths->failure());
  if (damaged) return std::unexpected(GraphError::corrupt("fts doc val must be 4 bytes"));
  return scored;
}

// A node's scores over several indexes. With 1.5 from index 0 and 2.0 from index 1, the total is
// 3.5 and the hit names index 1. Starting `best` at minus infinity lets the first score win.
struct MergedScore {
  float total = 0.0f;
  float best = -std::numeric_limits<float>::infinity();
  std::size_t best_index = 0;
};

}  // namespace

TextError TextError::core(GraphError e) { return TextError(Kind::Core, e.text()); }
TextError TextError::index_not_found(std::string label, std::string property) {
  return TextError(Kind::IndexNotFound, std::move(label), std::move(property));
}
TextError TextError::no_index_for_label(std::string label) {
  return TextError(Kind::NoIndexForLabel, std::move(label));
}
TextError TextError::no_index_for_property(std::string property) {
  return TextError(Kind::NoIndexForProperty, std::move(property));
}
TextError TextError::no_indexes() { return TextError(Kind::NoIndexes); }
TextError TextError::empty_query() { return TextError(Kind::EmptyQuery); }

// `a_` holds the storage error's text, the label or the property, depending on the kind; `b_` is
// used for IndexNotFound alone.
std::string TextError::text() const {
  switch (kind_) {
    case Kind::Core: return "core storage error: " + a_;
    case Kind::IndexNotFound: return "index not found for label " + a_ + " and property " + b_;
    case Kind::NoIndexForLabel: return "no text index found for label " + a_;
    case Kind::NoIndexForProperty: return "no text index found for property " + a_;
    case Kind::NoIndexes: return "no text indexes exist in this graph";
    case Kind::EmptyQuery: return "text query must not be empty";
  }
  return {};
}

std::expected<std::vector<TextHit>, TextError> search(const store::GraphStore& store, std::string_view query,
                                                      const TextSearchOptions& options) {
  // Checked before the indexes are chosen, so a blank query gives EmptyQuery even when no index
  // exists.
  if (blank(query)) return std::unexpected(TextError::empty_query());
  auto indexes = select_indexes(store, options);
  if (!indexes) return std::unexpected(indexes.error());
  static const Bm25 kDefault;
  const Scorer& scorer = options.scorer ? *options.scorer : kDefault;
  const TermMode mode = options.term_mode.value_or(TermMode::Any);
  // Only a lone index may be cut to the limit early. With limit 1, if x scores 3 and y 2 in one
  // index, and z 3 and y 2 in another, cutting each would lose y, whose total of 4 is the best.
  const std::uint64_t k = indexes->size() == 1 ? options.limit : kNoLimit;

  value::HashMap<NodeId, MergedScore> merged;
  for (std::size_t i = 0; i < indexes->size(); ++i) {
    auto pairs = search_index(store, (*indexes)[i], query, k, mode, scorer);
    if (!pairs) return std::unexpected(TextError::core(pairs.error()));
    for (const auto& [node, s] : *pairs) {
      MergedScore& m = merged[node];
      m.total = m.total + s;
      // Strictly greater, so on equal scores the earlier index is the one named in the hit.
      if (s > m.best) {
        m.best = s;
        m.best_index = i;
      }
    }
  }
  std::vector<TextHit> hits;
  hits.reserve(merged.size());
  for (const auto& [node, m] : merged) {
    const IndexListing& index = (*indexes)[m.best_index];
    hits.push_back({index.name, index.property, node, m.total});
  }
  // Each node occurs once here, so breaking ties by id makes the order independent of the hash
  // map's iteration.
  std::sort(hits.begin(), hits.end(), [](const TextHit& a, const TextHit& b) {
    return a.score > b.score || (a.score == b.score && a.node < b.node);
  });
  if (hits.size() > options.limit) hits.resize(options.limit);
  return hits;
}

}  // namespace kavrodb::search::text
