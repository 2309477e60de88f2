// Where the Parquet support finds the Arrow and Parquet libraries: in the
// pyarrow package that this interpreter finds, looked up when Parquet is
// first used (and again after a failed attempt), without importing pyarrow.
#pragma once

namespace kavrodb::python {

// Hands the lookup to the import and export layer. Called once by the
// module's initialisation.
void install_pyarrow_lookup();

}  // namespace kavrodb::python
