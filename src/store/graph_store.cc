/*
 * Opens an LMDB environment for a directory and fills the store's database handles in a single
 * write transaction, so newly created databases appear together or not at all. The order matters:
 * size check, directory, environment, handles, commit, and last the removal of the snapshot file.
 */
#include "store/graph_store.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#include "store/named_databases.h"

namespace kavrodb::store {

std::optional<std::uint64_t> GraphStore::map_size_bytes(std::uint64_t map_size_gb) {
  // A 64-bit shift drops high bits silently: 17179869184 GiB is 2^64 bytes and would come out as
  // 0.
  if (map_size_gb > (std::uint64_t(-1) >> 30)) return std::nullopt;
  return map_size_gb << 30;
}

std::expected<std::shared_ptr<GraphStore>, GraphError> GraphStore::open(const std::string& path,
                                                                         std::uint64_t map_size_gb) {
  namespace fs = std::filesystem;
  auto bytes = map_size_bytes(map_size_gb);
  if (!bytes) return std::unexpected(GraphError::invalid_argument("map_size_gb is too large"));
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(GraphError::io(ec.message()));
  // Resolves symlinks and relative parts, so two spellings of one directory reach the environment
  // layer as the same path. The directory must exist by now.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(GraphError::storage(ec.message()));

  auto env = LmdbEnv::open(canonical.string(), *bytes);
  if (!env) return std::unexpected(env.error());
  std::shared_ptr<GraphStore> store(new GraphStore(*env));

  auto txn = LmdbWriteTxn::begin(store->env_);
  if (!txn) return std::unexpected(txn.error());
  // The handles in the order of kNamedDatabases.
  DbHandle GraphStore::* const handles[] = {
      &GraphStore::nodes,         &GraphStore::edges,         &GraphStore::out_adj,
      &GraphStore::in_adj,        &GraphStore::label_idx,     &GraphStore::type_idx,
      &GraphStore::node_prop_idx, &GraphStore::edge_prop_idx, &GraphStore::fts_postings,
      &GraphStore::fts_docs,      &GraphStore::vectors,       &GraphStore::meta,
  };
  // Catches a missing or extra handle but not two swapped ones, which would bind a handle to
  // another database's name and flags.
  static_assert(std::size(handles) == kNamedDatabases.size());
  for (std::size_t i = 0; i < kNamedDatabases.size(); ++i) {
    const std::string name(kNamedDatabases[i].name);
    auto h = DbHandle::create(*txn, name.c_str(), kNamedDatabases[i].flags);
    if (!h) return std::unexpected(h.error());  // txn aborts, env closes with `store`
    (*store).*(handles[i]) = *h;
  }
  if (auto c = txn->commit(); !c) return std::unexpected(c.error());

  fs::remove(fs::path(path) / "csr_snapshot.bin", ec);  // failure ignored
  return store;
}

}  // namespace kavrodb::store
