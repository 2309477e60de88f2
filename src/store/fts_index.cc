/*
 * Builds, drops, lists and reads full-text indexes over one property of the nodes with one label.
 * An index is a marker and two totals in `meta`, one length per document in `fts_docs`, and
 * postings in `fts_postings` under label, property and term. create_text_index gathers node
 * records in stretches, counts their terms in parts that may run in parallel, then writes the
 * results from the calling thread. Readers turn names into ids through the catalog and then look
 * up by id, with both steps in one transaction so that they see the same state. The key and value
 * layouts made here must agree with the functions that decode them.
 */
#include "store/fts_index.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <array>
#include <new>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/fts_upkeep.h"
#include "store/index_key.h"
#include "store/index_upkeep.h"
#include "store/node.h"
#include "store/props.h"
#include "store/records.h"
#include "value/statement_limits.h"

namespace kavrodb::store::fts_mod {
namespace {

// The order is part of the stored format: a name's position plus one is its language code, so
// "english" is 1 and "french" is 3. parse, name and from_byte all depend on it.
constexpr std::string_view kNames[] = {"english", "spanish", "french", "german", "italian", "portuguese"};

// Label 3 and property 7 give "node:l:3:p:7". list_text_indexes scans for the start of this form,
// so the two must change together.
std::string scope_suffix(LabelId label, PropKeyId prop) {
  return "node:l:" + std::to_string(label) + ":p:" + std::to_string(prop);
}

// A total that was never written reads as 0; one that is not exactly 8 bytes is an error rather
// than a guess.
std::expected<std::uint64_t, GraphError> read_stat(const GraphStore& s, const LmdbTxn& txn,
                                                   const std::string& key, std::string_view corrupt_text) {
  auto v = s.meta.get(txn, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::uint64_t{0};
  if ((*v)->size() != 8) return std::unexpected(GraphError::corrupt(corrupt_text));
  return read_be64((*v)->data());
}

// The ids of an index (created when new) and whether its marker exists.
struct IndexIds {
  LabelId label;
  PropKeyId prop;
  bool exists;
};
std::expected<IndexIds, GraphError> index_ids_or_create(const GraphStore& s, LmdbWriteTxn& txn,
                                                        std::string_view label, std::string_view property) {
  auto l = catalog::label_id_or_create(s.meta, txn, label);
  if (!l) return std::unexpected(l.error());
  auto p = catalog::prop_key_id_or_create(s.meta, txn, property);
  if (!p) return std::unexpected(p.error());
  auto marker = s.meta.get(txn, marker_key(*l, *p));
  if (!marker) return std::unexpected(marker.error());
  return IndexIds{*l, *p, marker->has_value()};
}

// Deletes every key of `db` that starts with `prefix`, duplicates included.
std::expected<void, GraphError> delete_prefix(const DbHandle& db, LmdbWriteTxn& txn,
                                              std::string_view prefix) {
  // Keys are gathered first and deleted afterwards, so the scan does not run over entries that are
  // being removed. Equal keys arrive next to each other, so comparing with the last one kept is
  // enough to list each key once.
  std::vector<std::string> keys;
  auto scanned = db.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view) {
    if (keys.empty() || keys.back() != k) keys.emplace_back(k);
    return true;
  });
  if (!scanned) return scanned;
  for (const std::string& k : keys)
    if (auto r = db.del(txn, k); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::expected<Language, GraphError> Language::parse(std::string_view text) {
  const std::string lower = lower_case(text);
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (lower == kNames[i]) return Language{static_cast<Code>(i + 1)};
  return std::unexpected(GraphError::invalid_argument(
      "unknown language '" + lower +
      "' (expected one of: english, spanish, french, german, italian, portuguese)"));
}

// A byte outside 1 to 6 falls back to English, so the result can always be given to name(), which
// indexes kNames with code - 1.
Language Language::from_byte(std::uint8_t b) {
  return Language{(b >= 1 && b <= 6) ? static_cast<Code>(b) : English};
}

std::string_view Language::name() const { return kNames[code - 1]; }

std::string lower_case(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, which keeps the result independent of the machine's
  // settings. Any failure other than lack of memory returns the text unchanged.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return std::string(text);
  }
  return out;
}

std::string marker_key(LabelId label, PropKeyId prop) { return "fts_meta:" + scope_suffix(label, prop); }

std::string stats_key(LabelId label, PropKeyId prop, std::string_view suffix) {
  return "fts_stats:" + scope_suffix(label, prop) + std::string(suffix);
}

namespace {
// Writes the ids big-endian, so byte order equals numeric order and a scan of one index yields
// ascending nodes. Label 3, property 7, node 258 gives 00 00 00 03, 00 00 00 07, then six zero
// bytes and 01 02. The first 8 bytes must equal graph::scoped_key for the same ids, because scans
// and drops use that as their prefix.
void write_doc_key(std::array<char, 16>& out, LabelId label, PropKeyId prop, NodeId node) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(label >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(prop >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>(node >> (56 - 8 * i));
}
}  // namespace

std::string doc_key(LabelId label, PropKeyId prop, NodeId node) {
  std::array<char, 16> k;
  write_doc_key(k, label, prop, node);
  return std::string(k.data(), k.size());
}

// Always 12 bytes, node first and then frequency. read_postings cuts pages into pieces of this
// size, and having the node first makes the byte order of a term's values follow the node order.
std::string posting_value(NodeId node, std::uint32_t tf) {
  std::string v;
  append_be64(v, node);
  append_be32(v, tf);
  return v;
}

std::expected<IndexStats, GraphError> index_stats(const GraphStore& s, const LmdbTxn& txn, LabelId label,
                                                  PropKeyId prop) {
  auto n = read_stat(s, txn, stats_key(label, prop, ":N"), "fts stats n: wrong byte length");
  if (!n) return std::unexpected(n.error());
  auto sum = read_stat(s, txn, stats_key(label, prop, ":sum_dl"), "fts stats sum_dl: wrong byte length");
  if (!sum) return std::unexpected(sum.error());
  return IndexStats{*n, *sum};
}

namespace {

// The nodes of one stretch of a create, in id order: their records as
// stored, then each one's document length (0: not a document) or the error
// its record gave.
struct Stretch {
  std::vector<NodeId> ids;
  std::string records;
  // With ends {10, 25}, record(0) is bytes 0 to 9 and record(1) is bytes 10 to 24. Offsets are
  // kept instead of views because `records` may reallocate while it grows.
  std::vector<std::size_t> ends;  // end of each record in `records`
  std::vector<std::uint32_t> lengths;
  std::vector<std::optional<GraphError>> errors;

  std::string_view record(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(records).substr(begin, ends[i] - begin);
  }
};

// Counts the terms of the documents [begin, end) of `stretch` into `buffer`;
// stops at the first record that does not decode, or when the statement is
// asked to stop (the caller then looks again).
void count_documents(Stretch& stretch, std::size_t begin, std::size_t end, std::string_view property,
                     Language language, PostingBuffer& buffer) {
  for (std::size_t i = begin; i < end; ++i) {
    if (value::stop_requested()) return;
    auto rec = NodeRecord::decode(stretch.record(i));
    if (!rec) {
      stretch.errors[i] = std::move(rec.error());
      return;
    }
    auto props = props::decode(rec->props);
    if (!props) {
      stretch.errors[i] = std::move(props.error());
      return;
    }
    // Nodes without the property, or with a value that is not a string, keep length 0 and so do
    // not become documents.
    if (!props->is_map() || props->as_map().empty()) continue;
    const value::JsonValue* text = props->as_map().find(property);
    if (text == nullptr || !text->is_string()) continue;
    // The length counts repeated terms: frequencies 2 and 1 give 3. Text that yields no terms
    // stays at 0, like a node without text.
    std::uint32_t dl = 0;
    for (const auto& [term, tf] : tokenize(text->as_string(), language.code)) {
      buffer.add(term, stretch.ids[i], tf);
      dl += tf;
    }
    stretch.lengths[i] = dl;
  }
}

}  // namespace

std::expected<void, GraphError> create_text_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                  std::string_view label, std::string_view property,
                                                  Language language, const PartRunner& runner) {
  auto index = index_ids_or_create(s, txn, label, property);
  if (!index) return std::unexpected(index.error());
  // An existing index is left as it is and reported as success, even when `language` differs from
  // the one it was built with.
  if (index->exists) return {};
  const LabelId l = index->label;
  const PropKeyId p = index->prop;

  auto ids = index::nodes_with_label(s, txn, label);
  if (!ids) return std::unexpected(ids.error());
  // Postings are gathered and written a term at a time, in bounded batches.
  constexpr std::size_t kFlushBytes = std::size_t{64} << 20;
  // Records are read a stretch at a time; their parts are counted at once.
  constexpr std::size_t kStretchBytes = std::size_t{16} << 20;
  constexpr std::size_t kPartDocuments = 256;
  PostingBuffer buffer;
  // One buffer for each part that may run at the same time, and at least one when the runner's
  // width is 0.
  std::vector<PostingBuffer> part_buffers(std::max<std::size_t>(runner.width, 1));
  std::uint64_t n = 0, sum_dl = 0;
  Stretch stretch;
  // Counts the gathered stretch, writes its document lengths, adds its postings to `buffer` and
  // empties it for reuse. An empty stretch is fine: it becomes one part with nothing to do. On an
  // error, the writes made so far remain in `txn` for the caller to abort.
  auto index_stretch = [&]() -> std::expected<void, GraphError> {
    const std::size_t count = stretch.ids.size();
    stretch.lengths.assign(count, 0);
    stretch.errors.assign(count, std::nullopt);
    // A part gets at least 256 documents unless there is only one part. With 1000 documents and a
    // width of 8 this gives 3 parts and a chunk of 334, so the ranges are 0 to 334, 334 to 668 and
    // 668 to 1000; std::min cuts the last one from 1002.
    const std::size_t parts = std::clamp<std::size_t>(count / kPartDocuments, 1, part_buffers.size());
    const std::size_t chunk = (count + parts - 1) / parts;
    const std::function<void(std::size_t)> body = [&](std::size_t part) {
      count_documents(stretch, std::min(count, part * chunk), std::min(count, (part + 1) * chunk), property,
                      language, part_buffers[part]);
    };
    if (parts > 1 && runner.run) {
      // run must not return before all parts are done: `body` refers to local variables, and the
      // results are read straight afterwards.
      runner.run(parts, body);
    } else {
      for (std::size_t part = 0; part < parts; ++part) body(part);
    }
    // This has to come before the lengths are read. A part that stopped early leaves length 0 for
    // the documents it did not reach, and they would otherwise be skipped as if they had no text.
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    for (std::size_t i = 0; i < count; ++i) {
      // Each part stops at its first bad record, and this loop goes by position, so the error
      // returned is the earliest one in the stretch regardless of how the threads ran.
      if (stretch.errors[i]) return std::unexpected(std::move(*stretch.errors[i]));
      if (stretch.lengths[i] == 0) continue;
      if (auto r = s.fts_docs.put_key16_u32(txn, doc_key(l, p, stretch.ids[i]), stretch.lengths[i]); !r)
        return r;
      n += 1;
      sum_dl += stretch.lengths[i];
    }
    // Taking the buffers in part order keeps the postings of a term in the order of the stretch's
    // ids, whichever part finished first.
    for (std::size_t part = 0; part < parts; ++part) buffer.append(part_buffers[part]);
    stretch.ids.clear();
    stretch.records.clear();
    stretch.ends.clear();
    // Bounds the memory held for postings. The check comes once per stretch, so the buffer can
    // pass the limit by what one stretch adds.
    if (buffer.bytes() >= kFlushBytes) return buffer.flush(s, txn, l, p);
    return {};
  };
  for (NodeId id : *ids) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    auto bytes = s.nodes.get_by_id(txn, id);
    if (!bytes) return std::unexpected(bytes.error());
    // An id listed under the label but without a node record is passed over.
    if (!*bytes) continue;
    stretch.ids.push_back(id);
    // The record is copied because memory returned by LMDB is only valid until the next write in
    // the transaction, and index_stretch writes. The copy also lets the parts work without
    // touching `txn`.
    stretch.records.append(**bytes);
    stretch.ends.push_back(stretch.records.size());
    // Checked after appending, so a stretch may exceed the limit by part of its last record, and a
    // single huge record still fits.
    if (stretch.records.size() >= kStretchBytes)
      if (auto r = index_stretch(); !r) return r;
  }
  // Handles the remainder below the stretch limit; the flush after it writes the postings still
  // held in `buffer`.
  if (auto r = index_stretch(); !r) return r;
  if (auto r = buffer.flush(s, txn, l, p); !r) return r;
  const char code = static_cast<char>(language.code);
  txn.note_schema_change();
  // The marker is what makes the index exist for text_index_meta, and its single byte is the
  // language code that from_byte reads back. It is written even when no document was found, with
  // both totals 0. Being in the same transaction as the postings, it becomes visible together with
  // them.
  if (auto r = s.meta.put(txn, marker_key(l, p), std::string_view(&code, 1)); !r) return r;
  if (auto r = s.meta.put(txn, stats_key(l, p, ":N"), be64(n)); !r) return r;
  return s.meta.put(txn, stats_key(l, p, ":sum_dl"), be64(sum_dl));
}

// Dropping an index that does not exist succeeds without deleting anything. The ids of the label
// and property stay in the catalog.
std::expected<void, GraphError> drop_text_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                std::string_view label, std::string_view property) {
  auto index = index_ids_or_create(s, txn, label, property);
  if (!index) return std::unexpected(index.error());
  if (!index->exists) return {};
  const LabelId l = index->label;
  const PropKeyId p = index->prop;
  txn.note_schema_change();
  for (const std::string& key : {marker_key(l, p), stats_key(l, p, ":N"), stats_key(l, p, ":sum_dl")})
    if (auto r = s.meta.del(txn, key); !r) return std::unexpected(r.error());
  // With an empty term this is the 8-byte label and property prefix shared by the postings and the
  // document lengths, so one prefix clears both and leaves other indexes alone.
  const std::string prefix = graph::scoped_key(l, p, {});
  if (auto r = delete_prefix(s.fts_postings, txn, prefix); !r) return r;
  return delete_prefix(s.fts_docs, txn, prefix);
}

// Only looks names up and never creates them, so it works in a read transaction. A label or
// property without an id means there is no index.
std::expected<bool, GraphError> text_index_meta(const GraphStore& s, const LmdbTxn& txn,
                                                std::string_view label, std::string_view property) {
  auto ids = catalog::label_and_prop_key_ids(s.meta, txn, label, property);
  if (!ids) return std::unexpected(ids.error());
  if (!*ids) return false;
  auto v = s.meta.get(txn, marker_key((*ids)->first, (*ids)->second));
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

std::expected<bool, GraphError> has_text_index(const GraphStore& s, std::string_view label,
                                               std::string_view property) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(txn.error());
  return text_index_meta(s, *txn, label, property);
}

std::expected<std::vector<IndexListing>, GraphError> list_text_indexes(const GraphStore& s) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(txn.error());
  return list_text_indexes(s, *txn);
}

std::expected<std::vector<IndexListing>, GraphError> list_text_indexes(const GraphStore& s,
                                                                       const LmdbTxn& txn) {
  auto listed = index::list_markers(s, txn, "fts_meta:node:l:", true, true);
  if (!listed) return listed;
  // The tag arrives as the stored marker byte; from_byte replaces an unknown one with English, so
  // callers always see a valid code.
  for (IndexListing& entry : *listed) entry.tag = Language::from_byte(entry.tag).code;
  return listed;
}

// A term without postings gives an empty list, not an error. Values come back in stored order.
std::expected<std::vector<Posting>, GraphError> read_postings(const GraphStore& s, const LmdbTxn& txn,
                                                              LabelId label, PropKeyId prop,
                                                              std::string_view term) {
  std::vector<Posting> out;
  auto cur = s.fts_postings.cursor(txn);
  if (!cur) return std::unexpected(cur.error());
  auto found = cur->seek_exact(graph::scoped_key(label, prop, term));
  if (!found) return std::unexpected(found.error());
  if (!*found) return out;
  const auto corrupt = [] {
    return std::unexpected(GraphError::corrupt("fts posting value must be 12 bytes"));
  };
  auto decode = [&](std::string_view packed) {
    for (std::size_t i = 0; i + 12 <= packed.size(); i += 12)
      out.emplace_back(read_be64(packed.data() + i), read_be32(packed.data() + i + 8));
  };
  // Checks the first value before anything is reserved or decoded; the pages read later are
  // checked one by one.
  if (cur->value().size() != 12) return corrupt();
  auto n = cur->count();
  if (!n) return std::unexpected(n.error());
  out.reserve(*n);
  // A lone value is decoded where the cursor stands, without walking pages.
  if (*n == 1) {
    decode(cur->value());
    return out;
  }
  // All values of a key have one size: read them a page at a time.
  for (auto ok = cur->first_page();; ok = cur->next_page()) {
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return out;
    // A page holds whole values back to back, so 36 bytes are 3 postings; any remainder means that
    // the sizes are wrong.
    if (cur->value().size() % 12 != 0) return corrupt();
    decode(cur->value());
  }
}

DocLengthReader::DocLengthReader(const GraphStore& s, const LmdbTxn& txn, LabelId label, PropKeyId prop)
    : s_(s), txn_(txn), label_(label), prop_(prop) {}

// Between calls the cursor stands on the first entry at or after last_, or at_ is false. Returns
// no value for a node that is not a document, and an error for a value that is not 4 bytes.
std::expected<std::optional<std::uint32_t>, GraphError> DocLengthReader::get(NodeId node) {
  using Length = std::optional<std::uint32_t>;
  std::array<char, 16> buf;
  write_doc_key(buf, label_, prop_, node);
  const std::string_view key(buf.data(), buf.size());
  if (!cur_) {
    auto c = s_.fts_docs.cursor(txn_);
    if (!c) return std::unexpected(c.error());
    cur_.emplace(std::move(*c));
  }
  // Lengths are mostly asked for in ascending order: a few steps forward are
  // cheaper than a new search.
  bool placed = false;
  // Going forward is only right when the new key lies after the last one, since an earlier key may
  // be behind the cursor. With entries for nodes 10, 20 and 90, asking for 12 leaves the cursor on
  // 20; asking for 15 then takes no step and finds nothing, and asking for 20 hits at once.
  if (at_ && std::string_view(last_.data(), last_.size()) < key) {
    for (int i = 0; i < 8 && at_ && cur_->key() < key; ++i) {
      auto ok = cur_->next();
      if (!ok) return std::unexpected(ok.error());
      at_ = *ok;
    }
    // Running off the end also settles the search, as no entry at or after the key is left. If 8
    // steps were not enough, the seek below takes over.
    placed = !at_ || cur_->key() >= key;
  }
  if (!placed) {
    auto ok = cur_->seek(key);
    if (!ok) return std::unexpected(ok.error());
    at_ = *ok;
  }
  // Recorded only once the cursor is in place, since the next call relies on the two matching.
  last_ = buf;
  // The cursor may have landed on a later node or even in another index, so the whole key is
  // compared.
  if (!at_ || cur_->key() != key) return Length();
  if (cur_->value().size() != 4) return std::unexpected(GraphError::corrupt("fts doc val must be 4 bytes"));
  return Length(read_be32(cur_->value().data()));
}

// Opens a cursor for this one lookup. For many nodes, keep one DocLengthReader and ask in
// ascending order, so that it can step instead of searching again.
std::expected<std::optional<std::uint32_t>, GraphError> read_doc_length(const GraphStore& s,
                                                                        const LmdbTxn& txn, LabelId label,
                                                                        PropKeyId prop, NodeId node) {
  return DocLengthReader(s, txn, label, prop).get(node);
}

std::expected<std::vector<Posting>, GraphError> postings(const GraphStore& s, std::string_view label,
                                                         std::string_view property, std::string_view term) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(txn.error());
  auto ids = catalog::label_and_prop_key_ids(s.meta, *txn, label, property);
  if (!ids) return std::unexpected(ids.error());
  // A label or property unknown to the catalog gives an empty result, the same as a term that is
  // not in the index.
  if (!*ids) return std::vector<Posting>();
  return read_postings(s, *txn, (*ids)->first, (*ids)->second, term);
}

std::expected<std::optional<std::uint32_t>, GraphError> doc_length(const GraphStore& s,
                                                                   std::string_view label,
                                                                   std::string_view property, NodeId node) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(txn.error());
  auto ids = catalog::label_and_prop_key_ids(s.meta, *txn, label, property);
  if (!ids) return std::unexpected(ids.error());
  // No value here may mean an unknown label or property as well as a node that is not a document.
  if (!*ids) return std::optional<std::uint32_t>();
  return read_doc_length(s, *txn, (*ids)->first, (*ids)->second, node);
}

}  // namespace kavrodb::store::fts_mod
