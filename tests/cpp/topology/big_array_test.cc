#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "topology/big_array.h"

namespace kavrodb::topology {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class BigArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { trim_big_blocks(); }
  void TearDown() override { trim_big_blocks(); }
};

TEST_F(BigArrayTest, ReleasedBlocksServeTheNextRequestOfTheirSize) {
  void* a = allocate_big(8 * kMiB);
  std::memset(a, 7, 8 * kMiB);
  release_big(a);
  // The same size, or one a little smaller, gets the kept block back.
  void* b = allocate_big(8 * kMiB - 100);
  EXPECT_EQ(a, b);
  release_big(b);
  // A much smaller request does not take a block four times its size.
  void* c = allocate_big(1 * kMiB);
  EXPECT_NE(a, c);
  release_big(c);
}

TEST_F(BigArrayTest, SmallBlocksAreNotKept) {
  void* a = allocate_big(1000);
  void* b = allocate_big(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  release_big(a);
  release_big(b);
  release_big(nullptr);
}

TEST_F(BigArrayTest, ReallocationKeepsTheContent) {
  auto* p = static_cast<unsigned char*>(allocate_big(2 * kMiB));
  for (std::size_t i = 0; i < 2 * kMiB; ++i) p[i] = static_cast<unsigned char>(i * 31);
  auto* smaller = static_cast<unsigned char*>(reallocate_big(p, 1000));
  ASSERT_NE(smaller, nullptr);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(smaller[i], static_cast<unsigned char>(i * 31)) << i;
  auto* larger = static_cast<unsigned char*>(reallocate_big(smaller, 4000));
  ASSERT_NE(larger, nullptr);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(larger[i], static_cast<unsigned char>(i * 31)) << i;
  release_big(larger);
  // Memory from malloc itself goes through as well.
  void* plain = reallocate_big(nullptr, 64);
  ASSERT_NE(plain, nullptr);
  release_big(plain);
}

// The blocks kept longest go first when the kept total would pass its limit
// (256 MiB): the newest of many released blocks is still there to be taken.
// The blocks are never touched, so they cost address space only.
TEST_F(BigArrayTest, KeepsTheNewestBlocksWithinTheLimit) {
  constexpr std::size_t kSize = 96 * kMiB;
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(allocate_big(kSize));
  for (void* p : blocks) release_big(p);
  std::vector<void*> again;
  for (int i = 0; i < 2; ++i) again.push_back(allocate_big(kSize));
  // Only two fit under the limit: the two released last.
  EXPECT_TRUE((again[0] == blocks[3] && again[1] == blocks[2]) ||
              (again[0] == blocks[2] && again[1] == blocks[3]));
  for (void* p : again) release_big(p);
}

TEST_F(BigArrayTest, VectorsKeepTheirElementsAcrossResizes) {
  BigVector<std::uint64_t> v;
  v.resize(3 * kMiB / 8);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  v.resize(10);
  v.resize(20, 5);
  EXPECT_EQ(v[9], 9u);
  EXPECT_EQ(v[19], 5u);
}

}  // namespace
}  // namespace kavrodb::topology
