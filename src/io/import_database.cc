#include "io/import_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>

#include "cypher/eval/convert.h"
#include "cypher/syntax/parser.h"
#include "graph/rebuild.h"
#include "io/copy_from.h"
#include "io/input_file.h"
#include "io/line_reader.h"
#include "io/os_error.h"
#include "io/output_file.h"
#include "io/statement_path.h"
#include "value/utf8.h"

namespace kavrodb::io::copy {

namespace {

template <class T>
using Result = std::expected<T, std::string>;

thread_local int t_import_depth = 0;

// Counts one level of nesting for the life of the import.
class DepthGuard {
 public:
  DepthGuard() { ++t_import_depth; }
  ~DepthGuard() { --t_import_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Whether `path` names a directory, links followed; a path that cannot be
// examined names none.
bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole text of `fd`, which it closes.
Result<std::string> read_whole_file(int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  std::string chunk(1 << 16, '\0');
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(chunk, 0, static_cast<std::size_t>(n));
  }
  if (err != 0) return std::unexpected(os_text(err));
  if (!value::valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Runs the statements of "schema.cypher" or "index.cypher" (`phase`: "schema"
// or "index"), when the file is there.
Result<void> run_script(const std::string& directory, std::string_view phase, const StatementRunner& run) {
  const std::string name = std::string(phase) + ".cypher";
  // Opened once, without waiting: a name that holds no regular file (a FIFO
  // included) is no script.
  auto fd = open_regular_file_if_present(join_path(directory, name));
  if (!fd) return std::unexpected("failed to read " + name + ": " + fd.error());
  if (!*fd) return {};
  auto text = read_whole_file(**fd);
  if (!text) return std::unexpected("failed to read " + name + ": " + text.error());
  std::string_view rest = *text;
  for (;;) {
    const std::size_t cut = rest.find(';');
    const std::string_view statement = eval::trim_white_space(rest.substr(0, cut));
    if (!statement.empty()) {
      if (auto r = run(statement); !r)
        return std::unexpected(std::string(phase) + " error on '" + std::string(statement) +
                               "': " + r.error());
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return {};
}

// Runs the COPY lines of "copy.cypher", when the file is there, with one id
// map for all of them, each line's summary row going to `copied`.
Result<void> run_copy_lines(const graph::Graph& graph, const std::string& directory,
                            const eval::Params& params, const CopiedRow& copied) {
  ImportIdMap id_map;
  auto fd = open_regular_file_if_present(join_path(directory, "copy.cypher"));
  if (!fd) return std::unexpected("failed to open copy.cypher: " + fd.error());
  if (!*fd) return {};
  LineReader reader(**fd);
  for (;;) {
    auto line = reader.next();
    if (!line) return std::unexpected("failed to read line from copy.cypher: " + line.error());
    if (!*line) break;
    std::string_view text = eval::trim_white_space((*line)->text);
    if (text.empty() || text.starts_with("//") || text.starts_with("--")) continue;
    if (text.ends_with(';')) text.remove_suffix(1);
    const std::string line_text(text);
    auto parsed = syntax::parser::parse(line_text);
    if (!parsed)
      return std::unexpected("parse error on copy line '" + line_text + "': " + parsed.error().to_string());
    const auto* copy = parsed->statement.get_if<syntax::Statement::Copy>();
    if (copy == nullptr) return std::unexpected("unexpected statement in copy.cypher: " + line_text);
    syntax::CopyStatement statement = copy->copy;
    if (!statement.path.starts_with('/')) statement.path = join_path(directory, statement.path);
    auto summary = copy_from(graph, statement, params, id_map, [&](const CopySummary& done) {
      copied(summary_row(done, statement.target));
    });
    if (!summary) return std::unexpected(std::move(summary.error()));
  }
  return {};
}

}  // namespace

int import_depth() { return t_import_depth; }
void set_import_depth(int depth) { t_import_depth = depth; }

std::expected<void, std::string> import_database(const graph::Graph& graph, const std::string& directory,
                                                 const eval::Params& params, const StatementRunner& run,
                                                 const CopiedRow& copied) {
  if (t_import_depth >= kMaxImportNesting)
    return std::unexpected("IMPORT DATABASE nested more than " + std::to_string(kMaxImportNesting) +
                           " levels deep");
  if (auto whole = check_statement_path("IMPORT DATABASE", directory); !whole)
    return std::unexpected(std::move(whole.error()));
  const DepthGuard level;
  try {
    if (!is_directory(directory))
      return std::unexpected("import path '" + directory + "' is not a directory");
    if (auto r = run_script(directory, "schema", run); !r) return std::unexpected(std::move(r.error()));
    if (auto r = run_copy_lines(graph, directory, params, copied); !r) return r;
    if (auto r = run_script(directory, "index", run); !r) return std::unexpected(std::move(r.error()));
    // After the last commit nothing may fail the import: a failed rebuild
    // (out of memory, an unreadable record) leaves the topology marked for a full
    // rebuild by its first reader.
    (void)graph::rebuild_topology_now(graph);
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace kavrodb::io::copy
