// Checked, owning wrappers over SuiteSparse:GraphBLAS and the resolution of
// the library's thread count.
//
// Every library object the topology creates is owned by exactly one
// `GrbMatrix` or `GrbVector` and freed when that owner goes. Every library
// call whose GrB_Info is not GrB_SUCCESS (positive informational codes
// included) becomes a `GrbError` whose text is the call's name, " failed:
// GrB_Info=" and the code as a signed decimal number. No library failure ever
// aborts the process.
#pragma once

// The library's header declares its functions without C linkage.
extern "C" {
#include <GraphBLAS.h>
}

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/graph_error.h"

namespace kavrodb::topology {

// A failed library call.
struct GrbError {
  std::string text;
};

// Token standing for the process-wide initialisation of the library. Each
// matrix-set build creates one; the set and every object made for it hold a
// reference. The library is never finalised.
struct GrbContextToken {};
using GrbContext = std::shared_ptr<const GrbContextToken>;

// Owner of one library object (`H`, released by `Free`). Move-only; freeing
// releases the library object, then the context reference.
template <class H, GrB_Info (*Free)(H*)>
class GrbOwner {
 public:
  GrbOwner() = default;
  GrbOwner(GrbContext context, H handle) noexcept : context_(std::move(context)), handle_(handle) {}
  GrbOwner(GrbOwner&& other) noexcept
      : context_(std::move(other.context_)), handle_(std::exchange(other.handle_, nullptr)) {}
  GrbOwner& operator=(GrbOwner&& other) noexcept {
    if (this != &other) {
      reset();
      context_ = std::move(other.context_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  GrbOwner(const GrbOwner&) = delete;
  GrbOwner& operator=(const GrbOwner&) = delete;
  ~GrbOwner() { reset(); }

  H get() const noexcept { return handle_; }
  const GrbContext& context() const noexcept { return context_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  void reset() noexcept {
    if (handle_ != nullptr) Free(&handle_);
    handle_ = nullptr;
    context_.reset();
  }

 private:
  GrbContext context_;
  H handle_ = nullptr;
};

using GrbMatrix = GrbOwner<GrB_Matrix, GrB_Matrix_free>;
using GrbVector = GrbOwner<GrB_Vector, GrB_Vector_free>;

struct GrbTuple {
  std::uint64_t row;
  std::uint64_t column;
  std::int32_t value;
};

struct GrbVectorEntry {
  std::uint64_t index;
  std::int32_t value;
};

namespace grb {

// Success when `info` is GrB_SUCCESS, else the error naming `function`.
std::expected<void, GrbError> check(GrB_Info info, std::string_view function);

// The error text for `function` returning `info`.
GrbError error(std::string_view function, GrB_Info info);

// GraphError::GraphBlas carrying the error's text (printed after "graphblas: ").
store::GraphError error_to_graph_error(const GrbError& error);

// Runs GrB_init (non-blocking) once per process and remembers its result;
// every call reports the remembered failure as the error of "GrB_init". Then
// returns a fresh context token.
std::expected<GrbContext, GrbError> init_context();

// An INT32 rows x columns matrix holding the tuples; a repeated (row, column)
// keeps the first value. An empty tuple list skips the library build. The
// result has no pending work. Errors: "GrB_Matrix_new", "GrB_Matrix_build",
// "GrB_Matrix_wait".
std::expected<GrbMatrix, GrbError> matrix_from_tuples(
    const GrbContext& context, std::uint64_t rows, std::uint64_t columns,
    std::span<const GrbTuple> tuples);

// Empty vectors of the given size. Error: "GrB_Vector_new".
std::expected<GrbVector, GrbError> vector_new_int32(const GrbContext& context,
                                                    std::uint64_t size);
std::expected<GrbVector, GrbError> vector_new_fp32(const GrbContext& context,
                                                   std::uint64_t size);
std::expected<GrbVector, GrbError> vector_new_fp64(const GrbContext& context,
                                                   std::uint64_t size);

// An INT32 vector holding the entries (a repeated index keeps the first
// value). Errors: "GrB_Vector_new", "GrB_Vector_build".
std::expected<GrbVector, GrbError> vector_from_tuples(
    const GrbContext& context, std::uint64_t size,
    std::span<const GrbVectorEntry> entries);

// The indices holding an entry, ascending. Errors: "GrB_Vector_nvals",
// "GrB_Vector_extractTuples".
std::expected<std::vector<std::uint64_t>, GrbError> vector_indices_int32(
    const GrbVector& vector);
std::expected<std::vector<std::uint64_t>, GrbError> vector_indices_fp64(
    const GrbVector& vector);

// Finishes all pending work of `matrix` (GrB_Matrix_wait with
// GrB_MATERIALIZE), so that it may be read by several threads at once.
// Error: "GrB_Matrix_wait".
std::expected<void, GrbError> materialize(const GrbMatrix& matrix);

}  // namespace grb

namespace matrices {

// The library's thread count, 1 to 64: `configured` when it is 1 or more;
// else the first of KAVRODB_NUM_THREADS and OMP_NUM_THREADS whose value,
// trimmed of Unicode white space, is a non-zero unsigned decimal number with
// an optional leading "+"; else the processor count (at least 1). Cannot fail.
int resolve_thread_count(std::int32_t configured);

// The same rule with the two variable values given (absent = nullopt-like
// nullptr) and the processor count given; exposed for tests.
int resolve_thread_count(std::int32_t configured, const char* kavrodb_threads,
                         const char* omp_threads, unsigned processors);

// Sets the library's process-wide thread count to
// `resolve_thread_count(configured)`. Error:
// "GxB_Global_Option_set(GxB_NTHREADS)".
std::expected<void, GrbError> apply_thread_count(std::int32_t configured);

}  // namespace matrices

}  // namespace kavrodb::topology
