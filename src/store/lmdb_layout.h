// LMDB's data file as the store's own file checks read it (format version 1,
// 64-bit build, native byte order), without LMDB: offsets of the page header,
// the meta page, database records and nodes, the flag bits, and a read that
// never goes past the end of the file.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavrodb::store::lmdb_layout {

// Every page starts with a 16-byte header: page number (8), a pad word that
// holds the key size of a fixed-size page (2), flags (2), then the lower and
// upper bounds of the free space (2 + 2), or the page count of an overflow
// run (4). The node offsets of a branch or leaf page follow it, 2 bytes each.
constexpr std::size_t kPageHeader = 16;
constexpr std::size_t kPadAt = 8, kFlagsAt = 10, kLowerAt = 12, kUpperAt = 14, kOverflowPagesAt = 12;
constexpr std::uint16_t kBranchPage = 0x01, kLeafPage = 0x02, kOverflowPage = 0x04, kMetaPage = 0x08,
                        kFixedPage = 0x20, kSubPage = 0x40;
// The bits that say what a page is; the others are LMDB's bookkeeping.
constexpr std::uint16_t kKindBits =
    kBranchPage | kLeafPage | kOverflowPage | kMetaPage | kFixedPage | kSubPage;

// A meta page: magic, data version, the free-page tree's record (whose pad
// word is the page size), the main tree's record, the last page in use and
// the id of the commit that wrote the page.
constexpr std::size_t kMagicAt = 16, kVersionAt = 20, kFreeRecordAt = 40, kMainRecordAt = 88,
                      kLastPageAt = 136, kTxnAt = 144, kMetaEnd = 152;
constexpr std::size_t kPageSizeAt = kFreeRecordAt;
constexpr std::size_t kFreeRootAt = kFreeRecordAt + 40;
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;
constexpr std::uint64_t kNoPage = ~std::uint64_t{0};
// Page numbers use 48 bits at most.
constexpr std::uint64_t kPageLimit = std::uint64_t{1} << 47;

// A node: data size or child page (lo, hi and, for a child page, the flags
// word as bits 32..47), flags, key size, then the key and the data.
constexpr std::size_t kNodeHeader = 8;
constexpr std::uint16_t kBigData = 0x01;  // the data lies in an overflow run
constexpr std::uint16_t kSubData = 0x02;  // the data is a database record
constexpr std::uint16_t kDupData = 0x04;  // the data holds the key's duplicates

// Database flags as a record stores them.
constexpr std::uint16_t kReverseKey = 0x02, kDupSort = 0x04, kIntegerKey = 0x08, kDupFixed = 0x10,
                        kIntegerDup = 0x20, kReverseDup = 0x40;

template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A database record (48 bytes): in a meta page, in a main-tree leaf (a named
// database) or in a leaf of a sorted-duplicate database (a key's duplicates
// as a tree of their own).
constexpr std::size_t kRecordSize = 48;
struct DbRecord {
  std::uint32_t pad = 0;  // the value size of a fixed-size duplicate database
  std::uint16_t flags = 0;
  std::uint16_t depth = 0;
  std::uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0;
  std::uint64_t root = kNoPage;

  static DbRecord at(const unsigned char* p) {
    return {load<std::uint32_t>(p),      load<std::uint16_t>(p + 4),  load<std::uint16_t>(p + 6),
            load<std::uint64_t>(p + 8),  load<std::uint64_t>(p + 16), load<std::uint64_t>(p + 24),
            load<std::uint64_t>(p + 32), load<std::uint64_t>(p + 40)};
  }
};

inline std::uint16_t node_flags(const unsigned char* node) {
  return load<std::uint16_t>(node + 4);
}
inline std::size_t key_size(const unsigned char* node) {
  return load<std::uint16_t>(node + 6);
}
// The data size of a leaf node.
inline std::uint64_t data_size(const unsigned char* node) {
  return load<std::uint16_t>(node) | (std::uint64_t{load<std::uint16_t>(node + 2)} << 16);
}
// The child page of a branch node.
inline std::uint64_t child_page(const unsigned char* node) {
  return data_size(node) | (std::uint64_t{node_flags(node)} << 32);
}

// Reads `n` bytes at `offset` with pread (the descriptor's offset does not
// move): 0, the errno of a failed read, or -1 when the file ends first.
inline int read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return -1;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace kavrodb::store::lmdb_layout
