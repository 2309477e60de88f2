// Reading a whole GraphBLAS vector back: its stored indices (ascending) with
// their values, in one extraction.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "topology/graphblas_wrappers.h"

namespace kavrodb::topology::grb {

template <class T>
struct VectorTuples {
  std::vector<GrB_Index> indices;
  std::vector<T> values;
};

std::expected<VectorTuples<float>, GrbError> vector_tuples_fp32(const GrbVector& vector);
std::expected<VectorTuples<double>, GrbError> vector_tuples_fp64(const GrbVector& vector);

}  // namespace kavrodb::topology::grb
