#include "io/copy_from.h"

#include <algorithm>
#include <new>
#include <optional>

#include "io/csv_reader.h"
#include "io/jsonl_reader.h"
#include "io/parquet_reader.h"
#include "io/statement_options.h"
#include "topology/write_txn.h"
#include "value/statement_limits.h"

namespace kavrodb::io::copy {

using store::GraphError;
using value::JsonMap;
using value::JsonValue;

namespace {

enum class Format { Csv, Jsonl, Parquet };

struct Options {
  bool header = true;
  std::string delimiter = ",";
  Format format = Format::Csv;
  std::string format_name = "csv";
};

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The first UTF-8 character of a non-empty text.
std::string first_character(const std::string& s) {
  const auto c = static_cast<unsigned char>(s[0]);
  const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  return s.substr(0, std::min(n, s.size()));
}

// The extension of the path's last component; none for a component whose
// only dot is its first character.
std::optional<std::string_view> extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Options resolve_options(const syntax::CopyStatement& st, const eval::Params& params) {
  Options o;
  std::optional<std::string> format_text;
  if (auto h = option_value(st.options, "header", params)) o.header = h->is_bool() ? h->as_bool() : true;
  auto d = option_value(st.options, "delimiter", params);
  if (!d) d = option_value(st.options, "delim", params);
  if (d && d->is_string() && !d->as_string().empty()) o.delimiter = first_character(d->as_string());
  if (auto f = option_value(st.options, "format", params); f && f->is_string()) format_text = ascii_lower(f->as_string());
  if (format_text) {
    o.format = *format_text == "jsonl" ? Format::Jsonl : *format_text == "parquet" ? Format::Parquet : Format::Csv;
    o.format_name = *format_text;
  } else if (auto ext = extension(st.path)) {
    if (*ext == "jsonl" || *ext == "ndjson") {
      o.format = Format::Jsonl;
      o.format_name = "jsonl";
    } else if (*ext == "parquet") {
      o.format = Format::Parquet;
      o.format_name = "parquet";
    }
  }
  return o;
}

// The file as rows, and whether they are relationships and fail the node
// guard, each decided once for the whole file.
struct ReadFile {
  ImportRows rows;
  bool relationships = false;
  bool endpoint_keys_without_underscore = false;
};

bool has_all(const auto& has, std::initializer_list<std::string_view> keys) {
  return std::all_of(keys.begin(), keys.end(), has);
}
bool has_any(const auto& has, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), has);
}

void classify(ReadFile& f, auto has) {
  f.relationships = has_all(has, {"_from", "_to"});
  f.endpoint_keys_without_underscore =
      !f.relationships && has_all(has, {"from", "to"}) && !has_any(has, {"_id", "_labels", "_label"});
}

std::expected<ReadFile, std::string> read_file(const std::string& path, const Options& o) {
  ReadFile f;
  if (o.format == Format::Csv) {
    auto csv = read_csv_rows(path, o.header, o.delimiter);
    if (!csv) return std::unexpected(std::move(csv.error()));
    f.rows = std::move(csv->rows);
    if (o.format_name == "csv") {
      // A header-only file still tells its kind by its column names.
      const auto& names = csv->column_names;
      classify(f, [&](std::string_view k) { return std::find(names.begin(), names.end(), k) != names.end(); });
      return f;
    }
  } else {
    auto rows = o.format == Format::Jsonl ? read_jsonl_rows(path) : read_parquet_rows(path);
    if (!rows) return std::unexpected(std::move(rows.error()));
    f.rows = std::move(*rows);
  }
  classify(f, [&](std::string_view k) {
    const ImportColumn* c = f.rows.find(k);
    return f.rows.row_count > 0 && c != nullptr && c->has(0);
  });
  return f;
}

bool is_reserved(std::string_view key, bool relationships) {
  if (relationships) return key == "_from" || key == "_to" || key == "_type" || key == "_etype";
  return key == "_id" || key == "_labels" || key == "_label";
}

// A row's properties: every present cell of the non-reserved columns.
JsonValue row_properties(const std::vector<const ImportColumn*>& columns, std::size_t row) {
  std::vector<JsonMap::Entry> entries;
  entries.reserve(columns.size());
  for (const ImportColumn* c : columns)
    if (c->has(row)) entries.emplace_back(c->name(), c->get(row));
  return JsonValue::map(JsonMap::from_sorted(std::move(entries)));
}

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

std::expected<std::uint64_t, GraphError> create_nodes(topology::WriteTxn& w, const ImportRows& rows,
                                                      const std::string& target, ImportIdMap& id_map) {
  const ImportColumn* ids = rows.find("_id");
  std::vector<const ImportColumn*> props;
  for (const ImportColumn& c : rows.columns)
    if (!is_reserved(c.name(), false)) props.push_back(&c);
  for (std::size_t r = 0; r < rows.row_count; ++r) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    auto id = w.create_node(row_labels(rows, r, target), row_properties(props, r));
    if (!id) return std::unexpected(id.error());
    if (ids != nullptr)
      if (auto identity = ids->unsigned_at(r)) id_map.insert_or_assign(*identity, *id);
  }
  return rows.row_count;
}

// Relationships go to the store in chunks of 2M rows (see
// store::node::create_edges): each chunk's adjacency entries are written in
// one sorted sweep, so fewer, larger chunks touch each page fewer times (a
// 10M-row file: 89 s in 64k-row chunks, 25 s in 2M-row ones). A row without
// valid endpoints first lets the rows before it be created, so that an
// earlier row's error still comes first.
std::expected<std::uint64_t, GraphError> create_edges(topology::WriteTxn& w, const ImportRows& rows,
                                                      const std::string& target, const ImportIdMap& id_map) {
  constexpr std::size_t kChunk = std::size_t{1} << 21;
  const ImportColumn* from = rows.find("_from");
  const ImportColumn* to = rows.find("_to");
  const ImportColumn* type = rows.find("_type");
  const ImportColumn* etype = rows.find("_etype");
  std::vector<const ImportColumn*> props;
  for (const ImportColumn& c : rows.columns)
    if (!is_reserved(c.name(), true)) props.push_back(&c);
  auto endpoint = [&](std::uint64_t key) {
    auto it = id_map.find(key);
    return it == id_map.end() ? key : it->second;
  };
  std::vector<store::node::NewEdge> chunk;
  std::vector<JsonValue> chunk_props;
  chunk.reserve(std::min(kChunk, rows.row_count));
  chunk_props.reserve(chunk.capacity());
  const auto write_chunk = [&]() -> std::expected<void, GraphError> {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i].props = &chunk_props[i];
    auto ids = w.create_edges(chunk);
    if (!ids) return std::unexpected(ids.error());
    chunk.clear();
    chunk_props.clear();
    return {};
  };
  for (std::size_t r = 0; r < rows.row_count; ++r) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    const auto src = from ? from->unsigned_at(r) : std::nullopt;
    const auto dst = to ? to->unsigned_at(r) : std::nullopt;
    if (!src || !dst) {
      if (auto ok = write_chunk(); !ok) return std::unexpected(ok.error());
      return std::unexpected(GraphError::io(!src ? "missing or invalid _from ID" : "missing or invalid _to ID"));
    }
    const ImportColumn* named = type && type->has(r) ? type : etype && etype->has(r) ? etype : nullptr;
    const std::string* name = named ? named->string_at(r) : nullptr;
    chunk.push_back({endpoint(*src), endpoint(*dst), name ? std::string_view(*name) : std::string_view(target)});
    chunk_props.push_back(row_properties(props, r));
    if (chunk.size() == kChunk)
      if (auto ok = write_chunk(); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = write_chunk(); !ok) return std::unexpected(ok.error());
  return rows.row_count;
}

}  // namespace

std::expected<CopySummary, std::string> copy_from(const topology::Graph& graph, const syntax::CopyStatement& statement,
                                                  const eval::Params& params, ImportIdMap& id_map) {
  try {
    const Options options = resolve_options(statement, params);
    auto file = read_file(statement.path, options);
    if (!file) return std::unexpected(std::move(file.error()));
    CopySummary summary{0, file->relationships};
    if (file->rows.row_count == 0) return summary;
    if (file->endpoint_keys_without_underscore)
      return std::unexpected("COPY " + statement.target +
                             ": rows carry 'from' and 'to' keys but no '_from'/'_to'; edge endpoint keys are '_from' "
                             "and '_to'. If this is a node file whose properties are legitimately named 'from' and "
                             "'to', add a '_labels' key to its rows.");
    auto count = topology::write_transaction(graph, [&](topology::WriteTxn& w) {
      return summary.relationships ? create_edges(w, file->rows, statement.target, id_map)
                                   : create_nodes(w, file->rows, statement.target, id_map);
    });
    if (!count)
      return std::unexpected((summary.relationships ? "relationship import failed: " : "node import failed: ") +
                             count.error().text());
    summary.count = *count;
    return summary;
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  }
}

std::vector<std::string> summary_columns() { return {"target", "kind", "count"}; }

std::vector<JsonValue> summary_row(const CopySummary& summary, std::string_view target) {
  return {JsonValue::string(std::string(target)), JsonValue::string(summary.relationships ? "relationships" : "nodes"),
          JsonValue::from_u64(summary.count)};
}

}  // namespace kavrodb::io::copy
