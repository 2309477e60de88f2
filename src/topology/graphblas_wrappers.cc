/*
 * Wraps GraphBLAS calls so that a failing status code becomes a std::expected error, and puts each
 * new handle into its owner before the next call that can fail, so an early return frees it.
 * init_context has to succeed before other library calls, and the token it returns travels with
 * the matrices and vectors made from it. The second half picks a thread count from the setting,
 * two environment variables or the processors, in that order, and applies it process-wide under a
 * mutex.
 */
#include "topology/graphblas_wrappers.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "topology/big_array.h"
#include "value/utf8.h"

namespace kavrodb::topology {

namespace grb {

GrbError error(std::string_view function, GrB_Info info) {
  std::string text(function);
  text += " failed: GrB_Info=";
  text += std::to_string(static_cast<long long>(info));
  return GrbError{std::move(text)};
}

store::GraphError error_to_graph_error(const GrbError& error) {
  return store::GraphError::graphblas(error.text);
}

std::expected<void, GrbError> check(GrB_Info info, std::string_view function) {
  // Positive informational codes count as failures too, so a call that may normally answer with
  // one, such as a lookup of an absent entry, cannot go through here.
  if (info != GrB_SUCCESS) return std::unexpected(error(function, info));
  return {};
}

std::expected<GrbContext, GrbError> init_context() {
  static std::once_flag once;
  // Written only inside call_once, which also makes the value visible to every thread that returns
  // from it, so the read below needs no lock.
  static GrB_Info init_result = GrB_SUCCESS;
  // The library frees matrix content handed over to it with release_big, so
  // the build's big blocks are kept for reuse when a matrix goes.
  std::call_once(once, [] {
    // Blocks from malloc and calloc here are later resized by reallocate_big and freed by
    // release_big, so those two must accept plain heap blocks as well as big ones.
    init_result = GxB_init(
        GrB_NONBLOCKING, [](std::size_t bytes) { return std::malloc(bytes); },
        [](std::size_t count, std::size_t bytes) { return std::calloc(count, bytes); },
        [](void* p, std::size_t bytes) { return reallocate_big(p, bytes); }, [](void* p) { release_big(p); });
  });
  if (init_result != GrB_SUCCESS) {
    return std::unexpected(error("GrB_init", init_result));
  }
  return std::make_shared<const GrbContextToken>();
}

std::expected<GrbMatrix, GrbError> matrix_from_tuples(
    const GrbContext& context, std::uint64_t rows, std::uint64_t columns,
    std::span<const GrbTuple> tuples) {
  GrB_Matrix raw = nullptr;
  if (auto ok = check(GrB_Matrix_new(&raw, GrB_INT32, rows, columns),
                      "GrB_Matrix_new");
      !ok) {
    return std::unexpected(ok.error());
  }
  // From here the owner frees the handle on every return path.
  GrbMatrix matrix(context, raw);
  // The build is skipped for an empty list, as the new matrix already has no entries.
  if (!tuples.empty()) {
    std::vector<GrB_Index> row_ids(tuples.size());
    std::vector<GrB_Index> column_ids(tuples.size());
    std::vector<std::int32_t> values(tuples.size());
    for (std::size_t i = 0; i < tuples.size(); ++i) {
      row_ids[i] = tuples[i].row;
      column_ids[i] = tuples[i].column;
      values[i] = tuples[i].value;
    }
    // GrB_FIRST_INT32 merges duplicates by keeping the earlier value: (2,3,7) followed by (2,3,9)
    // stores 7.
    if (auto ok = check(GrB_Matrix_build_INT32(matrix.get(), row_ids.data(),
                                               column_ids.data(), values.data(),
                                               tuples.size(), GrB_FIRST_INT32),
                        "GrB_Matrix_build");
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  // In non-blocking mode the library may put work off, so an error of the build can also surface
  // here.
  if (auto ok = materialize(matrix); !ok) return std::unexpected(ok.error());
  return matrix;
}

namespace {

std::expected<GrbVector, GrbError> vector_new(const GrbContext& context,
                                              GrB_Type type,
                                              std::uint64_t size) {
  GrB_Vector raw = nullptr;
  if (auto ok = check(GrB_Vector_new(&raw, type, size), "GrB_Vector_new");
      !ok) {
    return std::unexpected(ok.error());
  }
  return GrbVector(context, raw);
}

// Shared by the typed readers below: asks for the number of stored entries, sizes the buffer by
// it, then lets `extract` fill the buffer through the typed library call.
template <typename Extract>
std::expected<std::vector<std::uint64_t>, GrbError> vector_indices(
    const GrbVector& vector, Extract extract) {
  GrB_Index count = 0;
  if (auto ok = check(GrB_Vector_nvals(&count, vector.get()),
                      "GrB_Vector_nvals");
      !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<GrB_Index> indices(count, 0);
  // Passed in as the capacity of the buffer and overwritten with the number of indices delivered.
  GrB_Index returned = count;
  if (auto ok = check(extract(indices.data(), &returned),
                      "GrB_Vector_extractTuples");
      !ok) {
    return std::unexpected(ok.error());
  }
  // Taking the minimum means the resize can only shrink the list, never pad it with zeros that
  // would read as index 0.
  indices.resize(std::min<GrB_Index>(count, returned));
  return std::vector<std::uint64_t>(indices.begin(), indices.end());
}

}  // namespace

std::expected<GrbVector, GrbError> vector_new_int32(const GrbContext& context,
                                                    std::uint64_t size) {
  return vector_new(context, GrB_INT32, size);
}

std::expected<GrbVector, GrbError> vector_new_fp32(const GrbContext& context,
                                                   std::uint64_t size) {
  return vector_new(context, GrB_FP32, size);
}

std::expected<GrbVector, GrbError> vector_new_fp64(const GrbContext& context,
                                                   std::uint64_t size) {
  return vector_new(context, GrB_FP64, size);
}

std::expected<GrbVector, GrbError> vector_from_tuples(
    const GrbContext& context, std::uint64_t size,
    std::span<const GrbVectorEntry> entries) {
  auto vector = vector_new_int32(context, size);
  // Passes on the creation error unchanged.
  if (!vector) return vector;
  std::vector<GrB_Index> indices(entries.size());
  std::vector<std::int32_t> values(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    indices[i] = entries[i].index;
    values[i] = entries[i].value;
  }
  if (auto ok = check(GrB_Vector_build_INT32(vector->get(), indices.data(),
                                             values.data(), entries.size(),
                                             GrB_FIRST_INT32),
                      "GrB_Vector_build");
      !ok) {
    return std::unexpected(ok.error());
  }
  return vector;
}

std::expected<std::vector<std::uint64_t>, GrbError> vector_indices_int32(
    const GrbVector& vector) {
  return vector_indices(vector, [&](GrB_Index* indices, GrB_Index* count) {
    // The null pointer in place of the value array asks for the indices alone.
    return GrB_Vector_extractTuples_INT32(indices, nullptr, count,
                                          vector.get());
  });
}

std::expected<std::vector<std::uint64_t>, GrbError> vector_indices_fp64(
    const GrbVector& vector) {
  return vector_indices(vector, [&](GrB_Index* indices, GrB_Index* count) {
    return GrB_Vector_extractTuples_FP64(indices, nullptr, count,
                                         vector.get());
  });
}

std::expected<void, GrbError> materialize(const GrbMatrix& matrix) {
  return check(GrB_Matrix_wait(matrix.get(), GrB_MATERIALIZE),
               "GrB_Matrix_wait");
}

}  // namespace grb

namespace matrices {
namespace {

// Decodes one UTF-8 code point at `text[*pos]`; false on malformed input.
bool next_code_point(std::string_view text, std::size_t* pos, char32_t* out) {
  // The cast to unsigned keeps bytes from 0x80 up from turning negative where char is signed,
  // which would break the comparisons below.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(*pos);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return false;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is rejected without reading past it.
  if (*pos + length > text.size()) return false;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 80 83 starts as 0x2, becomes 0x80 and ends as
    // 0x2003.
    cp = (cp << 6) | (next & 0x3F);
  }
  // Smallest code point for each sequence length, indexed by length. It rejects overlong forms: C0
  // 80 decodes to 0 in two bytes, below 0x80. Surrogates and values above 0x10FFFF are refused as
  // well.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  *pos += length;
  *out = cp;
  return true;
}

// The positive count a variable holds, or 0 when it is absent or unusable.
std::uint64_t parse_count(const char* value) {
  if (value == nullptr) return 0;
  const std::string_view text(value);
  // Split into code points; invalid UTF-8 counts as absent.
  std::vector<std::pair<std::size_t, char32_t>> points;  // (start, cp)
  // next_code_point moves `pos` forward by at least one byte on success, so the loop ends.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (!next_code_point(text, &pos, &cp)) return 0;
    points.emplace_back(start, cp);
  }
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && value::is_white_space(points[first].second)) ++first;
  while (last > first && value::is_white_space(points[last - 1].second)) --last;
  if (first == last) return 0;
  const std::size_t begin = points[first].first;
  // The end is the start of the first trimmed code point, or the end of the text if none was
  // trimmed. For " 8 " the kept range is bytes 1 to 2.
  const std::size_t end = last < points.size() ? points[last].first : text.size();
  std::string_view digits = text.substr(begin, end - begin);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t result = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With result 1844674407370955161 a digit 5 still fits,
    // giving UINT64_MAX, while a digit 6 makes the whole value count as absent.
    if (result > (UINT64_MAX - digit) / 10) return 0;
    result = result * 10 + digit;
  }
  return result;
}

// Upper limit for every source of the count, the explicit setting included.
constexpr int kMaxThreads = 64;

}  // namespace

int resolve_thread_count(std::int32_t configured, const char* kavrodb_threads,
                         const char* omp_threads, unsigned processors) {
  // Zero and negative settings mean "not configured" and fall through to the variables.
  if (configured >= 1) return std::min(configured, kMaxThreads);
  for (const char* value : {kavrodb_threads, omp_threads}) {
    const std::uint64_t count = parse_count(value);
    // A zero count moves on to the next variable: "0" followed by "8" gives 8.
    if (count != 0) {
      // The limit is applied in 64 bits before the cast, so a huge value becomes 64 and does not
      // wrap in int.
      return static_cast<int>(std::min<std::uint64_t>(count, kMaxThreads));
    }
  }
  // The lower bound matters because hardware_concurrency may return 0 when the number is unknown.
  return static_cast<int>(std::clamp<unsigned>(processors, 1, kMaxThreads));
}

namespace {

// The processors this process may run on (its affinity mask, as a container
// or `taskset` narrows it), else all the machine has.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The call can fail, for instance when the kernel's mask is
  // larger than cpu_set_t, and then the machine's count is used.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

int resolve_thread_count(std::int32_t configured) {
  return resolve_thread_count(configured, std::getenv("KAVRODB_NUM_THREADS"), std::getenv("OMP_NUM_THREADS"),
                              available_processors());
}

std::expected<void, GrbError> apply_thread_count(std::int32_t configured) {
  // The library must be initialised before an option can be set. The token is dropped again, as
  // the library stays initialised without it.
  if (auto context = grb::init_context(); !context) {
    return std::unexpected(context.error());
  }
  // The option is process-wide; setting it only on change keeps rebuilds from
  // touching it while other threads run library calls.
  static std::mutex lock;
  // 0 is never a resolved count, so the first call always sets the option.
  static int applied = 0;
  const int threads = resolve_thread_count(configured);
  std::lock_guard guard(lock);
  if (threads == applied) return {};
  auto ok = grb::check(GxB_Global_Option_set_INT32(GxB_GLOBAL_NTHREADS, threads),
                       "GxB_Global_Option_set(GxB_NTHREADS)");
  // Recorded only on success, so a failed attempt is repeated by the next call.
  if (ok) applied = threads;
  return ok;
}

}  // namespace matrices

}  // namespace kavrodb::topology
