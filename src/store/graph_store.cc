#include "store/graph_store.h"

#include <filesystem>
#include <system_error>

namespace kavrodb::store {

std::optional<std::uint64_t> GraphStore::map_size_bytes(std::uint64_t map_size_gb) {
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
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(GraphError::storage(ec.message()));

  auto env = LmdbEnv::open(canonical.string(), *bytes);
  if (!env) return std::unexpected(env.error());
  std::shared_ptr<GraphStore> store(new GraphStore(*env));

  auto txn = LmdbWriteTxn::begin(store->env_);
  if (!txn) return std::unexpected(txn.error());
  constexpr unsigned kDup = MDB_DUPSORT | MDB_DUPFIXED;
  struct Table {
    const char* name;
    unsigned flags;
    DbHandle GraphStore::*handle;
  };
  const Table tables[] = {
      {"nodes", 0, &GraphStore::nodes},
      {"edges", 0, &GraphStore::edges},
      {"out_adj", kDup, &GraphStore::out_adj},
      {"in_adj", kDup, &GraphStore::in_adj},
      {"label_idx", 0, &GraphStore::label_idx},
      {"type_idx", 0, &GraphStore::type_idx},
      {"node_prop_idx", 0, &GraphStore::node_prop_idx},
      {"edge_prop_idx", 0, &GraphStore::edge_prop_idx},
      {"fts_postings", kDup, &GraphStore::fts_postings},
      {"fts_docs", 0, &GraphStore::fts_docs},
      {"vectors", 0, &GraphStore::vectors},
      {"meta", 0, &GraphStore::meta},
  };
  for (const Table& s : tables) {
    auto h = DbHandle::create(*txn, s.name, s.flags);
    if (!h) return std::unexpected(h.error());  // txn aborts, env closes with `store`
    (*store).*(s.handle) = *h;
  }
  if (auto c = txn->commit(); !c) return std::unexpected(c.error());

  fs::remove(fs::path(path) / "csr_snapshot.bin", ec);  // failure ignored
  return store;
}

}  // namespace kavrodb::store
