// Checking a storage data file before LMDB maps it. LMDB reads its pages
// through the memory map, so a page that lies beyond the end of the file
// kills the process (SIGBUS) instead of failing a call; a file that is no
// data file at all is either refused by LMDB or, when empty, taken for a new
// environment. The check reads the file with ordinary reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kavrodb::store {

struct DataFileProblem {
  // True when reading the file failed (`text` is the operating system's);
  // false when the file was read and is refused.
  bool unreadable = false;
  // "<name> is not a database file", or "<name> is truncated: <size> of
  // <needed> bytes" where <needed> is the end of the last page the newer
  // meta page names.
  std::string text;
};

// What a file that passed the check holds (all 0 for an empty file).
struct DataFileFacts {
  std::uint32_t page_size = 0;
  // The offset of the meta page LMDB takes, the one of the later commit.
  std::uint64_t meta_offset = 0;
  // The last page that meta page names, and the whole pages in the file.
  std::uint64_t last_page = 0;
  std::uint64_t pages = 0;
};

// Checks the file open at `fd` (read with pread; its offset does not move),
// naming it `name` in the texts. It passes when both meta pages carry LMDB's
// meta flag, magic and data version, the page size is a power of two from 512
// to 65536, and every page up to the last one the newer meta page names is in
// the file or on that meta page's free list (LMDB may leave never-written
// free pages off the end of the file; no page in use may be missing). An
// empty file passes when `empty_ok` (LMDB sets up a new environment in it).
std::expected<DataFileFacts, DataFileProblem> check_data_file(int fd, const std::string& name,
                                                              bool empty_ok);

}  // namespace kavrodb::store
