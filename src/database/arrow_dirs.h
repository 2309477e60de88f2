// Where the Parquet support looks for pyarrow's libraries, for a host that
// knows (the Python module asks its interpreter).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kavrodb::database {

// The directories that may hold pyarrow's libraries, or why there are none.
// Called without any lock of the caller's, on whichever thread loads the
// Parquet support.
using ArrowLibraryDirs = std::expected<std::vector<std::string>, std::string> (*)();

// From now on the libraries are looked for only where `dirs` says, asked
// again at every load attempt (see io::copy::set_arrow_library_dirs).
void set_arrow_library_dirs(ArrowLibraryDirs dirs);

}  // namespace kavrodb::database
