// Checking every page of a data file that its trees reach, before the file
// becomes a database. LMDB trusts its pages: a damaged one can stop the
// process on one of its assertions, or be misread without a word. The check
// reads the file with ordinary reads only and never trusts a size or a page
// number it has not bounded by the file.
#pragma once

#include <expected>
#include <string>

#include "store/data_file.h"

namespace kavrodb::store {

// Checks the file open at `fd` (read with pread; its offset does not move),
// naming it `name` in the texts. First `check_data_file` (an empty file is
// refused); then, from the meta page LMDB would take, the free-page tree, the
// main tree and every database it lists (their duplicate sub-pages and
// sub-trees and their overflow runs): every page reached must carry its own
// number, be of the kind its parent implies, lie in the file below the
// meta's last page and be reached once; its header bounds, node offsets and
// key and data sizes must lie inside it and its nodes fill it without gaps or
// overlap; keys must be in order, within the bounds the parent page sets;
// each tree must have the depth, page counts and entry count its record
// gives; a named database must be one this store's order can check (memcmp
// keys and duplicates), with the flags the store opens it with when it is one
// of the store's; a free page must lie below the last page, be listed once
// and be in no tree. A failure is "<name> is not a database file", "... is
// truncated: ..." (from `check_data_file`) or "<name> is damaged: page <n>
// (<tree>): <what>" / "<name> is damaged: <tree>: <what>"; `unreadable` is
// set only when reading failed. Work and memory: one read of every page in
// use, and a bit per page of the file.
std::expected<void, DataFileProblem> verify_data_file(int fd, const std::string& name);

}  // namespace kavrodb::store
