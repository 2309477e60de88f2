/*
 * Turns the index and constraint listings of one read transaction into Cypher scripts, and adds a
 * script that loads the data files. Control runs from write_export_scripts through write_lines to
 * schema_line, which passes both names of an entry through script_name, so a name that cannot be
 * written stops the export. The scripts are produced one after another, each closed before the
 * next is created, and the first failure is returned as text.
 */
#include "io/export_scripts.h"

#include <vector>

#include "io/output_file.h"
#include "store/fts_index.h"

namespace kavrodb::io::copy {

namespace {

// Compares bytes against ASCII ranges, so the result does not depend on the locale and a name with
// UTF-8 letters is not plain. "col_1" passes; "1col" does not.
bool plain_identifier(std::string_view name) {
  // Must come first: name[0] below needs at least one character.
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// The line of a property index or constraint; empty for an unknown kind.
std::expected<std::string, std::string> schema_line(const store::IndexListing& e, bool edge,
                                                    std::string_view file) {
  // Both names are checked before the tag is looked at, so a name that cannot be written fails
  // even for an entry that would give no line.
  auto scope = script_name(e.name, file);
  if (!scope) return scope;
  auto prop = script_name(e.property, file);
  if (!prop) return prop;
  const std::string& s = *scope;
  const std::string& p = *prop;
  if (!edge) {
    // With tag 1, label Person and property e-mail this gives: CREATE CONSTRAINT ON (n:Person)
    // ASSERT n.`e-mail` IS UNIQUE;
    switch (e.tag) {
      case 0: return "CREATE INDEX FOR (n:" + s + ") ON (n." + p + ");\n";
      case 1: return "CREATE CONSTRAINT ON (n:" + s + ") ASSERT n." + p + " IS UNIQUE;\n";
      case 2: return "CREATE CONSTRAINT ON (n:" + s + ") ASSERT EXISTS(n." + p + ");\n";
      default: return std::string();
    }
  }
  switch (e.tag) {
    case 0: return "CREATE INDEX FOR ()-[r:" + s + "]-() ON (r." + p + ");\n";
    case 1: return "CREATE CONSTRAINT ON ()-[r:" + s + "]-() ASSERT r." + p + " IS UNIQUE;\n";
    case 2: return "CREATE CONSTRAINT ON ()-[r:" + s + "]-() ASSERT EXISTS(r." + p + ");\n";
    default: return std::string();
  }
}

std::expected<OutputFile, std::string> create_script(const std::string& directory, std::string_view name,
                                                     std::string_view what) {
  auto f = OutputFile::create(join_path(directory, name));
  if (!f) return std::unexpected("failed to create " + std::string(what) + " file: " + f.error());
  return f;
}

// Writes the lines of `listing`; `line` makes one (empty: none).
std::expected<void, std::string> write_lines(OutputFile& f, const std::vector<store::IndexListing>& listing,
                                             auto line) {
  for (const store::IndexListing& e : listing) {
    auto text = line(e);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto w = f.write(*text); !w) return w;
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> script_name(std::string_view name, std::string_view file) {
  if (plain_identifier(name)) return std::string(name);
  // Only names that need backticks get here; a plain one cannot hold either character. "first
  // name" goes on to be quoted, "a;b" is refused.
  if (name.find_first_of(";`") != std::string_view::npos)
    return std::unexpected("cannot export name '" + std::string(name) +
                           "': ';' and '`' cannot be written into " + std::string(file));
  return "`" + std::string(name) + "`";
}

std::expected<void, std::string> write_export_scripts(const store::GraphStore& store,
                                                      const store::LmdbTxn& txn, const std::string& directory,
                                                      FileFormat format) {
  auto schema = create_script(directory, "schema.cypher", "schema");
  if (!schema) return std::unexpected(std::move(schema.error()));
  for (const bool edge : {false, true}) {
    auto listing = edge ? store.list_edge_indexes(txn) : store.list_node_indexes(txn);
    if (!listing) return std::unexpected(listing.error().text());
    auto written = write_lines(*schema, *listing, [&](const store::IndexListing& e) {
      return schema_line(e, edge, "schema.cypher");
    });
    if (!written) return written;
  }
  // The returns above skip this close, which is what completes the file, so a partly filled script
  // does not replace an earlier one.
  if (auto c = schema->close(); !c) return c;

  auto index = create_script(directory, "index.cypher", "index");
  if (!index) return std::unexpected(std::move(index.error()));
  auto texts = store::fts_mod::list_text_indexes(store, txn);
  if (!texts) return std::unexpected(texts.error().text());
  auto written = write_lines(*index, *texts,
                             [](const store::IndexListing& e) -> std::expected<std::string, std::string> {
                               // The entry is const, so a copy takes the new tag; schema_line
                               // picks the statement by tag.
                               store::IndexListing plain = e;
                               plain.tag = 0;  // a full-text index replays as CREATE INDEX on its label
                               return schema_line(plain, false, "index.cypher");
                             });
  if (!written) return written;
  if (auto c = index->close(); !c) return c;

  auto copy = create_script(directory, "copy.cypher", "copy");
  if (!copy) return std::unexpected(std::move(copy.error()));
  const FileFormatEntry& f = file_format(format);
  std::string lines;
  // Nodes come first because the edge file's _from and _to refer to node ids. run_export also
  // names the data files with extensions[0], so the two must change together.
  for (const std::string_view part : {"nodes", "edges"}) {
    lines += "COPY " + std::string(part) + " FROM '" + std::string(part) + "." +
             std::string(f.extensions[0]) + "' WITH " + std::string(f.copy_options) + ";\n";
  }
  if (auto w = copy->write(lines); !w) return w;
  return copy->close();
}

}  // namespace kavrodb::io::copy
