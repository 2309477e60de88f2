// Full-text indexes as stored: their languages, creation and dropping inside a
// caller's write transaction, the listing, and the reads the search makes
// (statistics, postings, document lengths). The upkeep run by node writes is
// in fts_upkeep.h.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"

namespace kavrodb::store::fts_mod {

// The stemming language of an index; its code is the stored marker byte.
struct Language {
  enum Code : std::uint8_t { English = 1, Spanish, French, German, Italian, Portuguese };
  Code code = English;

  // The text lower-cased by the Unicode mapping and compared exactly (no
  // trimming) with "english", "spanish", "french", "german", "italian",
  // "portuguese"; anything else is InvalidArgument "unknown language '<lower>'
  // (expected one of: english, spanish, french, german, italian, portuguese)".
  static std::expected<Language, GraphError> parse(std::string_view text);
  // The reading rule of a stored byte: 1 to 6 as themselves, anything else 1.
  static Language from_byte(std::uint8_t b);
  // "english" ... "portuguese".
  std::string_view name() const;
};

// The full default lower-case mapping of a UTF-8 text (root locale, so a final
// capital sigma becomes the final small sigma). Ill-formed UTF-8 is returned
// unchanged.
std::string lower_case(std::string_view text);

// Document count N and length sum of one index; missing keys read as 0, a
// value of another length than 8 bytes is CorruptStorage "fts stats n: wrong
// byte length" / "fts stats sum_dl: wrong byte length".
struct IndexStats {
  std::uint64_t n = 0;
  std::uint64_t sum_dl = 0;
};
std::expected<IndexStats, GraphError> index_stats(const GraphStore& s, const LmdbTxn& txn, LabelId label,
                                                  PropKeyId prop);

// Runs body(part) for every part in [0, parts), parts at most `width`,
// possibly several at once on other threads; `run` absent: one after another
// on the calling thread. Bodies throw nothing but std::bad_alloc, which `run`
// passes on once all parts have ended.
struct PartRunner {
  std::size_t width = 1;
  std::function<void(std::size_t parts, const std::function<void(std::size_t)>& body)> run;
};

// Creates the index in `txn` (the caller holds the write lock, commits on
// success and aborts on error): gets or creates both names' ids; an existing
// index is left as it is, language included; otherwise indexes every node of
// the label whose property is a string with at least one term, then writes
// the marker and the statistics. A record that does not decode fails (the
// first such in id order). Records are decoded and their texts counted on
// `runner`'s parts; the stored result does not depend on them.
std::expected<void, GraphError> create_text_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                  std::string_view label, std::string_view property,
                                                  Language language, const PartRunner& runner = {});
// Drops the index in `txn`: gets or creates both names' ids (so unknown names
// enter the catalog); when the marker exists removes it, the statistics, and
// every posting and document length of the index.
std::expected<void, GraphError> drop_text_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                std::string_view label, std::string_view property);

// Whether the index marker exists; false when either name is not in the
// catalog. Creates nothing.
std::expected<bool, GraphError> text_index_meta(const GraphStore& s, const LmdbTxn& txn,
                                                std::string_view label, std::string_view property);
// text_index_meta in a read-only transaction of its own.
std::expected<bool, GraphError> has_text_index(const GraphStore& s, std::string_view label,
                                               std::string_view property);
// Every index as (label name, property name, language code) in marker-key
// byte order (ids compared as decimal text), in a read-only transaction of its
// own. Markers whose ids do not parse or have no name are left out; a marker
// key that is not UTF-8 fails.
std::expected<std::vector<IndexListing>, GraphError> list_text_indexes(const GraphStore& s);
// The same in the caller's transaction.
std::expected<std::vector<IndexListing>, GraphError> list_text_indexes(const GraphStore& s,
                                                                       const LmdbTxn& txn);

// One posting: the node and the term's frequency in it.
using Posting = std::pair<NodeId, std::uint32_t>;

// The postings of `term` in ascending node id, in `txn`; empty when the term
// has none. A value of another length than 12 bytes is CorruptStorage "fts
// posting value must be 12 bytes".
std::expected<std::vector<Posting>, GraphError> read_postings(const GraphStore& s, const LmdbTxn& txn,
                                                              LabelId label, PropKeyId prop,
                                                              std::string_view term);
// The document length of `node` in `txn`, none when it is no document; a
// value of another length than 4 bytes is CorruptStorage "fts doc val must be
// 4 bytes".
std::expected<std::optional<std::uint32_t>, GraphError> read_doc_length(const GraphStore& s,
                                                                        const LmdbTxn& txn, LabelId label,
                                                                        PropKeyId prop, NodeId node);

// Document lengths of one index read one after another in `txn`, which must
// outlive the reader; cheapest when the nodes come in ascending order.
class DocLengthReader {
 public:
  DocLengthReader(const GraphStore& s, const LmdbTxn& txn, LabelId label, PropKeyId prop);
  // As read_doc_length.
  std::expected<std::optional<std::uint32_t>, GraphError> get(NodeId node);

 private:
  const GraphStore& s_;
  const LmdbTxn& txn_;
  LabelId label_;
  PropKeyId prop_;
  std::optional<Cursor> cur_;
  bool at_ = false;               // the cursor stands on an entry
  std::array<char, 16> last_{};  // the key asked for last
};

// The same by names, each in a read-only transaction of its own; a name
// missing from the catalog gives an empty list / none.
std::expected<std::vector<Posting>, GraphError> postings(const GraphStore& s, std::string_view label,
                                                         std::string_view property, std::string_view term);
std::expected<std::optional<std::uint32_t>, GraphError> doc_length(const GraphStore& s,
                                                                   std::string_view label,
                                                                   std::string_view property, NodeId node);

// The keys of the index's marker and statistics.
std::string marker_key(LabelId label, PropKeyId prop);
std::string stats_key(LabelId label, PropKeyId prop, std::string_view suffix);  // ":N" or ":sum_dl"
// The "fts_docs" key (label id, prop key id, node id).
std::string doc_key(LabelId label, PropKeyId prop, NodeId node);
// A posting value (node id, frequency).
std::string posting_value(NodeId node, std::uint32_t tf);

}  // namespace kavrodb::store::fts_mod
