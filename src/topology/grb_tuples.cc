/*
 * Copies the stored entries of a GraphBLAS vector into two parallel lists, with one template
 * serving both value types.
 */
#include "topology/grb_tuples.h"

namespace kavrodb::topology::grb {

namespace {

template <class T, class Extract>
std::expected<VectorTuples<T>, GrbError> tuples(const GrbVector& vector, Extract extract) {
  GrB_Index count = 0;
  if (auto ok = check(GrB_Vector_nvals(&count, vector.get()), "GrB_Vector_nvals"); !ok) {
    return std::unexpected(ok.error());
  }
  VectorTuples<T> out{std::vector<GrB_Index>(count), std::vector<T>(count)};
  // `count` goes in as the capacity of both arrays and comes back as the number of entries
  // written.
  if (auto ok = check(extract(out.indices.data(), out.values.data(), &count, vector.get()),
                      "GrB_Vector_extractTuples");
      !ok) {
    return std::unexpected(ok.error());
  }
  // Both lists are cut to the same length, so indices[i] still belongs to values[i].
  out.indices.resize(count);
  out.values.resize(count);
  return out;
}

}  // namespace

std::expected<VectorTuples<float>, GrbError> vector_tuples_fp32(const GrbVector& vector) {
  return tuples<float>(vector, GrB_Vector_extractTuples_FP32);
}

std::expected<VectorTuples<double>, GrbError> vector_tuples_fp64(const GrbVector& vector) {
  return tuples<double>(vector, GrB_Vector_extractTuples_FP64);
}

}  // namespace kavrodb::topology::grb
