/*
 * Decides with plain reads whether the pages that the newer meta page relies on are present.
 * check_data_file takes the size of the open file and runs a Checker, which validates both meta
 * pages and compares the newer one's last page with the whole pages in the file. Only when pages
 * are missing does it walk the free-list tree, to show that the missing ones are free. The walk
 * bounds page numbers and offsets by page_size_, last_page_ and pages_, so run must set these
 * first.
 */
#include "store/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "store/lmdb_layout.h"

namespace kavrodb::store {
namespace {

using namespace lmdb_layout;

// Deeper free-list trees than this are not LMDB's.
constexpr int kMaxDepth = 64;

using Problem = std::unexpected<DataFileProblem>;

// Serves one run over one file. It keeps a reference to the name and does not close the
// descriptor, so both must outlive it.
class Checker {
 public:
  Checker(int fd, const std::string& name, std::uint64_t size) : fd_(fd), name_(name), size_(size) {}

  std::expected<DataFileFacts, DataFileProblem> run() {
    auto first = meta_at(0);
    if (!first) return Problem(first.error());
    page_size_ = load<std::uint32_t>(first->data() + kPageSizeAt);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0. The check must
    // precede the next read, since the second meta page starts one page size into the file.
    if (page_size_ < 512 || page_size_ > 65536 || (page_size_ & (page_size_ - 1)) != 0) return not_database();
    auto second = meta_at(page_size_);
    if (!second) return Problem(second.error());
    if (load<std::uint32_t>(second->data() + kPageSizeAt) != page_size_) return not_database();
    const auto txn = [](const std::vector<unsigned char>& m) {
      return load<std::uint64_t>(m.data() + kTxnAt);
    };
    // Equal transaction numbers select the first meta page.
    const bool second_newer = txn(*second) > txn(*first);
    const std::vector<unsigned char>& newer = second_newer ? *second : *first;
    last_page_ = load<std::uint64_t>(newer.data() + kLastPageAt);
    // Pages 0 and 1 are the meta pages, so the last page cannot be below 1.
    if (last_page_ < 1 || last_page_ >= kPageLimit) return not_database();
    pages_ = size_ / page_size_;  // a partial last page does not count
    const DataFileFacts facts{page_size_, second_newer ? page_size_ : 0, last_page_, pages_};
    // last_page_ counts from zero and pages_ is a total: a file of 10 pages holds 0 to 9, so a
    // last page of 9 passes and 10 does not.
    if (last_page_ < pages_) return facts;
    // Pages [pages_, last_page_] are missing: all of them must be free.
    auto free = free_pages_beyond_end(load<std::uint64_t>(newer.data() + kFreeRootAt));
    if (!free) return Problem(free.error());
    // With 8 pages present and a last page of 10, pages 8, 9 and 10 are missing. The walk counts
    // distinct ids within that range, so a count of 3 proves that all of them are free.
    if (*free != last_page_ - pages_ + 1) return truncated();
    return facts;
  }

 private:
  Problem not_database() const { return Problem(DataFileProblem{false, name_ + " is not a database file"}); }
  Problem truncated() const {
    return Problem(DataFileProblem{false, name_ + " is truncated: " + std::to_string(size_) + " of " +
                                              std::to_string((last_page_ + 1) * page_size_) + " bytes"});
  }

  // Reads `n` bytes at `offset`, which the file must hold.
  std::expected<std::vector<unsigned char>, DataFileProblem> read(std::uint64_t offset, std::size_t n) const {
    // Comparing with the remainder avoids offset + n, which could wrap; the first test keeps the
    // subtraction from going below zero.
    if (offset > size_ || n > size_ - offset) return not_database();
    std::vector<unsigned char> out(n);
    if (const int err = read_at(fd_, offset, out.data(), n); err != 0)
      return Problem(
          DataFileProblem{true, err > 0 ? std::strerror(err) : name_ + " changed while it was read"});
    return out;
  }

  std::expected<std::vector<unsigned char>, DataFileProblem> meta_at(std::uint64_t offset) const {
    auto m = read(offset, kMetaEnd);
    if (!m) return m;
    const unsigned char* p = m->data();
    if ((load<std::uint16_t>(p + kFlagsAt) & kMetaPage) == 0 || load<std::uint32_t>(p + kMagicAt) != kMagic ||
        load<std::uint32_t>(p + kVersionAt) != kDataVersion)
      return not_database();
    return m;
  }

  // Walks the free-list tree from `root` and counts the distinct free pages
  // at or after the end of the file, up to the last page. A page of the tree
  // itself beyond the end means the file is truncated.
  std::expected<std::uint64_t, DataFileProblem> free_pages_beyond_end(std::uint64_t root) const {
    std::vector<std::uint64_t> beyond;
    std::vector<std::pair<std::uint64_t, int>> todo;
    // An empty free list leaves nothing to walk and gives 0, so run then reports the missing pages
    // as truncation.
    if (root != kNoPage) todo.emplace_back(root, 0);
    std::uint64_t visited = 0;
    while (!todo.empty()) {
      const auto [page_no, depth] = todo.back();
      todo.pop_back();
      if (page_no >= pages_) return truncated();
      // No tree has more pages than the file, so the visit count ends a walk whose damaged links
      // lead back to earlier pages.
      if (depth > kMaxDepth || ++visited > pages_) return not_database();
      auto page = read(page_no * page_size_, page_size_);
      if (!page) return Problem(page.error());
      const unsigned char* p = page->data();
      const std::uint16_t flags = load<std::uint16_t>(p + kFlagsAt);
      const std::size_t lower = load<std::uint16_t>(p + kLowerAt), upper = load<std::uint16_t>(p + kUpperAt);
      // Node offsets fill the space from the header to `lower`, and nodes lie from `upper` on.
      // These bounds keep the offset reads inside the page and the subtraction below from
      // wrapping.
      if (lower < kPageHeader || lower > upper || upper > page_size_ ||
          (flags & (kBranchPage | kLeafPage)) == 0)
        return not_database();
      // Offsets take two bytes each, so a `lower` six bytes past the header means three nodes.
      for (std::size_t i = 0; i < (lower - kPageHeader) / 2; ++i) {
        const std::size_t at = load<std::uint16_t>(p + kPageHeader + 2 * i);
        if (at < upper || at + kNodeHeader > page_size_) return not_database();
        const unsigned char* node = p + at;
        const std::uint64_t lo = load<std::uint16_t>(node), hi = load<std::uint16_t>(node + 2);
        const std::uint16_t node_flags = load<std::uint16_t>(node + 4);
        const std::size_t data_at = at + kNodeHeader + load<std::uint16_t>(node + 6);
        if (flags & kBranchPage) {
          // In a branch node the flags field holds the top 16 bits of the child's page number. A
          // lo of 5 and a hi of 1 with flags 0 give page 65541.
          todo.emplace_back(lo | (hi << 16) | (std::uint64_t{node_flags} << 32), depth + 1);
          continue;
        }
        const std::size_t data_size = static_cast<std::size_t>(lo | (hi << 16));
        auto ids = node_data(*page, data_at, data_size, (node_flags & kBigData) != 0);
        if (!ids) return Problem(ids.error());
        // A record: the number of page numbers, then the page numbers.
        if (ids->size() < 8) return not_database();
        const std::uint64_t count = load<std::uint64_t>(ids->data());
        // The first 8 bytes are the count itself, so a 32-byte record has room for 3 ids. Dividing
        // the size, not multiplying the count, keeps a huge count from overflowing.
        if (count > ids->size() / 8 - 1) return not_database();
        for (std::uint64_t k = 1; k <= count; ++k) {
          const std::uint64_t id = load<std::uint64_t>(ids->data() + 8 * k);
          if (id >= pages_ && id <= last_page_) beyond.push_back(id);
        }
      }
    }
    // std::unique drops only neighbouring repeats, hence the sort. Without it a page listed twice
    // could make up for one that is missing: 8, 8, 9 must count as 2.
    std::sort(beyond.begin(), beyond.end());
    return static_cast<std::uint64_t>(std::unique(beyond.begin(), beyond.end()) - beyond.begin());
  }

  // The data of a leaf node: in the page, or in the overflow run whose first
  // page number the page holds.
  std::expected<std::vector<unsigned char>, DataFileProblem> node_data(const std::vector<unsigned char>& page,
                                                                       std::size_t at, std::size_t size,
                                                                       bool overflow) const {
    if (!overflow) {
      if (at > page_size_ || size > page_size_ - at) return not_database();
      return std::vector<unsigned char>(page.begin() + static_cast<std::ptrdiff_t>(at),
                                        page.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    if (at + 8 > page_size_) return not_database();
    const std::uint64_t first = load<std::uint64_t>(page.data() + at);
    if (first >= pages_) return truncated();
    auto head = read(first * page_size_, kPageHeader);
    if (!head) return head;
    // The first page's header gives the length of the run. Its pages are consecutive, and only the
    // first has a header, so two 4096-byte pages hold 8192 bytes less one header.
    const std::uint64_t run = load<std::uint32_t>(head->data() + kOverflowPagesAt);
    if (run == 0 || run > pages_ - first) return run == 0 ? not_database() : truncated();
    if (size > run * page_size_ - kPageHeader) return not_database();
    return read(first * page_size_ + kPageHeader, size);
  }

  int fd_;
  const std::string& name_;
  std::uint64_t size_;
  std::uint32_t page_size_ = 0;
  std::uint64_t last_page_ = 0;
  std::uint64_t pages_ = 0;
};

}  // namespace

std::expected<DataFileFacts, DataFileProblem> check_data_file(int fd, const std::string& name,
                                                              bool empty_ok) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Problem(DataFileProblem{true, std::strerror(errno)});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Without `empty_ok` an empty file goes on to the Checker, whose first read refuses it as not a
  // database file.
  if (size == 0 && empty_ok) return DataFileFacts{};
  try {
    // The page and record buffers allocate from sizes found in the file; running out of memory
    // becomes an unreadable problem instead of an exception for the caller.
    return Checker(fd, name, size).run();
  } catch (const std::bad_alloc&) {
    return Problem(DataFileProblem{true, "out of memory"});
  }
}

}  // namespace kavrodb::store
