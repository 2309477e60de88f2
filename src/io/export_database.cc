#include "io/export_database.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "cypher/eval/convert.h"
#include "graph/read_txn.h"
#include "io/export_scripts.h"
#include "io/file_format.h"
#include "io/os_error.h"
#include "io/output_file.h"
#include "io/parquet_writer.h"
#include "io/statement_options.h"
#include "io/statement_path.h"
#include "store/bytes.h"
#include "store/fts_index.h"
#include "store/props.h"
#include "value/hash_table.h"
#include "value/json_write.h"

namespace kavrodb::io::copy {

using store::AdjEntry;
using store::EdgeRecord;
using store::GraphError;
using store::NodeId;
using store::NodeRecord;
using value::JsonList;
using value::JsonMap;
using value::JsonValue;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

FileFormat export_format(const std::optional<syntax::PropertyMap>& options, const eval::Params& params) {
  auto v = option_value(options, "format", params);
  if (!v || !v->is_string()) return FileFormat::Jsonl;
  return format_named(store::fts_mod::lower_case(v->as_string())).value_or(FileFormat::Jsonl);
}

Result<void> create_directory(const std::string& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (!ec && !std::filesystem::is_directory(directory, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected("failed to create export directory: " + os_text(ec.value()));
  return {};
}

// The reads of one export, all in its one transaction; each label and type
// name is looked up once.
class Reader {
 public:
  explicit Reader(const graph::ReadTxn& txn) : txn_(txn) {}

  // Calls `f(id, record)` for every node in ascending id order: one walk
  // over the node records.
  template <class F>
  Result<void> walk_nodes(F&& f) const {
    return walk(txn_.store().nodes, [&](std::string_view key, std::string_view value) -> Result<void> {
      if (key.size() < 8)
        return std::unexpected(std::string("storage: error while decoding: node key shorter than 8 bytes"));
      auto record = NodeRecord::decode(value);
      if (!record) return std::unexpected(record.error().text());
      return f(store::read_be64(key.data()), *record);
    });
  }

  // Calls `f(blob)` with the property blob of every edge record, in edge id
  // order: one walk over the edge records.
  template <class F>
  Result<void> walk_edge_properties(F&& f) const {
    std::string blob;
    return walk(txn_.store().edges, [&](std::string_view, std::string_view value) -> Result<void> {
      auto header = EdgeRecord::decode_header(value);
      if (!header) return std::unexpected(header.error().text());
      header->props(blob);
      return f(std::string_view(blob));
    });
  }

  // The decoded property blob; the decoder's own text on failure.
  static Result<JsonValue> properties(std::string_view blob) {
    auto v = store::props::decode(blob);
    if (!v)
      return std::unexpected(v.error().kind() == GraphError::Kind::Decode ? v.error().message()
                                                                          : v.error().text());
    return std::move(*v);
  }

  // The node's label names in stored order, ids without a name left out.
  Result<JsonList> labels(const NodeRecord& record) {
    JsonList out;
    for (const store::LabelId id : record.labels) {
      auto it = labels_.find(id);
      if (it == labels_.end()) {
        auto name = txn_.label_name(id);
        if (!name) return std::unexpected(name.error().text());
        it = labels_.emplace(id, std::move(*name)).first;
      }
      if (it->second) out.push_back(JsonValue::string(*it->second));
    }
    return out;
  }

  Result<std::vector<AdjEntry>> out_edges(NodeId id) const {
    auto adj = txn_.adjacency(id, true);
    if (!adj) return std::unexpected(adj.error().text());
    return std::move(*adj);
  }

  Result<EdgeRecord> edge(store::EdgeId id) const {
    auto r = txn_.get_edge(id);
    if (!r) return std::unexpected(r.error().text());
    if (!*r) return std::unexpected(GraphError::edge_not_found(id).text());
    return std::move(**r);
  }

  // The type's name, "RELATED_TO" when it has none.
  Result<const std::string*> type_name(store::RelTypeId id) {
    auto it = types_.find(id);
    if (it == types_.end()) {
      auto name = txn_.type_name(id);
      if (!name) return std::unexpected(name.error().text());
      it = types_.emplace(id, *name ? std::move(**name) : std::string("RELATED_TO")).first;
    }
    return &it->second;
  }

 private:
  // Calls `f(key, value)` for every entry of `db` in key order; the first
  // failure of `f` or of the walk ends it.
  template <class F>
  Result<void> walk(const store::DbHandle& db, F&& f) const {
    std::optional<std::string> failure;
    auto walked = db.scan_prefix(
        txn_.txn(), "", [&](std::string_view k, std::string_view v) -> std::expected<bool, GraphError> {
          if (auto r = f(k, v); !r) {
            failure = std::move(r.error());
            return false;
          }
          return true;
        });
    if (!walked) return std::unexpected(walked.error().text());
    if (failure) return std::unexpected(std::move(*failure));
    return {};
  }

  const graph::ReadTxn& txn_;
  value::HashMap<store::LabelId, std::optional<std::string>> labels_;
  value::HashMap<store::RelTypeId, std::string> types_;
};

// Calls `f(id, record)` for every node in id order; `ids` becomes the list of
// node ids, which drives the edge enumeration.
template <class F>
Result<void> for_each_node(Reader& reader, std::vector<NodeId>& ids, F&& f) {
  ids.clear();
  return reader.walk_nodes([&](NodeId id, const NodeRecord& record) {
    ids.push_back(id);
    return f(id, record);
  });
}

// Calls `f(source, entry, record)` for every edge, met once under its source
// node: the listed nodes in order, each one's outgoing entries in stored order.
// The edge records are read a chunk of entries at a time in ascending edge id
// order (ids follow creation, not sources, so reading them in output order
// would jump about the whole edge database), then handed out in output order;
// a record that cannot be read fails where its line would stand.
template <class F>
Result<void> for_each_edge(Reader& reader, const std::vector<NodeId>& ids, F&& f) {
  constexpr std::size_t kChunkEntries = std::size_t{1} << 16;
  struct Pending {
    NodeId source;
    AdjEntry entry;
  };
  std::vector<Pending> pending;
  std::vector<std::uint32_t> by_edge;
  std::vector<Result<EdgeRecord>> records;
  auto flush = [&]() -> Result<void> {
    by_edge.resize(pending.size());
    for (std::uint32_t i = 0; i < by_edge.size(); ++i) by_edge[i] = i;
    std::sort(by_edge.begin(), by_edge.end(), [&](std::uint32_t a, std::uint32_t b) {
      return pending[a].entry.edge < pending[b].entry.edge;
    });
    records.clear();
    records.resize(pending.size(), std::unexpected(std::string()));
    for (const std::uint32_t i : by_edge) records[i] = reader.edge(pending[i].entry.edge);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!records[i]) return std::unexpected(std::move(records[i].error()));
      if (auto r = f(pending[i].source, pending[i].entry, *records[i]); !r) return r;
    }
    pending.clear();
    return {};
  };
  for (const NodeId id : ids) {
    auto entries = reader.out_edges(id);
    if (!entries) {
      if (auto r = flush(); !r) return r;  // the lines before the failure
      return std::unexpected(std::move(entries.error()));
    }
    for (const AdjEntry& e : *entries) pending.push_back({id, e});
    if (pending.size() >= kChunkEntries)
      if (auto r = flush(); !r) return r;
  }
  return flush();
}

// The reserved entries, then the properties (a map) replacing entries of the
// same key.
JsonValue entity_object(std::vector<JsonMap::Entry> reserved, JsonValue properties) {
  JsonMap m = properties.is_map() ? std::move(properties.as_map()) : JsonMap();
  for (auto& [key, v] : reserved)
    if (!m.contains(key)) m.insert_or_assign(std::move(key), std::move(v));
  return JsonValue::map(std::move(m));
}

Result<JsonValue> node_object(Reader& reader, NodeId id, const NodeRecord& record) {
  auto labels = reader.labels(record);
  if (!labels) return std::unexpected(std::move(labels.error()));
  auto props = Reader::properties(record.props);
  if (!props) return std::unexpected(std::move(props.error()));
  std::vector<JsonMap::Entry> reserved;
  reserved.emplace_back("_id", JsonValue::from_u64(id));
  reserved.emplace_back("_labels", JsonValue::list(std::move(*labels)));
  return entity_object(std::move(reserved), std::move(*props));
}

Result<JsonValue> edge_object(Reader& reader, NodeId source, const AdjEntry& entry,
                              const EdgeRecord& record) {
  auto type = reader.type_name(entry.rel_type);
  if (!type) return std::unexpected(std::move(type.error()));
  auto props = Reader::properties(record.props);
  if (!props) return std::unexpected(std::move(props.error()));
  std::vector<JsonMap::Entry> reserved;
  reserved.emplace_back("_from", JsonValue::from_u64(source));
  reserved.emplace_back("_to", JsonValue::from_u64(entry.neighbour));
  reserved.emplace_back("_type", JsonValue::string(**type));
  return entity_object(std::move(reserved), std::move(*props));
}

// Calls `f(object)` with the entity object of every node, or with `edges`
// of every edge, in export order.
template <class F>
Result<void> for_each_object(Reader& reader, std::vector<NodeId>& ids, bool edges, F&& f) {
  auto put = [&](Result<JsonValue> object) -> Result<void> {
    if (!object) return std::unexpected(std::move(object.error()));
    return f(std::move(*object));
  };
  if (edges)
    return for_each_edge(reader, ids, [&](NodeId source, const AdjEntry& e, const EdgeRecord& r) {
      return put(edge_object(reader, source, e, r));
    });
  return for_each_node(reader, ids,
                       [&](NodeId id, const NodeRecord& r) { return put(node_object(reader, id, r)); });
}

Result<OutputFile> create_data_file(const std::string& path, bool edges) {
  auto f = OutputFile::create(path);
  if (!f)
    return std::unexpected((edges ? "failed to create edges file: " : "failed to create nodes file: ") +
                           f.error());
  return f;
}

// --- JSON lines: one object per line, written as it is built.

Result<void> write_jsonl(Reader& reader, std::vector<NodeId>& ids, const std::string& path, bool edges) {
  auto file = create_data_file(path, edges);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string line;
  auto done = for_each_object(reader, ids, edges, [&](JsonValue object) {
    line.clear();
    value::write_json(object, line);
    line += '\n';
    return file->write(line);
  });
  if (!done) return done;
  return file->close();
}

// --- CSV: a first pass collects the property names (the columns), a second
// writes the lines.

using KeySet = std::set<std::string>;

Result<void> add_keys(KeySet& keys, std::string_view blob) {
  auto props = Reader::properties(blob);
  if (!props) return std::unexpected(std::move(props.error()));
  if (props->is_map())
    for (const auto& [k, v] : props->as_map()) keys.insert(k);
  return {};
}

// "," and the cell of each column, from a property map walked beside the
// sorted column names.
void append_cells(std::string& line, const KeySet& keys, const JsonValue& props) {
  static const JsonValue kNull;
  const JsonMap empty;
  const JsonMap& m = props.is_map() ? props.as_map() : empty;
  auto it = m.begin();
  for (const std::string& k : keys) {
    while (it != m.end() && it->first < k) ++it;
    line += ',';
    line += csv_cell(it != m.end() && it->first == k ? it->second : kNull);
  }
}

Result<void> write_csv(Reader& reader, std::vector<NodeId>& ids, const std::string& path, bool edges) {
  KeySet keys;
  // The key set does not depend on the order: the records are walked as stored.
  auto collected =
      edges ? reader.walk_edge_properties([&](std::string_view blob) { return add_keys(keys, blob); })
            : reader.walk_nodes([&](NodeId, const NodeRecord& r) { return add_keys(keys, r.props); });
  if (!collected) return collected;

  auto file = create_data_file(path, edges);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string line = edges ? "_from,_to,_type" : "_id,_labels";
  for (const std::string& k : keys) {
    line += ',';
    line += csv_header_name(k);
  }
  line += '\n';
  if (auto w = file->write(line); !w) return w;

  auto done = edges
      ? for_each_edge(reader, ids,
                      [&](NodeId source, const AdjEntry& e, const EdgeRecord& r) -> Result<void> {
                        auto type = reader.type_name(e.rel_type);
                        if (!type) return std::unexpected(std::move(type.error()));
                        auto props = Reader::properties(r.props);
                        if (!props) return std::unexpected(std::move(props.error()));
                        line = std::to_string(source) + ',' + std::to_string(e.neighbour) + ',' +
                               csv_quote(**type);
                        append_cells(line, keys, *props);
                        line += '\n';
                        return file->write(line);
                      })
      : for_each_node(reader, ids, [&](NodeId id, const NodeRecord& r) -> Result<void> {
          auto labels = reader.labels(r);
          if (!labels) return std::unexpected(std::move(labels.error()));
          auto props = Reader::properties(r.props);
          if (!props) return std::unexpected(std::move(props.error()));
          std::string joined;
          for (std::size_t i = 0; i < labels->size(); ++i) {
            if (i > 0) joined += ':';
            joined += (*labels)[i].as_string();
          }
          line = std::to_string(id) + ',' + csv_quote(joined);
          append_cells(line, keys, *props);
          line += '\n';
          return file->write(line);
        });
  if (!done) return done;
  return file->close();
}

// --- Parquet: every object of the file in memory, then one record batch.

Result<void> write_parquet(Reader& reader, std::vector<NodeId>& ids, const std::string& path, bool edges) {
  std::vector<JsonValue> objects;
  auto done = for_each_object(reader, ids, edges, [&](JsonValue object) -> Result<void> {
    objects.push_back(std::move(object));
    return {};
  });
  if (!done) return done;
  KeySet keys;
  for (const JsonValue& o : objects)
    for (const auto& [k, v] : o.as_map()) keys.insert(k);
  // The file's own reserved keys are its fixed columns.
  static const std::vector<std::string> kNodeKeys = {"_id", "_labels"}, kEdgeKeys = {"_from", "_to", "_type"};
  for (const std::string& reserved : edges ? kEdgeKeys : kNodeKeys) keys.erase(reserved);
  return write_parquet_file(path, objects, std::vector<std::string>(keys.begin(), keys.end()), edges);
}

Result<void> run_export(const graph::Graph& graph, const std::string& directory, FileFormat format) {
  if (auto made = create_directory(directory); !made) return made;
  // Begun before anything is read: every read below sees this one commit.
  auto txn = graph::ReadTxn::begin(graph);
  if (!txn) return std::unexpected(txn.error().text());
  Reader reader(*txn);
  std::vector<NodeId> ids;  // filled by the node file's pass

  using Writer = Result<void> (*)(Reader&, std::vector<NodeId>&, const std::string&, bool);
  const Writer write = format == FileFormat::Csv       ? write_csv
                       : format == FileFormat::Parquet ? write_parquet
                                                       : write_jsonl;
  const std::string extension = "." + std::string(file_format(format).extensions[0]);
  for (const bool edges : {false, true}) {
    const std::string path = join_path(directory, std::string(edges ? "edges" : "nodes") + extension);
    if (auto r = write(reader, ids, path, edges); !r) return r;
  }
  return write_export_scripts(*graph.store, txn->txn(), directory, format);
}

}  // namespace

std::expected<void, std::string> export_database(const graph::Graph& graph, const std::string& directory,
                                                 const std::optional<syntax::PropertyMap>& options,
                                                 const eval::Params& params) {
  if (auto whole = check_statement_path("EXPORT DATABASE", directory); !whole) return whole;
  try {
    return run_export(graph, directory, export_format(options, params));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

std::string csv_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_cell(const JsonValue& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return csv_quote(v.as_string());
  if (v.is_list() || v.is_map()) return csv_quote(value::to_json(v));
  return value::to_json(v);
}

std::string csv_header_name(std::string_view name) {
  const bool special = name.find_first_of(",\"\r\n") != std::string_view::npos ||
                       eval::trim_white_space(name).size() != name.size();
  return special ? csv_quote(name) : std::string(name);
}

}  // namespace kavrodb::io::copy
