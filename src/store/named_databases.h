// The twelve named databases of a store, in handle order, with the LMDB flags
// each is opened with (MDB_CREATE aside): the store's open creates them, the
// restore check expects exactly these flags of a copy's databases.
#pragma once

#include <lmdb.h>

#include <array>
#include <string_view>

namespace kavrodb::store {

struct NamedDatabase {
  std::string_view name;
  unsigned flags;
};

inline constexpr unsigned kSortedFixedDuplicates = MDB_DUPSORT | MDB_DUPFIXED;
inline constexpr std::array<NamedDatabase, 12> kNamedDatabases{{
    {"nodes", 0},
    {"edges", 0},
    {"out_adj", kSortedFixedDuplicates},
    {"in_adj", kSortedFixedDuplicates},
    {"label_idx", 0},
    {"type_idx", 0},
    {"node_prop_idx", 0},
    {"edge_prop_idx", 0},
    {"fts_postings", kSortedFixedDuplicates},
    {"fts_docs", 0},
    {"vectors", 0},
    {"meta", 0},
}};

}  // namespace kavrodb::store
