/*
 * Builds a real LMDB data file, breaks it in one chosen way at a time and checks that
 * verify_data_file refuses it with a text naming the fault. Layout finds the bytes to change by
 * walking from the meta page through the main tree to a named database, and the damage table pairs
 * an edit with the words expected in the refusal. The edits rely on the tree shapes the fixture
 * sets up, so a change to its sizes or counts can move them. A separate randomized test covers the
 * other side: files LMDB wrote itself must pass.
 */
#include "store/page_verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "../temp_db.h"
#include "store/graph_store.h"

namespace kavrodb::store {
namespace {

namespace fs = std::filesystem;
// Page numbers turn into file offsets through this size, so the store must have been written with
// 4096-byte pages.
constexpr std::size_t kPage = 4096;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The second argument is the name that opens the refusal text, which is why the damage test looks
// for "f is damaged: ".
std::expected<void, DataFileProblem> verify(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  auto result = verify_data_file(fd, "f");
  ::close(fd);
  return result;
}

// Most significant byte first, so that LMDB's bytewise key order is also numeric order: 255 ends
// in 00 ff and 256 in 01 00, which sorts after it.
std::string be64(std::uint64_t v) {
  std::string k(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) k[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return k;
}

// Copies bytes instead of casting a pointer, since the offsets used here need not be aligned for
// T.
template <class T>
T get(const std::string& f, std::size_t at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}
template <class T>
void put(std::string& f, std::size_t at, T v) {
  std::memcpy(f.data() + at, &v, sizeof v);
}

// Where things lie in a data file, found the way LMDB's format places them:
// the newer meta page, the main tree (one leaf), a named database's record.
struct Layout {
  // A reference, not a copy: lookups made after an edit see the edited bytes, so an edit that
  // needs old positions or keys must read them first.
  const std::string& f;
  std::size_t meta() const {
    // The transaction number lies at offset 144 of a meta page, and the higher one marks the newer
    // commit. On page 0 or 1 the result is that page's byte offset.
    return get<std::uint64_t>(f, kPage + 144) > get<std::uint64_t>(f, 144) ? kPage : 0;
  }
  std::size_t node(std::uint64_t page, std::size_t i) const {
    // The entry offsets form an array of 16-bit numbers right after the 16-byte page header,
    // counted from the page's start.
    return page * kPage + get<std::uint16_t>(f, page * kPage + 16 + 2 * i);
  }
  std::uint64_t child(std::uint64_t page, std::size_t i) const {
    const std::size_t n = node(page, i);
    // A branch node keeps its child's page number in 16-bit pieces, low part first; the two read
    // here cover numbers below 2^32.
    return get<std::uint16_t>(f, n) | std::uint64_t{get<std::uint16_t>(f, n + 2)} << 16;
  }
  // The offset of the database record of `name` in the main tree's leaf.
  std::size_t record(std::string_view name) const {
    // The main tree's record starts 88 bytes into the meta page, after the 40 bytes before the
    // records and the 48-byte free-page record. A record holds its root page number at offset 40.
    return data_of(get<std::uint64_t>(f, meta() + 88 + 40), name);
  }
  std::uint64_t root(std::string_view name) const { return get<std::uint64_t>(f, record(name) + 40); }
  // The data of the leaf node of `key` in the one-level tree of `name`.
  std::size_t leaf_data(std::string_view name, std::string_view key) const {
    // Reads the root page as a leaf, so it must not be used on "nodes", whose root is a branch
    // page.
    return data_of(root(name), key);
  }
  // The data of the node of `key` in leaf page `page`.
  std::size_t data_of(std::uint64_t page, std::string_view key) const {
    // The lower free-space bound sits just past the offset array, so it gives the count: a bound
    // of 20 means (20 - 16) / 2 = 2 entries.
    const std::size_t n = (get<std::uint16_t>(f, page * kPage + 12) - 16) / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = node(page, i);
      // A node has an 8-byte header with the key's length at offset 6; the key follows, then the
      // data.
      if (std::string_view(f.data() + at + 8, get<std::uint16_t>(f, at + 6)) == key)
        return at + 8 + key.size();
    }
    // Does not stop the test: the caller goes on with offset 0, but the test is already marked as
    // failed.
    ADD_FAILURE() << "no key in page " << page;
    return 0;
  }
};

// A store whose "nodes" tree has two levels and an overflow value, whose
// "out_adj" holds a key with a sub-page of three values and one whose 300
// values make a tree of their own, and whose free-page tree is not empty.
class PageVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto store = GraphStore::open(dir_->path(), 1);
    ASSERT_TRUE(store.has_value()) << store.error().text();
    // The second round overwrites the values of the first in a later transaction, which leaves
    // replaced pages for the free-page tree.
    for (int round = 0; round < 2; ++round) {
      auto txn = (*store)->write_txn();
      ASSERT_TRUE(txn.has_value());
      for (std::uint64_t id = 0; id < 300; ++id) {
        // 300 values of about 100 bytes overfill one 4096-byte leaf, hence two levels; the 9000
        // bytes of id 7 fit no page and go to an overflow run.
        const std::string value(id == 7 ? 9000 : 100, static_cast<char>('a' + round));
        ASSERT_TRUE((*store)->nodes.put(*txn, be64(id), value).has_value());
      }
      // Three 20-byte values stay in a sub-page inside the leaf; 300 need 6000 bytes, more than a
      // page, so that key gets a tree.
      for (std::uint32_t k = 0; k < (round == 0 ? 3 : 300); ++k) {
        std::string entry(20, '\0');
        std::memcpy(entry.data(), &k, 4);
        ASSERT_TRUE((*store)->out_adj.put(*txn, be64(round), entry).has_value());
      }
      ASSERT_TRUE(txn->commit().has_value());
    }
    store->reset();
    file_ = new std::string(read_file(dir_->path() + "/data.mdb"));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete dir_;
  }
  static inline testing::TempDir* dir_ = new testing::TempDir("verify");
  static inline std::string* file_ = nullptr;
};

TEST_F(PageVerifyTest, TheFileAsWrittenPasses) {
  const Layout l{*file_};
  // The shapes the cases below rely on.
  ASSERT_EQ(get<std::uint16_t>(*file_, l.record("nodes") + 6), 2);
  // A root of all one bits is LMDB's mark for an empty tree; here it would mean that no pages were
  // freed.
  ASSERT_NE(get<std::uint64_t>(*file_, l.meta() + 40 + 40), ~std::uint64_t{0});
  EXPECT_TRUE(verify(dir_->path() + "/data.mdb").has_value());
}

struct Damage {
  const char* name;
  std::function<void(std::string&, const Layout&)> apply;
  const char* text;  // a part of the refusal
};

const Damage kDamages[] = {
    {"page_number",
     [](std::string& f, const Layout& l) { put<std::uint64_t>(f, l.child(l.root("nodes"), 1) * kPage, 5); },
     "holds the page number 5"},
    {"leaf_flagged_branch",
     [](std::string& f, const Layout& l) {
       // The page's flags lie at offset 10 of its header; the parent's depth still calls for a
       // leaf here.
       put<std::uint16_t>(f, l.child(l.root("nodes"), 1) * kPage + 10, 1);
     },
     "flags 0x1, expected a leaf page at level 2 of 2"},
    {"bounds_crossed",
     [](std::string& f, const Layout& l) {
       put<std::uint16_t>(f, l.child(l.root("nodes"), 1) * kPage + 12, 4000);
     },
     "free-space bounds 4000.."},
    {"offset_past_the_page",
     [](std::string& f, const Layout& l) {
       // Only 4 bytes remain after 4092, too few for the 8-byte node header.
       put<std::uint16_t>(f, l.child(l.root("nodes"), 1) * kPage + 16, 4092);
     },
     "entry 0 at offset 4092 lies outside the page"},
    {"keys_swapped",
     [](std::string& f, const Layout& l) {
       const std::uint64_t leaf = l.child(l.root("nodes"), 1);
       // Both keys are read before either is written. They are 8 bytes long, so the swap keeps
       // node sizes and breaks nothing but the order.
       std::string a = f.substr(l.node(leaf, 0) + 8, 8), b = f.substr(l.node(leaf, 1) + 8, 8);
       f.replace(l.node(leaf, 0) + 8, 8, b);
       f.replace(l.node(leaf, 1) + 8, 8, a);
     },
     "key of entry 1 is out of order"},
    {"separator_above_the_child",
     [](std::string& f, const Layout& l) {
       // Raises the separator above the keys of its child, so the child's first key falls below
       // its parent's lower limit.
       f.replace(l.node(l.root("nodes"), 1) + 8, 8, std::string(8, '\xff'));
     },
     "key of entry 0 lies outside the range of its parent page"},
    {"child_reached_twice",
     [](std::string& f, const Layout& l) {
       const std::uint64_t root = l.root("nodes");
       // Only the low 16 bits are replaced, which is enough while the two page numbers agree in
       // the higher bits.
       put<std::uint16_t>(f, l.node(root, 1), static_cast<std::uint16_t>(l.child(root, 0)));
     },
     "reached twice"},
    {"child_beyond_the_file",
     [](std::string& f, const Layout& l) { put<std::uint16_t>(f, l.node(l.root("nodes"), 1) + 2, 0x4000); },
     "lies beyond the end of the file"},
    {"depth", [](std::string& f, const Layout& l) { put<std::uint16_t>(f, l.record("nodes") + 6, 3); },
     "expected a branch page at level 2 of 3"},
    {"entry_count",
     [](std::string& f, const Layout& l) { put<std::uint64_t>(f, l.record("nodes") + 32, 299); },
     "database \"nodes\": 299 entries recorded, 300 found"},
    {"overflow_run_past_the_file",
     [](std::string& f, const Layout& l) {
       // For a value in an overflow run, the leaf node holds the run's first page number in place
       // of the data.
       const std::uint64_t run = get<std::uint64_t>(f, l.data_of(l.child(l.root("nodes"), 0), be64(7)));
       put<std::uint32_t>(f, run * kPage + 12, 1u << 20);
     },
     "a run of 1048576 pages past the last page in the file"},
    {"database_flags",
     [](std::string& f, const Layout& l) { put<std::uint16_t>(f, l.record("nodes") + 4, 4); },
     "database \"nodes\" has flags 0x4"},
    {"sub_page_flags",
     [](std::string& f, const Layout& l) {
       put<std::uint16_t>(f, l.leaf_data("out_adj", be64(0)) + 10, 0x02);
     },
     "sub-page of duplicates: flags 0x2"},
    {"sub_tree_value_width",
     [](std::string& f, const Layout& l) { put<std::uint32_t>(f, l.leaf_data("out_adj", be64(1)), 21); },
     "values of 21 bytes, the database's are 20"},
    {"free_page_in_use",
     [](std::string& f, const Layout& l) {
       const std::uint64_t leaf = get<std::uint64_t>(f, l.meta() + 40 + 40);
       // Steps over the node header and the 8-byte key to the list of free pages: a count, then
       // the page numbers. The edit makes it a list of one, the live root of "nodes".
       const std::size_t list = l.node(leaf, 0) + 8 + 8;
       put<std::uint64_t>(f, list, 1);
       put<std::uint64_t>(f, list + 8, l.root("nodes"));
     },
     "listed as free and in use"},
};

class PageDamageTest : public PageVerifyTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(PageDamageTest, IsRefusedWithWhatIsWrong) {
  // Works on a copy so that one case's damage does not reach the next.
  std::string damaged = *file_;
  GetParam().apply(damaged, Layout{damaged});
  const testing::TempDir tmp("damaged");
  fs::create_directories(tmp.path());
  const std::string path = tmp.path() + "/f";
  std::ofstream(path, std::ios::binary) << damaged;
  auto checked = verify(path);
  ASSERT_FALSE(checked.has_value());
  // Tells damage apart from a file that could not be read.
  EXPECT_FALSE(checked.error().unreadable);
  EXPECT_TRUE(checked.error().text.starts_with("f is damaged: ")) << checked.error().text;
  EXPECT_NE(checked.error().text.find(GetParam().text), std::string::npos) << checked.error().text;
}

INSTANTIATE_TEST_SUITE_P(Damages, PageDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Random transactions of puts and deletes of every size class, in single
// value and sorted-duplicate databases; the data file, a plain copy and a
// compacting copy pass after each batch.
TEST(PageVerifySoundFilesTest, WhatLmdbWritesPasses) {
  const testing::TempDir tmp("sound");
  auto store = GraphStore::open(tmp.path(), 1);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(11);
  const std::string filler(30000, 'f');
  for (int round = 0; round < 120; ++round) {
    auto txn = (*store)->write_txn();
    ASSERT_TRUE(txn.has_value());
    for (int op = static_cast<int>(rng() % 400); op > 0; --op) {
      const std::uint64_t id = rng() % 2000;
      // The sizes up to 500 fit inside a leaf node; from 3000 on they exceed what LMDB keeps
      // inline in a 4096-byte page and go to overflow pages.
      const std::size_t sizes[] = {0, 8, 500, 3000, 5000, 30000};
      const std::size_t size = sizes[rng() % 6];
      std::string entry(rng() % 2 ? 20 : 12, static_cast<char>(rng()));
      switch (rng() % 6) {
        case 0:
          ASSERT_TRUE((*store)->nodes.put(*txn, be64(id), filler.substr(0, size)).has_value());
          break;
        case 1:
          // The id is random and may not be stored, so deleting a missing node has to succeed too.
          ASSERT_TRUE((*store)->nodes.delete_by_id(*txn, id).has_value());
          break;
        case 2:
        case 3:
          // Only 40 keys and 256 possible values, so repeated pairs occur and must be accepted,
          // while a key can still gather 256 * 20 = 5120 bytes and outgrow a page.
          ASSERT_TRUE((*store)->out_adj.put(*txn, be64(id % 40), std::string(20, static_cast<char>(rng()))));
          break;
        case 4:
          ASSERT_TRUE((*store)->out_adj.del(*txn, be64(id % 40)).has_value());
          break;
        default:
          // Keys run from 9 to 408 bytes, within LMDB's default limit of 511, so pages hold
          // entries of very uneven size.
          ASSERT_TRUE((*store)->meta.put(*txn, std::string(rng() % 400 + 1, 'k') + be64(id), entry));
      }
    }
    ASSERT_TRUE(txn->commit().has_value());
    // Checks after rounds 19, 39 and so on up to 119, that is six times, with the write
    // transaction already committed.
    if (round % 20 != 19) continue;
    for (const bool compact : {false, true}) {
      const std::string copy = tmp.path() + (compact ? "/compact" : "/plain");
      ASSERT_TRUE((*store)->env()->copy_to_file(copy, compact).has_value());
      auto checked = verify(copy);
      EXPECT_TRUE(checked.has_value()) << "round " << round << ": " << checked.error().text;
    }
    auto checked = verify(tmp.path() + "/data.mdb");
    EXPECT_TRUE(checked.has_value()) << "round " << round << ": " << checked.error().text;
  }
}

}  // namespace
}  // namespace kavrodb::store
