/*
 * Keeps the full-text entries of a node in step with its properties, inside the caller's write
 * transaction. On a write, index_node_text finds the indexed string properties, tokenises each,
 * stores length and postings through put_document and then adds to the statistics; unindex_node
 * takes the same path backwards from the old properties and also deletes the node's property-index
 * keys. Bulk work can gather postings in a PostingBuffer and flush them later. A failure returns
 * at once and leaves earlier writes in the transaction, so undoing them means aborting it.
 */
#include "store/fts_upkeep.h"

#include <algorithm>
#include <charconv>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/fts_index.h"
#include "store/index_key.h"
#include "store/index_upkeep.h"
#include "value/statement_limits.h"

namespace kavrodb::store::fts_mod {
namespace {

using value::JsonValue;

// Adds `dn` documents and `dlen` length (each signed) to the statistics of one
// index, never going below 0.
std::expected<void, GraphError> add_stats(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                          PropKeyId prop, std::int64_t dn, std::int64_t dlen) {
  // The read sees what this transaction has already written, so repeated calls add up.
  auto stats = index_stats(s, txn, label, prop);
  if (!stats) return std::unexpected(stats.error());
  auto apply = [](std::uint64_t old, std::int64_t d) -> std::uint64_t {
    if (d >= 0) return old + static_cast<std::uint64_t>(d);
    const std::uint64_t m = static_cast<std::uint64_t>(-d);
    // Removing 5 from a stored 3 gives 0 rather than wrapping round to a huge count.
    return old > m ? old - m : 0;
  };
  if (auto p = s.meta.put(txn, stats_key(label, prop, ":N"), be64(apply(stats->n, dn))); !p) return p;
  return s.meta.put(txn, stats_key(label, prop, ":sum_dl"), be64(apply(stats->sum_dl, dlen)));
}

// (prop id, text) of every text index of the label whose property is a string.
std::expected<std::vector<std::pair<PropKeyId, std::string>>, GraphError> indexed_texts(
    const GraphStore& s, const LmdbTxn& txn, LabelId label, const JsonValue& props) {
  std::vector<std::pair<PropKeyId, std::string>> out;
  auto ids = indexed_properties(s, txn, label);
  if (!ids) return std::unexpected(ids.error());
  // Returns before any catalog lookup when there is nothing to match.
  if (ids->empty() || !props.is_map() || props.as_map().empty()) return out;
  for (PropKeyId p : *ids) {
    auto name = catalog::prop_key_name(s.meta, txn, p);
    if (!name) return std::unexpected(name.error());
    // A marker whose property id has no name in the catalog is passed over, not reported as an
    // error.
    if (!*name) continue;
    const JsonValue* v = props.as_map().find(**name);
    if (v && v->is_string()) out.emplace_back(p, v->as_string());
  }
  return out;
}

}  // namespace

std::expected<std::vector<PropKeyId>, GraphError> indexed_properties(const GraphStore& s, const LmdbTxn& txn,
                                                                     LabelId label) {
  // The closing ":p:" keeps label 1 from matching the markers of label 12.
  const std::string prefix = "fts_meta:node:l:" + std::to_string(label) + ":p:";
  std::vector<PropKeyId> out;
  auto r = s.meta.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view) {
    const std::string_view rest = k.substr(prefix.size());
    std::uint32_t id = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    // The whole remainder must be a number that fits: "12" is taken, while "12x", an empty rest
    // and "4294967296" are skipped.
    if (!rest.empty() && ec == std::errc() && p == rest.data() + rest.size()) out.push_back(id);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::uint8_t, GraphError> index_language(const GraphStore& s, const LmdbTxn& txn, LabelId label,
                                                       PropKeyId prop) {
  auto v = s.meta.get(txn, marker_key(label, prop));
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->empty()) return std::uint8_t{1};
  // Only the first byte counts. Indexing and unindexing both take the language from here, so they
  // derive the same terms from the same text.
  return static_cast<std::uint8_t>(Language::from_byte(static_cast<std::uint8_t>((**v)[0])).code);
}

// Each posting is packed as 8 bytes of node id and 4 of frequency, both big-endian, so byte order
// equals node order and ascending calls leave the string sorted. `bytes_` counts these 12 bytes
// only, not the terms.
void PostingBuffer::add(const std::string& term, NodeId node, std::uint32_t tf) {
  std::string& packed = terms_[term];
  append_be64(packed, node);
  append_be32(packed, tf);
  bytes_ += 12;
}

void PostingBuffer::append(PostingBuffer& later) {
  // Joining at the end keeps each term's postings ascending only because the later buffer's nodes
  // all follow this one's.
  for (auto& [term, packed] : later.terms_) terms_[term] += packed;
  bytes_ += later.bytes_;
  later.terms_.clear();
  later.bytes_ = 0;
}

std::expected<void, GraphError> PostingBuffer::flush(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                     PropKeyId prop) {
  // In key order, which keeps the writes local in the tree.
  std::vector<const std::pair<const std::string, std::string>*> sorted;
  sorted.reserve(terms_.size());
  for (const auto& entry : terms_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : sorted) {
    // Checked once per term. When flush stops here or a write fails, the buffer keeps its contents
    // although some terms are already written.
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    // The 12 is the size of one value; the packed string is a run of such values under a single
    // key.
    if (auto r =
            s.fts_postings.put_many(txn, graph::scoped_key(label, prop, entry->first), entry->second, 12);
        !r)
      return r;
  }
  terms_.clear();
  bytes_ = 0;
  return {};
}

// Old postings are not removed here. If a node's text changed, unindex_node must run first, or a
// term with a new frequency would leave two values for the same node.
std::expected<std::uint32_t, GraphError> put_document(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                      PropKeyId prop, NodeId node, const TermCounts& counts,
                                                      PostingBuffer* buffer) {
  std::uint32_t dl = 0;
  for (const auto& [term, tf] : counts) dl += tf;
  if (dl == 0) return dl;
  if (auto r = s.fts_docs.put_key16_u32(txn, doc_key(label, prop, node), dl); !r)
    return std::unexpected(r.error());
  for (const auto& [term, tf] : counts) {
    // With a buffer, the length is stored now but the postings reach the table only at flush.
    if (buffer) {
      buffer->add(term, node, tf);
    } else if (auto r =
                   s.fts_postings.put(txn, graph::scoped_key(label, prop, term), posting_value(node, tf));
               !r) {
      return std::unexpected(r.error());
    }
  }
  return dl;
}

std::expected<void, GraphError> index_node_text(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                NodeId node, const JsonValue& props) {
  auto texts = indexed_texts(s, txn, label, props);
  if (!texts) return std::unexpected(texts.error());
  for (const auto& [prop, text] : *texts) {
    auto lang = index_language(s, txn, label, prop);
    if (!lang) return std::unexpected(lang.error());
    auto dl = put_document(s, txn, label, prop, node, tokenize(text, *lang));
    if (!dl) return std::unexpected(dl.error());
    // Without terms no document was stored, so it must not count in the statistics.
    if (*dl == 0) continue;
    // "red red blue" has length 3, so N grows by 1 and sum_dl by 3.
    if (auto r = add_stats(s, txn, label, prop, 1, *dl); !r) return r;
  }
  return {};
}

std::expected<void, GraphError> unindex_node(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                             NodeId node, const JsonValue& old_props) {
  // Property-index keys.
  auto decl = index::named_node_indexes(s, txn, label);
  if (!decl) return std::unexpected(decl.error());
  index::PropKeyIds ids;
  auto keys = index::node_index_keys(s, txn, {std::move(*decl)}, label, {}, node, old_props, false, ids);
  if (!keys) return std::unexpected(keys.error());
  for (const std::string& key : *keys)
    if (auto r = s.node_prop_idx.del(txn, key); !r) return std::unexpected(r.error());
  // Full-text documents of the old texts.
  auto texts = indexed_texts(s, txn, label, old_props);
  if (!texts) return std::unexpected(texts.error());
  for (const auto& [prop, text] : *texts) {
    const std::string dkey = doc_key(label, prop, node);
    auto doc = s.fts_docs.get(txn, dkey);
    if (!doc) return std::unexpected(doc.error());
    // No stored length means no document, so the postings and statistics are left alone and
    // nothing is subtracted twice.
    if (!*doc) continue;
    if ((*doc)->size() != 4) return std::unexpected(GraphError::corrupt("fts doc val must be 4 bytes"));
    // The stored length, not a recount, is what gets subtracted, so the sum loses the amount
    // recorded for this document.
    const std::uint32_t dl = read_be32((*doc)->data());
    if (auto r = s.fts_docs.del(txn, dkey); !r) return std::unexpected(r.error());
    auto lang = index_language(s, txn, label, prop);
    if (!lang) return std::unexpected(lang.error());
    for (const auto& [term, tf] : tokenize(text, *lang)) {
      std::string key = graph::scoped_key(label, prop, term);
      auto cur = s.fts_postings.cursor(txn);
      if (!cur) return std::unexpected(cur.error());
      // This node's duplicate, whatever frequency it was stored with: values
      // start with the big-endian node id, so seek to (node, 0).
      auto ok = cur->seek_dup(key, posting_value(node, 0));
      if (!ok) return std::unexpected(ok.error());
      std::optional<std::string> found;
      // The seek can land on a later node: looking for 5 among 4 and 9 finds 9, which the id
      // comparison rejects. The value is copied because the cursor's view may not survive the
      // delete.
      if (*ok && cur->value().size() == 12 && read_be64(cur->value().data()) == node)
        found = std::string(cur->value());
      if (found) {
        if (auto r = s.fts_postings.delete_dup(txn, key, *found); !r) return std::unexpected(r.error());
      }
    }
    if (auto r = add_stats(s, txn, label, prop, -1, -static_cast<std::int64_t>(dl)); !r) return r;
  }
  return {};
}

}  // namespace kavrodb::store::fts_mod
