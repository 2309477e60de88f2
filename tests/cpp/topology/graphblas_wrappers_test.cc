/*
 * Checks how a thread count is chosen and how the GraphBLAS wrappers report errors, build matrices
 * and vectors, and share their context. The thread-count table passes the two variables and the
 * processor count as arguments, while the tests at the end go through the real environment and the
 * CPU affinity mask. The wrapper tests each start from a fresh context, hand it to a builder and
 * read the result back, partly through plain GraphBLAS calls on the raw handle. Failures come back
 * as values that carry a text, so a test checks the result before using it.
 */
#include "topology/graphblas_wrappers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../param_text.h"

namespace kavrodb::topology {
namespace {

// One row of the table. A null `kavrodb` or `omp` stands for an unset variable, which is distinct
// from one set to an empty string.
struct ThreadCase {
  std::int32_t configured;
  const char* kavrodb;
  const char* omp;
  unsigned processors;
  int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ThreadCase`. Null is handled apart because a `std::string` cannot be built from a null pointer.
void PrintTo(const ThreadCase& c, std::ostream* os) {
  auto env = [](const char* v) { return v ? testing_support::param_text(v) : std::string("unset"); };
  *os << "configured " << c.configured << ", KAVRODB " << env(c.kavrodb) << ", OMP " << env(c.omp) << ", "
      << c.processors << " processors";
}

class ThreadCountTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCountTest, Resolves) {
  const ThreadCase& c = GetParam();
  EXPECT_EQ(matrices::resolve_thread_count(c.configured, c.kavrodb, c.omp,
                                           c.processors),
            c.expected);
}

// The split literals are needed: a hex escape takes every hex digit after it, so "\x80" "9"
// written as one literal would read the 9 as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadCountTest,
    ::testing::Values(
        ThreadCase{8, "3", "5", 16, 8},           // explicit value wins
        ThreadCase{100, nullptr, nullptr, 4, 64},  // capped
        ThreadCase{-5, "7", nullptr, 4, 7},        // negative is automatic
        ThreadCase{0, " 12 ", nullptr, 4, 12},     // trimmed
        ThreadCase{0, "\t+3\n", nullptr, 4, 3},
        ThreadCase{0, "\xE3\x80\x80" "9\xC2\xA0", nullptr, 4, 9},  // U+3000, U+00A0
        ThreadCase{0, "0", "5", 4, 5},             // unusable: next variable
        ThreadCase{0, "-2", "5", 4, 5},
        ThreadCase{0, "+", "5", 4, 5},
        ThreadCase{0, "", "5", 4, 5},
        ThreadCase{0, "4x", "5", 4, 5},
        ThreadCase{0, "++4", "5", 4, 5},
        ThreadCase{0, "123456789012345678901", "5", 4, 5},  // overflows u64
        ThreadCase{0, "\xFF" "4", "6", 4, 6},      // invalid UTF-8 is absent
        ThreadCase{0, "1000", nullptr, 4, 64},     // variable capped
        ThreadCase{0, "x", "y", 12, 12},           // processor count
        ThreadCase{0, nullptr, nullptr, 0, 1},     // zero processors read as 1
        ThreadCase{0, nullptr, nullptr, 200, 64}));

TEST(GrbTest, ErrorTextCarriesNameAndSignedCode) {
  EXPECT_EQ(grb::error("GrB_Vector_new", GrB_OUT_OF_MEMORY).text,
            "GrB_Vector_new failed: GrB_Info=-102");
  // Informational codes are failures too.
  auto result = grb::check(GrB_NO_VALUE, "GrB_Vector_setElement");
  // GrB_NO_VALUE is positive (1), so testing only for negative codes would let it pass as success.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "GrB_Vector_setElement failed: GrB_Info=1");
  EXPECT_TRUE(grb::check(GrB_SUCCESS, "x"));
  const store::GraphError converted = grb::error_to_graph_error(result.error());
  EXPECT_EQ(converted.kind(), store::GraphError::Kind::GraphBlas);
  EXPECT_EQ(converted.text(), "graphblas: GrB_Vector_setElement failed: GrB_Info=1");
}

TEST(GrbTest, MatrixFromTuplesKeepsFirstOfRepeatedPair) {
  auto context = grb::init_context();
  ASSERT_TRUE(context);
  // The pair (0, 1) comes twice, with 7 and then 9. Two entries must remain, and the value 7 shows
  // that the later tuple neither replaced nor was added to the first.
  const std::vector<GrbTuple> tuples = {{0, 1, 7}, {2, 2, 1}, {0, 1, 9}};
  auto matrix = grb::matrix_from_tuples(*context, 3, 3, tuples);
  ASSERT_TRUE(matrix) << matrix.error().text;
  GrB_Index count = 0;
  ASSERT_EQ(GrB_Matrix_nvals(&count, matrix->get()), GrB_SUCCESS);
  EXPECT_EQ(count, 2u);
  std::int32_t value = 0;
  ASSERT_EQ(GrB_Matrix_extractElement_INT32(&value, matrix->get(), 0, 1),
            GrB_SUCCESS);
  EXPECT_EQ(value, 7);
}

TEST(GrbTest, EmptyTuplesGiveEmptyMatrixOfRequestedSize) {
  auto context = grb::init_context();
  ASSERT_TRUE(context);
  auto matrix = grb::matrix_from_tuples(*context, 5, 4, {});
  ASSERT_TRUE(matrix);
  // `count` starts at 1 so that a call that leaves it untouched cannot pass for an empty matrix.
  GrB_Index rows = 0, columns = 0, count = 1;
  GrB_Matrix_nrows(&rows, matrix->get());
  GrB_Matrix_ncols(&columns, matrix->get());
  GrB_Matrix_nvals(&count, matrix->get());
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(columns, 4u);
  EXPECT_EQ(count, 0u);
}

TEST(GrbTest, OutOfRangeTupleReportsBuildFailure) {
  auto context = grb::init_context();
  ASSERT_TRUE(context);
  // Row 5 lies outside the 2 x 2 matrix. Only the minus sign of the code is checked, so any
  // negative GrB_Info satisfies the test.
  const std::vector<GrbTuple> tuples = {{5, 0, 1}};
  auto matrix = grb::matrix_from_tuples(*context, 2, 2, tuples);
  ASSERT_FALSE(matrix);
  EXPECT_TRUE(matrix.error().text.starts_with("GrB_Matrix_build failed: GrB_Info=-"))
      << matrix.error().text;
}

TEST(GrbTest, VectorIndicesAscendingAndEmpty) {
  auto context = grb::init_context();
  ASSERT_TRUE(context);
  auto empty = grb::vector_new_int32(*context, 10);
  ASSERT_TRUE(empty);
  auto none = grb::vector_indices_int32(*empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Index 7 is given twice and before 2, so the expected {2, 7} covers both merging and ordering.
  const std::vector<GrbVectorEntry> entries = {{7, 1}, {2, 5}, {7, 3}};
  auto vector = grb::vector_from_tuples(*context, 10, entries);
  ASSERT_TRUE(vector);
  auto indices = grb::vector_indices_int32(*vector);
  ASSERT_TRUE(indices);
  EXPECT_EQ(*indices, (std::vector<std::uint64_t>{2, 7}));

  auto doubles = grb::vector_new_fp64(*context, 4);
  ASSERT_TRUE(doubles);
  GrB_Vector_setElement_FP64(doubles->get(), 1.5, 3);
  auto fp_indices = grb::vector_indices_fp64(*doubles);
  ASSERT_TRUE(fp_indices);
  EXPECT_EQ(*fp_indices, (std::vector<std::uint64_t>{3}));
}

TEST(GrbTest, OwnersReleaseContextOnMove) {
  auto context = grb::init_context();
  ASSERT_TRUE(context);
  // This copy keeps the context alive and gives a handle for counting: with `*context` the count
  // is 2 before any vector exists.
  const GrbContext token = *context;
  {
    auto vector = grb::vector_new_fp32(token, 3);
    ASSERT_TRUE(vector);
    EXPECT_EQ(token.use_count(), 3);  // token, *context, vector
    GrbVector moved = std::move(*vector);
    // Still 3: the move passes the vector's reference on. A copied reference would make it 4.
    EXPECT_EQ(token.use_count(), 3);
    EXPECT_FALSE(*vector);
  }
  // Back to 2 once `moved` has gone, so the reference was dropped exactly once.
  EXPECT_EQ(token.use_count(), 2);
}

}  // namespace
}  // namespace kavrodb::topology

namespace kavrodb::topology {
namespace {

TEST(ThreadCountEnvTest, ReadsVariablesInOrder) {
  setenv("KAVRODB_NUM_THREADS", " 5", 1);
  setenv("OMP_NUM_THREADS", "7", 1);
  EXPECT_EQ(matrices::resolve_thread_count(0), 5);
  EXPECT_EQ(matrices::resolve_thread_count(3), 3);
  // Text that is not a number counts as absent, so the next variable's 7 is used.
  setenv("KAVRODB_NUM_THREADS", "none", 1);
  EXPECT_EQ(matrices::resolve_thread_count(0), 7);
  unsetenv("KAVRODB_NUM_THREADS");
  unsetenv("OMP_NUM_THREADS");
  const int automatic = matrices::resolve_thread_count(0);
  EXPECT_GE(automatic, 1);
  EXPECT_LE(automatic, 64);
  EXPECT_TRUE(matrices::apply_thread_count(2));
}

// Without a setting, the processors the process may run on count, not all
// the machine has.
TEST(ThreadCountEnvTest, AutomaticCountFollowsTheAffinityMask) {
  // Either variable, if set to a usable number, would win over the processor count and hide the
  // effect of the mask.
  unsetenv("KAVRODB_NUM_THREADS");
  unsetenv("OMP_NUM_THREADS");
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  // Takes a processor from the current mask, since one outside the permitted set could make the
  // call below fail.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // Resolved while the mask holds one processor, but compared only after the saved mask is back,
  // so later tests run with the original one.
  const int narrowed = matrices::resolve_thread_count(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(narrowed, 1);
  // The count follows the mask anew on each call, up to the cap of 64.
  EXPECT_EQ(matrices::resolve_thread_count(0), std::min(CPU_COUNT(&saved), 64));
}

}  // namespace
}  // namespace kavrodb::topology
