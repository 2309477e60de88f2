// The walk goes depth first from the roots of the meta page LMDB would take,
// reading each page with pread into a buffer of its nesting level, so a
// parent's keys stay at hand as the bounds of its children. Nothing read is
// used as a size or a page number before it is bounded by the page or the
// file; recursion is bounded by the depth limit of each tree.
#include "store/page_verify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "store/lmdb_layout.h"
#include "store/named_databases.h"

namespace kavrodb::store {
namespace {

using namespace lmdb_layout;
using Problem = std::unexpected<DataFileProblem>;
using Checked = std::expected<void, DataFileProblem>;

// LMDB's cursors hold 32 levels at most: no tree of a sound file is deeper.
constexpr std::uint16_t kMaxDepth = 32;
// A branch page has at least two children (LMDB folds a root with one into
// its child and merges smaller pages).
constexpr std::size_t kMinBranchKeys = 2;

std::string hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 16]);
    v /= 16;
  } while (v != 0);
  return "0x" + out;
}

// What a tree holds, which decides how its leaves are read.
enum class TreeKind {
  Free,        // the free-page tree: 8-byte commit ids, lists of page numbers
  Main,        // the main tree: database names, database records
  Plain,       // a named database with one value per key
  Sorted,      // a named database with sorted duplicates
  Duplicates,  // the duplicates of one key of a Sorted database, as keys
};

struct Tree {
  std::string what;  // its name in the texts
  TreeKind kind;
  // Sorted and Duplicates: the values are fixed-size, of `value_size` bytes.
  // LMDB leaves the size out of a named database's record until a key's
  // duplicates need a tree of their own: 0 until a value shows it, after
  // which every value of the database must have it.
  bool fixed = false;
  mutable std::uint32_t value_size = 0;

  bool takes_width(std::uint64_t width) const {
    if (value_size == 0 && width > 0 && width <= UINT16_MAX) value_size = static_cast<std::uint32_t>(width);
    return width == value_size;
  }
};

// What a walk found, to hold against the tree's record.
struct Tally {
  std::uint64_t branch = 0, leaf = 0, overflow = 0, entries = 0;
};

// Bounds a parent page sets on a child's keys: from `low` (when set) up to
// and not including `high` (when set).
struct Bounds {
  std::optional<std::string_view> low, high;
};

bool key_less(TreeKind kind, std::string_view a, std::string_view b) {
  if (kind != TreeKind::Free) return a < b;  // memcmp order, the shorter first
  return load<std::uint64_t>(reinterpret_cast<const unsigned char*>(a.data())) <
         load<std::uint64_t>(reinterpret_cast<const unsigned char*>(b.data()));
}

class Verifier {
 public:
  Verifier(int fd, const std::string& name, const DataFileFacts& facts)
      : fd_(fd),
        name_(name),
        facts_(facts),
        limit_(std::min(facts.pages, facts.last_page + 1)),
        used_(words(limit_)),
        free_(words(facts.last_page + 1)) {}

  Checked run() {
    std::vector<unsigned char> meta(kMetaEnd);
    if (auto ok = read(facts_.meta_offset, meta.data(), meta.size()); !ok) return ok;
    const DbRecord free_tree = DbRecord::at(meta.data() + kFreeRecordAt);
    const DbRecord main_tree = DbRecord::at(meta.data() + kMainRecordAt);
    if (main_tree.flags != 0)
      return damaged("the main tree", "flags " + hex(main_tree.flags) + ", expected none");
    Tally unused;
    if (auto ok = walk_tree(free_tree, Tree{"the free-page tree", TreeKind::Free}, unused); !ok) return ok;
    // The free-page tree's own pages are in use.
    for (std::uint64_t w = 0; w < used_.size(); ++w) {
      if (const std::uint64_t both = used_[w] & free_[w]; both != 0)
        return damaged(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(both)), "the free-page tree",
                       "listed as free and in use");
    }
    return walk_tree(main_tree, Tree{"the main tree", TreeKind::Main}, unused);
  }

 private:
  static std::size_t words(std::uint64_t bits) { return static_cast<std::size_t>((bits + 63) / 64); }
  static bool test(const std::vector<std::uint64_t>& set, std::uint64_t i) {
    return (set[i / 64] >> (i % 64)) & 1;
  }
  static void mark(std::vector<std::uint64_t>& set, std::uint64_t i) {
    set[i / 64] |= std::uint64_t{1} << (i % 64);
  }

  Problem damaged(std::string_view tree, const std::string& what) const {
    return Problem(DataFileProblem{false, name_ + " is damaged: " + std::string(tree) + ": " + what});
  }
  Problem damaged(std::uint64_t page, std::string_view tree, const std::string& what) const {
    return Problem(DataFileProblem{false, name_ + " is damaged: page " + std::to_string(page) + " (" +
                                              std::string(tree) + "): " + what});
  }

  Checked read(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    const int err = read_at(fd_, offset, out, n);
    if (err == 0) return {};
    return Problem(
        DataFileProblem{true, err > 0 ? std::strerror(err) : name_ + " changed while it was read"});
  }

  // Takes page `page` for a tree: inside the file, below the last page in
  // use, not a meta page, not reached before and not free.
  Checked claim(std::uint64_t page, std::string_view tree) {
    if (page < 2) return damaged(page, tree, "a meta page reached from a tree");
    if (page >= facts_.pages) return damaged(page, tree, "lies beyond the end of the file");
    if (page > facts_.last_page)
      return damaged(page, tree,
                     "lies beyond the last page in use (" + std::to_string(facts_.last_page) + ")");
    if (test(used_, page)) return damaged(page, tree, "reached twice");
    if (test(free_, page)) return damaged(page, tree, "listed as free and in use");
    mark(used_, page);
    return {};
  }

  // The page buffer of the next nesting level; given back on drop.
  class Buffer {
   public:
    explicit Buffer(Verifier& v) : v_(v) {
      if (v_.buffers_.size() <= v_.depth_) v_.buffers_.emplace_back(v_.facts_.page_size);
      data_ = v_.buffers_[v_.depth_++].data();
    }
    ~Buffer() { --v_.depth_; }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    unsigned char* data() const { return data_; }

   private:
    Verifier& v_;
    unsigned char* data_;
  };

  Checked walk_tree(const DbRecord& record, const Tree& tree, Tally& outer) {
    if (record.root == kNoPage) {
      if (record.depth != 0 || record.entries != 0 || record.branch_pages != 0 || record.leaf_pages != 0 ||
          record.overflow_pages != 0)
        return damaged(tree.what, "no root page, yet a depth, entries or pages are recorded");
      return {};
    }
    if (record.depth < 1 || record.depth > kMaxDepth)
      return damaged(tree.what, "depth " + std::to_string(record.depth) + " recorded");
    Tally tally;
    if (auto ok = walk_page(record.root, 1, record.depth, tree, Bounds{}, tally); !ok) return ok;
    if (tally.entries != record.entries)
      return damaged(tree.what, std::to_string(record.entries) + " entries recorded, " +
                                    std::to_string(tally.entries) + " found");
    if (tally.branch != record.branch_pages || tally.leaf != record.leaf_pages ||
        tally.overflow != record.overflow_pages)
      return damaged(tree.what,
                     "page counts recorded (branch, leaf, overflow) " + std::to_string(record.branch_pages) +
                         ", " + std::to_string(record.leaf_pages) + ", " +
                         std::to_string(record.overflow_pages) + ", found " + std::to_string(tally.branch) +
                         ", " + std::to_string(tally.leaf) + ", " + std::to_string(tally.overflow));
    outer.entries += record.entries;
    return {};
  }

  Checked walk_page(std::uint64_t page_no, std::uint16_t level, std::uint16_t depth, const Tree& tree,
                    const Bounds& bounds, Tally& tally) {
    if (auto ok = claim(page_no, tree.what); !ok) return ok;
    const Buffer buffer(*this);
    unsigned char* page = buffer.data();
    const std::size_t size = facts_.page_size;
    if (auto ok = read(page_no * size, page, size); !ok) return ok;
    const auto fail = [&](const std::string& what) { return damaged(page_no, tree.what, what); };
    if (load<std::uint64_t>(page) != page_no)
      return fail("holds the page number " + std::to_string(load<std::uint64_t>(page)));
    const bool branch = level < depth;
    const bool fixed = !branch && tree.kind == TreeKind::Duplicates && tree.fixed;
    const std::uint16_t kind = branch ? kBranchPage : fixed ? kLeafPage | kFixedPage : kLeafPage;
    if (const std::uint16_t flags = load<std::uint16_t>(page + kFlagsAt); (flags & kKindBits) != kind)
      return fail("flags " + hex(flags) + ", expected a " +
                  (branch  ? "branch"
                   : fixed ? "fixed-size leaf"
                           : "leaf") +
                  " page at level " + std::to_string(level) + " of " + std::to_string(depth));
    auto count = entry_count(page, size);
    if (!count) return fail(count.error());
    const std::size_t n = *count;
    if (branch ? n < kMinBranchKeys : n == 0 && depth > 1)
      return fail(std::to_string(n) + " entries in a " + (branch ? "branch" : "leaf") + " page");
    if (branch) {
      ++tally.branch;
    } else {
      ++tally.leaf;
    }
    if (fixed) {
      if (auto ok = check_fixed(page, size, n, tree, bounds, tally); !ok) return fail(ok.error().text);
      return {};
    }
    if (auto ok = check_nodes(page, size, n, !branch); !ok) return fail(ok.error().text);
    std::optional<std::string_view> previous;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* node = page + load<std::uint16_t>(page + kPageHeader + 2 * i);
      const std::string_view key(reinterpret_cast<const char*>(node + kNodeHeader), key_size(node));
      // A branch page's first key is never compared: its child holds
      // everything below the second.
      if (!branch || i > 0) {
        if (auto ok = check_key(tree, key, i, previous, bounds); !ok) return fail(ok.error().text);
        previous = key;
      }
      if (branch) {
        const Bounds child{i == 0 ? bounds.low : key,
                           i + 1 < n ? std::optional(next_key(page, i)) : bounds.high};
        if (auto ok =
                walk_page(child_page(node), static_cast<std::uint16_t>(level + 1), depth, tree, child, tally);
            !ok)
          return ok;
        continue;
      }
      if (auto ok = check_leaf_node(page_no, node, key, tree, tally); !ok) return ok;
    }
    return {};
  }

  static std::string_view next_key(const unsigned char* page, std::size_t i) {
    const unsigned char* node = page + load<std::uint16_t>(page + kPageHeader + 2 * (i + 1));
    return {reinterpret_cast<const char*>(node + kNodeHeader), key_size(node)};
  }

  // The number of entries a page (or a sub-page of `size` bytes) says it
  // has, once its free-space bounds are consistent.
  static std::expected<std::size_t, std::string> entry_count(const unsigned char* page, std::size_t size) {
    const std::size_t lower = load<std::uint16_t>(page + kLowerAt),
                      upper = load<std::uint16_t>(page + kUpperAt);
    if (lower < kPageHeader || (lower - kPageHeader) % 2 != 0 || lower > upper || upper > size)
      return std::unexpected("free-space bounds " + std::to_string(lower) + ".." + std::to_string(upper) +
                             " do not fit a page of " + std::to_string(size) + " bytes");
    return (lower - kPageHeader) / 2;
  }

  // The bytes a leaf node's data takes in its page.
  static std::size_t stored_data(const unsigned char* node) {
    return (node_flags(node) & kBigData) ? sizeof(std::uint64_t) : static_cast<std::size_t>(data_size(node));
  }

  // The nodes of a page or sub-page of `size` bytes lie inside it and fill
  // it from the upper bound to the end, each once, without gaps.
  Checked check_nodes(const unsigned char* page, std::size_t size, std::size_t n, bool leaf) {
    const std::size_t upper = load<std::uint16_t>(page + kUpperAt);
    spans_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = load<std::uint16_t>(page + kPageHeader + 2 * i);
      if (at < upper || at > size || size - at < kNodeHeader)
        return Problem(DataFileProblem{false, "entry " + std::to_string(i) + " at offset " +
                                                  std::to_string(at) + " lies outside the page"});
      const unsigned char* node = page + at;
      // Data sizes up to 32 bits: no overflow in 64-bit sums.
      std::uint64_t bytes = kNodeHeader + key_size(node) + (leaf ? stored_data(node) : 0);
      bytes += bytes % 2;  // nodes start at even offsets
      if (bytes > size - at)
        return Problem(DataFileProblem{false, "entry " + std::to_string(i) + " of " + std::to_string(bytes) +
                                                  " bytes runs past the end of the page"});
      spans_.emplace_back(at, bytes);
    }
    std::sort(spans_.begin(), spans_.end());
    std::size_t end = upper;
    for (const auto& [at, bytes] : spans_) {
      if (at != end)
        return Problem(DataFileProblem{
            false, "entries overlap or leave a gap at offset " + std::to_string(std::min(at, end))});
      end = at + bytes;
    }
    if (end != size && n > 0)
      return Problem(
          DataFileProblem{false, "entries end at offset " + std::to_string(end) + ", not at the end"});
    return {};
  }

  // Key `i` of a page: after the previous one and inside the bounds.
  static Checked check_key(const Tree& tree, std::string_view key, std::size_t i,
                           const std::optional<std::string_view>& previous, const Bounds& bounds) {
    const auto bad = [&](const std::string& what) {
      return Problem(DataFileProblem{false, "key of entry " + std::to_string(i) + " " + what});
    };
    if (tree.kind == TreeKind::Free && key.size() != sizeof(std::uint64_t))
      return bad("has " + std::to_string(key.size()) + " bytes, expected 8");
    if (tree.kind == TreeKind::Main && key.empty()) return bad("is empty");
    if (previous && !key_less(tree.kind, *previous, key)) return bad("is out of order");
    if ((bounds.low && key_less(tree.kind, key, *bounds.low)) ||
        (bounds.high && !key_less(tree.kind, key, *bounds.high)))
      return bad("lies outside the range of its parent page");
    return {};
  }

  // A page or sub-page of fixed-size values: `n` values of the tree's size
  // packed after the header, ordered, inside the bounds; the free-space
  // bounds leave them their room.
  Checked check_fixed(const unsigned char* page, std::size_t size, std::size_t n, const Tree& tree,
                      const Bounds& bounds, Tally& tally) const {
    const std::size_t width = tree.value_size;
    const std::size_t pad = load<std::uint16_t>(page + kPadAt);
    if (pad != width)
      return Problem(DataFileProblem{
          false, "values of " + std::to_string(pad) + " bytes, the database's are " + std::to_string(width)});
    const std::size_t upper = load<std::uint16_t>(page + kUpperAt);
    if (width == 0 || n > (size - kPageHeader) / width || upper + n * width > size + 2 * n)
      return Problem(DataFileProblem{
          false, std::to_string(n) + " values of " + std::to_string(width) + " bytes do not fit"});
    std::optional<std::string_view> previous;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view value(reinterpret_cast<const char*>(page + kPageHeader + i * width), width);
      if (auto ok = check_key(tree, value, i, previous, bounds); !ok) return ok;
      previous = value;
    }
    tally.entries += n;
    return {};
  }

  Checked check_leaf_node(std::uint64_t page_no, const unsigned char* node, std::string_view key,
                          const Tree& tree, Tally& tally) {
    const auto fail = [&](const std::string& what) { return damaged(page_no, tree.what, what); };
    const std::uint16_t flags = node_flags(node);
    const std::uint64_t size = data_size(node);
    const unsigned char* data = node + kNodeHeader + key.size();
    const auto bad_flags = [&] {
      return fail("entry with flags " + hex(flags) + " in " + std::string(kind_text(tree.kind)));
    };
    switch (tree.kind) {
      case TreeKind::Free: {
        if (flags != 0 && flags != kBigData) return bad_flags();
        ++tally.entries;
        return check_free_list(page_no, node, tree, tally);
      }
      case TreeKind::Main: {
        if (flags != kSubData || size != kRecordSize) return bad_flags();
        ++tally.entries;
        return check_named_database(page_no, key, DbRecord::at(data), tree);
      }
      case TreeKind::Plain:
        if (flags == kBigData) {
          ++tally.entries;
          return check_overflow(page_no, load<std::uint64_t>(data), size, tree, tally, nullptr);
        }
        if (flags != 0) return bad_flags();
        ++tally.entries;
        return {};
      case TreeKind::Duplicates:
        if (flags != 0 || size != 0) return bad_flags();
        ++tally.entries;
        return {};
      case TreeKind::Sorted:
        break;
    }
    // The value width this entry shows (fixed-size values only).
    std::uint64_t width = size;
    if (flags == kDupData && size >= kPageHeader) width = load<std::uint16_t>(data + kPadAt);
    if (flags == (kDupData | kSubData) && size == kRecordSize) width = DbRecord::at(data).pad;
    if (tree.fixed && !tree.takes_width(width))
      return fail("values of " + std::to_string(width) + " bytes, the database's are " +
                  std::to_string(tree.value_size));
    if (flags == 0) {  // a single value
      ++tally.entries;
      return {};
    }
    const Tree duplicates{"duplicates in " + tree.what, TreeKind::Duplicates, tree.fixed, tree.value_size};
    if (flags == kDupData) {  // a sub-page of duplicates inside the node
      auto ok = check_sub_page(data, static_cast<std::size_t>(size), duplicates, tally);
      if (!ok) return fail(ok.error().text);
      return {};
    }
    if (flags != (kDupData | kSubData) || size != kRecordSize) return bad_flags();
    const DbRecord record = DbRecord::at(data);
    return walk_tree(record, duplicates, tally);
  }

  static std::string_view kind_text(TreeKind kind) {
    switch (kind) {
      case TreeKind::Free:
        return "the free-page tree";
      case TreeKind::Main:
        return "the main tree";
      case TreeKind::Plain:
        return "a database of single values";
      case TreeKind::Sorted:
        return "a database of sorted duplicates";
      case TreeKind::Duplicates:
        return "a tree of duplicates";
    }
    return "";
  }

  Checked check_sub_page(const unsigned char* sub, std::size_t size, const Tree& tree, Tally& tally) {
    const auto bad = [](const std::string& what) {
      return Problem(DataFileProblem{false, "sub-page of duplicates: " + what});
    };
    if (size < kPageHeader) return bad(std::to_string(size) + " bytes");
    const std::uint16_t kind = kLeafPage | kSubPage | (tree.fixed ? kFixedPage : 0);
    if (const std::uint16_t flags = load<std::uint16_t>(sub + kFlagsAt); (flags & kKindBits) != kind)
      return bad("flags " + hex(flags));
    auto count = entry_count(sub, size);
    if (!count) return bad(count.error());
    if (*count == 0) return bad("no values");
    if (tree.fixed) {
      if (auto ok = check_fixed(sub, size, *count, tree, Bounds{}, tally); !ok) return bad(ok.error().text);
      return {};
    }
    if (auto ok = check_nodes(sub, size, *count, true); !ok) return bad(ok.error().text);
    std::optional<std::string_view> previous;
    for (std::size_t i = 0; i < *count; ++i) {
      const unsigned char* node = sub + load<std::uint16_t>(sub + kPageHeader + 2 * i);
      if (node_flags(node) != 0 || data_size(node) != 0) return bad("a value with data or flags");
      const std::string_view value(reinterpret_cast<const char*>(node + kNodeHeader), key_size(node));
      if (auto ok = check_key(tree, value, i, previous, Bounds{}); !ok) return bad(ok.error().text);
      previous = value;
    }
    tally.entries += *count;
    return {};
  }

  // An overflow run of `size` bytes of data from `first`: its pages in the
  // file, in no other tree, headed by its own number and page count. The
  // data is read into `out` when given.
  Checked check_overflow(std::uint64_t page_no, std::uint64_t first, std::uint64_t size, const Tree& tree,
                         Tally& tally, std::vector<unsigned char>* out) {
    const std::uint64_t page_size = facts_.page_size;
    if (auto ok = claim(first, tree.what); !ok) return ok;
    unsigned char head[kPageHeader];
    if (auto ok = read(first * page_size, head, sizeof head); !ok) return ok;
    const auto fail = [&](const std::string& what) {
      return damaged(first, tree.what, what + " (overflow run of page " + std::to_string(page_no) + ")");
    };
    if (load<std::uint64_t>(head) != first)
      return fail("holds the page number " + std::to_string(load<std::uint64_t>(head)));
    if (const std::uint16_t flags = load<std::uint16_t>(head + kFlagsAt);
        (flags & kKindBits) != kOverflowPage)
      return fail("flags " + hex(flags) + ", expected an overflow page");
    const std::uint64_t pages = load<std::uint32_t>(head + kOverflowPagesAt);
    if (pages == 0 || pages > limit_ - first)
      return fail("a run of " + std::to_string(pages) + " pages past the last page in the file");
    if (pages * page_size - kPageHeader < size)
      return fail("a run of " + std::to_string(pages) + " pages for " + std::to_string(size) + " bytes");
    for (std::uint64_t p = first + 1; p < first + pages; ++p) {
      if (auto ok = claim(p, tree.what); !ok) return ok;
    }
    tally.overflow += pages;
    if (out == nullptr) return {};
    out->resize(static_cast<std::size_t>(size));
    return read(first * page_size + kPageHeader, out->data(), out->size());
  }

  // A record of the free-page tree: the number of pages, then the page
  // numbers, in descending order, each below the last page and listed once.
  Checked check_free_list(std::uint64_t page_no, const unsigned char* node, const Tree& tree, Tally& tally) {
    const std::uint64_t size = data_size(node);
    const unsigned char* data = node + kNodeHeader + key_size(node);
    std::vector<unsigned char>& list = free_list_;
    if (node_flags(node) & kBigData) {
      if (auto ok = check_overflow(page_no, load<std::uint64_t>(data), size, tree, tally, &list); !ok)
        return ok;
    } else {
      list.assign(data, data + size);
    }
    const auto fail = [&](const std::string& what) { return damaged(page_no, tree.what, what); };
    const std::uint64_t count = list.size() < 8 ? 0 : load<std::uint64_t>(list.data());
    if (list.size() < 8 || count > list.size() / 8 - 1)
      return fail("a list of free pages of " + std::to_string(list.size()) + " bytes");
    for (std::uint64_t k = 1; k <= count; ++k) {
      const std::uint64_t free = load<std::uint64_t>(list.data() + 8 * k);
      if (free < 2 || free > facts_.last_page)
        return fail("free page " + std::to_string(free) + " outside the pages in use");
      if (k > 1 && free >= load<std::uint64_t>(list.data() + 8 * (k - 1)))
        return fail("free pages out of order at " + std::to_string(free));
      if (test(free_, free)) return fail("free page " + std::to_string(free) + " listed twice");
      mark(free_, free);
    }
    return {};
  }

  Checked check_named_database(std::uint64_t page_no, std::string_view name, const DbRecord& record,
                               const Tree& main) {
    const auto known = std::find_if(kNamedDatabases.begin(), kNamedDatabases.end(),
                                    [&](const NamedDatabase& d) { return d.name == name; });
    const std::uint16_t sorted = kDupSort | kDupFixed;
    const bool fits = known != kNamedDatabases.end()
                          ? record.flags == known->flags
                          : record.flags == 0 || record.flags == kDupSort || record.flags == sorted;
    std::string what = "database \"" + std::string(name) + "\"";
    if (!fits) return damaged(page_no, main.what, what + " has flags " + hex(record.flags));
    Tree tree{std::move(what), (record.flags & kDupSort) ? TreeKind::Sorted : TreeKind::Plain,
              (record.flags & kDupFixed) != 0, record.pad};
    Tally unused;
    return walk_tree(record, tree, unused);
  }

  int fd_;
  const std::string& name_;
  DataFileFacts facts_;
  std::uint64_t limit_;  // pages below it may be in use
  std::vector<std::uint64_t> used_, free_;
  std::vector<std::vector<unsigned char>> buffers_;
  std::size_t depth_ = 0;  // buffers taken
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<unsigned char> free_list_;
};

}  // namespace

std::expected<void, DataFileProblem> verify_data_file(int fd, const std::string& name) {
  auto facts = check_data_file(fd, name, false);
  if (!facts) return Problem(std::move(facts.error()));
  try {
    return Verifier(fd, name, *facts).run();
  } catch (const std::bad_alloc&) {
    return Problem(DataFileProblem{true, "out of memory"});
  }
}

}  // namespace kavrodb::store
