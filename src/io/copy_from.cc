/*
 * Imports a file into the graph as nodes or relationships. copy_from settles the options;
 * open_file then opens the matching reader, pulls the first chunk and classifies the whole file
 * from it. write_rows creates that chunk and pulls further ones until an empty one, all inside one
 * write transaction, and its loader type picks the create_rows overload. The id map links the two
 * kinds: a node load fills it, and a relationship load given the same map resolves its endpoints
 * through it, so the nodes have to be loaded first. Reading failures outrank row failures, which
 * is why the error paths read on to the end of the file.
 */
#include "io/copy_from.h"

#include <algorithm>
#include <new>
#include <optional>

#include "graph/write_txn.h"
#include "io/csv_reader.h"
#include "io/file_format.h"
#include "io/jsonl_reader.h"
#include "io/parquet_reader.h"
#include "io/statement_options.h"
#include "io/statement_path.h"
#include "store/props.h"
#include "value/ascii.h"
#include "value/statement_limits.h"

namespace kavrodb::io::copy {

using store::GraphError;
using value::JsonMap;
using value::JsonValue;

namespace {

struct Options {
  bool header = true;
  std::string delimiter = ",";
  FileFormat format = FileFormat::Csv;
  // Kept beside `format` because open_file compares this text with "csv" to choose how the rows
  // are classified.
  std::string format_name = "csv";
};

// The first UTF-8 character of a non-empty text.
std::string first_character(const std::string& s) {
  const auto c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xC3 is below 0xe0, so "é;" yields the two bytes of "é". The
  // min keeps a text cut off inside a character within its bounds.
  const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  return s.substr(0, std::min(n, s.size()));
}

// The extension of the path's last component; none for a component whose
// only dot is its first character.
std::optional<std::string_view> extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // "data/.csv" has its dot at 0 and so no extension, while "data.d/rows" has none because only
  // "rows" is searched. "rows." yields an empty extension, not nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Options resolve_options(const syntax::CopyStatement& st, const eval::Params& params) {
  Options o;
  std::optional<std::string> format_text;
  // A header value that is not a boolean counts as true, so `header: 0` still takes the first
  // record as column names.
  if (auto h = option_value(st.options, "header", params)) o.header = h->is_bool() ? h->as_bool() : true;
  auto d = option_value(st.options, "delimiter", params);
  if (!d) d = option_value(st.options, "delim", params);
  // A delimiter that is empty or not a string leaves the default comma. "delim" is consulted only
  // when "delimiter" gave no value at all, not when its value was unusable.
  if (d && d->is_string() && !d->as_string().empty()) o.delimiter = first_character(d->as_string());
  if (auto f = option_value(st.options, "format", params); f && f->is_string())
    format_text = value::ascii_lower(f->as_string());
  if (format_text) {
    // A name that format_named does not know is read as CSV, but format_name keeps the lowercased
    // text as given. An explicit format also means that the path's extension is not looked at.
    o.format = format_named(*format_text).value_or(FileFormat::Csv);
    o.format_name = *format_text;
  } else if (auto ext = extension(st.path)) {
    // An unknown extension leaves the CSV defaults in place.
    if (auto f = format_of_extension(*ext)) {
      o.format = *f;
      o.format_name = file_format(*f).name;
    }
  }
  return o;
}

// Rows go to the store this many at a time: a load holds one chunk of the
// file's rows, and the store gathers what it writes in key order across
// chunks (store/bulk_load.h).
constexpr std::size_t kChunkRows = std::size_t{1} << 16;

// The file being read, and whether its rows are relationships and fail the
// node guard, each decided once for the whole file from its first rows (or
// the CSV column names).
struct OpenFile {
  std::unique_ptr<RowSource> source;
  // Already taken out of `source`, so these rows must be written before next() is called for more.
  // Their row_count is 0 only for a file without rows.
  ImportRows first;
  bool relationships = false;
  bool endpoint_keys_without_underscore = false;
};

bool has_all(const auto& has, std::initializer_list<std::string_view> keys) {
  return std::all_of(keys.begin(), keys.end(), has);
}
bool has_any(const auto& has, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), has);
}

// `has` tells whether a key is present. Keys "from" and "to" alone trip the guard, but adding
// "_labels" lifts it, and "_from" with "_to" makes the file relationships whatever else it holds.
void classify(OpenFile& f, auto has) {
  f.relationships = has_all(has, {"_from", "_to"});
  f.endpoint_keys_without_underscore =
      !f.relationships && has_all(has, {"from", "to"}) && !has_any(has, {"_id", "_labels", "_label"});
}

std::expected<OpenFile, std::string> open_file(const std::string& path, const Options& o) {
  OpenFile f;
  const CsvSource* csv = nullptr;
  if (o.format == FileFormat::Csv) {
    auto opened = CsvSource::open(path, o.header, o.delimiter);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // A plain pointer to the reader that `f.source` owns from the next line on; moving the
    // unique_ptr does not move the object, so it stays valid.
    csv = opened->get();
    f.source = std::move(*opened);
  } else {
    auto opened = o.format == FileFormat::Jsonl ? open_jsonl_rows(path) : open_parquet_rows(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    f.source = std::move(*opened);
  }
  // Must run before the column names are consulted: for a CSV without a header, set_columns runs
  // only when the first record is read, giving "col0", "col1" and so on.
  auto first = f.source->next(kChunkRows);
  if (!first) return std::unexpected(std::move(first.error()));
  f.first = std::move(*first);
  if (csv != nullptr && o.format_name == "csv") {
    // A header-only file still tells its kind by its column names.
    const auto& names = csv->column_names();
    classify(f, [&](std::string_view k) { return std::find(names.begin(), names.end(), k) != names.end(); });
  } else {
    // Row 0 alone decides here. A key that first appears in a later row has no say in the kind,
    // and a file without rows is classified as nodes.
    classify(f, [&](std::string_view k) {
      const ImportColumn* c = f.first.find(k);
      return f.first.row_count > 0 && c != nullptr && c->has(0);
    });
  }
  return f;
}

// Reads the rest of the file; its first failure, if any. A statement that
// fails in its rows still reports a failure of reading the file first.
std::optional<std::string> read_rest(RowSource& source) {
  // The rows are dropped; only an error or the empty chunk that marks the end of the file stops
  // the loop.
  for (;;) {
    auto rows = source.next(kChunkRows);
    if (!rows) return std::move(rows.error());
    if (rows->row_count == 0) return std::nullopt;
  }
}

bool is_reserved(std::string_view key, bool relationships) {
  if (relationships) return key == "_from" || key == "_to" || key == "_type" || key == "_etype";
  return key == "_id" || key == "_labels" || key == "_label";
}

// A row's properties: every present cell of the non-reserved columns but a
// null one, which, as a property set to null, sets nothing.
JsonValue row_properties(const std::vector<const ImportColumn*>& columns, std::size_t row) {
  // from_sorted needs the entries in key order. They have it because the columns are walked in the
  // order the reader left them, which CsvSource::next settles with sort_columns.
  std::vector<JsonMap::Entry> entries;
  entries.reserve(columns.size());
  for (const ImportColumn* c : columns)
    if (c->has(row))
      if (JsonValue v = c->get(row); !v.is_null()) entries.emplace_back(c->name(), std::move(v));
  return JsonValue::map(JsonMap::from_sorted(std::move(entries)));
}

// The blob of a row's properties: those of row_properties, encoded.
std::expected<std::string, GraphError> row_blob(const std::vector<const ImportColumn*>& columns,
                                                std::size_t row, store::props::MapEncoder& encoder) {
  // A cell is either a stored value or a bare unsigned integer, and the latter is encoded without
  // building a JsonValue. A cell that is neither adds nothing. The encoder is shared by the rows
  // of a chunk, so take() has to close each row before the next one adds to it.
  for (const ImportColumn* c : columns) {
    if (const JsonValue* v = c->value_at(row)) {
      if (!v->is_null()) encoder.add(c->name(), *v);
    } else if (const auto u = c->unsigned_at(row)) {
      encoder.add(c->name(), *u);
    }
  }
  return encoder.take();
}

// ":Person;Admin::X" gives Person, Admin and X: a cut at 0 is an empty piece and is skipped.
// `target` stands in only when the row has neither key; a present cell without usable text, such
// as an empty string or a number, gives no labels at all.
std::vector<std::string> row_labels(const ImportRows& rows, std::size_t row, const std::string& target) {
  const ImportColumn* labels = rows.find("_labels");
  if (labels == nullptr || !labels->has(row)) labels = rows.find("_label");
  if (labels == nullptr || !labels->has(row)) return {target};
  std::vector<std::string> out;
  const JsonValue v = labels->get(row);
  if (v.is_string()) {
    std::string_view s = v.as_string();
    while (!s.empty()) {
      const std::size_t cut = s.find_first_of(":;");
      if (cut != 0) out.emplace_back(s.substr(0, cut));
      if (cut == std::string_view::npos) break;
      s.remove_prefix(cut + 1);
    }
  } else if (v.is_list()) {
    for (const JsonValue& e : v.as_list())
      if (e.is_string()) out.push_back(e.as_string());
  }
  return out;
}

// The pointers refer into `rows.columns`, so they hold only while that chunk lives unchanged;
// create_rows collects them anew for each chunk.
std::vector<const ImportColumn*> property_columns(const ImportRows& rows, bool relationships) {
  std::vector<const ImportColumn*> props;
  for (const ImportColumn& c : rows.columns)
    if (!is_reserved(c.name(), relationships)) props.push_back(&c);
  return props;
}

// The rows of one chunk as nodes, or (below) as relationships.
std::expected<void, GraphError> create_rows(graph::WriteTxn& w, store::node::NodeLoader& loader,
                                            const ImportRows& rows, const std::string& target,
                                            ImportIdMap& id_map) {
  const ImportColumn* ids = rows.find("_id");
  const std::vector<const ImportColumn*> props = property_columns(rows, false);
  for (std::size_t r = 0; r < rows.row_count; ++r) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    auto id = w.load_node(loader, row_labels(rows, r, target), row_properties(props, r));
    if (!id) return std::unexpected(id.error());
    // Entered only after the node was created, so the map never points to a node that failed to
    // load. An "_id" that is not an unsigned integer is passed over and its node is still created.
    if (ids != nullptr)
      if (auto identity = ids->unsigned_at(r)) id_map.insert_or_assign(*identity, *id);
  }
  return {};
}

std::expected<void, GraphError> create_rows(graph::WriteTxn& w, store::node::EdgeLoader& loader,
                                            const ImportRows& rows, const std::string& target,
                                            const ImportIdMap& id_map) {
  // Any of these may be null, even "_from" and "_to": the kind was decided from the start of the
  // file, and a later chunk brings its own columns.
  const ImportColumn* from = rows.find("_from");
  const ImportColumn* to = rows.find("_to");
  const ImportColumn* type = rows.find("_type");
  const ImportColumn* etype = rows.find("_etype");
  const std::vector<const ImportColumn*> props = property_columns(rows, true);
  store::props::MapEncoder encoder;
  // With 7 mapped to node 120, key 7 gives 120; without an entry, 7 itself is used as the node id.
  auto endpoint = [&](std::uint64_t key) {
    auto it = id_map.find(key);
    return it == id_map.end() ? key : it->second;
  };
  for (std::size_t r = 0; r < rows.row_count; ++r) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    const auto src = from ? from->unsigned_at(r) : std::nullopt;
    const auto dst = to ? to->unsigned_at(r) : std::nullopt;
    if (!src || !dst)
      return std::unexpected(
          GraphError::io(!src ? "missing or invalid _from ID" : "missing or invalid _to ID"));
    // "_type" wins wherever the row has it. If its cell is not a text, the name falls back to
    // `target`, not to "_etype".
    const ImportColumn* named = type && type->has(r) ? type : etype && etype->has(r) ? etype : nullptr;
    const std::string* name = named ? named->string_at(r) : nullptr;
    auto id = w.load_edge(loader, endpoint(*src), endpoint(*dst), name ? std::string_view(*name) : target,
                          row_blob(props, r, encoder));
    if (!id) return std::unexpected(id.error());
  }
  return {};
}

// Writes every row of the file, chunk by chunk, into `w`; returns the count.
// A failure of reading the file goes to `read_failure` (the statement's text
// then), also after a row failed.
template <class Loader>
std::expected<std::uint64_t, GraphError> write_rows(graph::WriteTxn& w, OpenFile& file,
                                                    const std::string& target, ImportIdMap& id_map,
                                                    std::optional<std::string>& read_failure) {
  // One loader serves all chunks, since the store gathers its writes across them; finish_load may
  // run only after the last chunk.
  Loader loader;
  std::uint64_t count = 0;
  ImportRows rows = std::move(file.first);
  while (rows.row_count > 0) {
    if (auto r = create_rows(w, loader, rows, target, id_map); !r) {
      // The row error is returned as well, to make the transaction fail, but copy_from looks at
      // `read_failure` first.
      read_failure = read_rest(*file.source);
      return std::unexpected(r.error());
    }
    count += rows.row_count;
    auto next = file.source->next(kChunkRows);
    if (!next) {
      read_failure = std::move(next.error());
      return std::unexpected(GraphError::io(*read_failure));
    }
    // Replaces the chunk just written, which keeps memory to about one chunk however long the file
    // is.
    rows = std::move(*next);
  }
  if (auto r = w.finish_load(loader); !r) return std::unexpected(r.error());
  return count;
}

}  // namespace

std::expected<CopySummary, std::string> copy_from(const graph::Graph& graph,
                                                  const syntax::CopyStatement& statement,
                                                  const eval::Params& params, ImportIdMap& id_map,
                                                  const BeforeCommit& before_commit) {
  if (auto whole = check_statement_path("COPY", statement.path); !whole)
    return std::unexpected(std::move(whole.error()));
  try {
    const Options options = resolve_options(statement, params);
    auto file = open_file(statement.path, options);
    if (!file) return std::unexpected(std::move(file.error()));
    CopySummary summary{0, file->relationships};
    // Comes before the guard, so a CSV holding only the header "from,to" succeeds with count 0.
    if (file->first.row_count == 0) {
      if (before_commit) before_commit(summary);
      return summary;
    }
    if (file->endpoint_keys_without_underscore) {
      // Reads on so that a broken file reports its reading error rather than the guard's text.
      if (auto failure = read_rest(*file->source)) return std::unexpected(std::move(*failure));
      return std::unexpected(
          "COPY " + statement.target +
          ": rows carry 'from' and 'to' keys but no '_from'/'_to'; edge endpoint keys are '_from' "
          "and '_to'. If this is a node file whose properties are legitimately named 'from' and "
          "'to', add a '_labels' key to its rows.");
    }
    std::optional<std::string> read_failure;
    bool answer_failed = false;  // out of memory in `before_commit`
    auto count = graph::write_transaction(graph, [&](graph::WriteTxn& w) {
      auto n = summary.relationships
                   ? write_rows<store::node::EdgeLoader>(w, *file, statement.target, id_map, read_failure)
                   : write_rows<store::node::NodeLoader>(w, *file, statement.target, id_map, read_failure);
      if (!n || !before_commit) return n;
      // Caught inside the callback so that the transaction sees an ordinary error and aborts
      // instead of committing.
      try {
        before_commit(CopySummary{*n, summary.relationships});
      } catch (const std::bad_alloc&) {
        answer_failed = true;
        return decltype(n)(std::unexpect, GraphError::storage(std::string(value::kOutOfMemoryText)));
      }
      return n;
    });
    if (answer_failed) return std::unexpected(std::string(value::kOutOfMemoryText));
    // Must precede the check of `count`, which holds the same error but would add the "import
    // failed" prefix.
    if (read_failure) return std::unexpected(std::move(*read_failure));
    if (!count)
      return std::unexpected(
          (summary.relationships ? "relationship import failed: " : "node import failed: ") +
          count.error().text());
    // Set only once the transaction has succeeded; until then the summary holds 0, and
    // before_commit is given its own copy with the real count.
    summary.count = *count;
    return summary;
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  }
}

std::vector<std::string> summary_columns() { return {"target", "kind", "count"}; }

// The cells must stay in the order of summary_columns.
std::vector<JsonValue> summary_row(const CopySummary& summary, std::string_view target) {
  return {JsonValue::string(std::string(target)),
          JsonValue::string(summary.relationships ? "relationships" : "nodes"),
          JsonValue::from_u64(summary.count)};
}

}  // namespace kavrodb::io::copy
