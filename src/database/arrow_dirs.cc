/*
 * Passes the host's directory callback on, unchanged, to the Parquet support.
 */
#include "database/arrow_dirs.h"

#include "io/parquet_plugin.h"

namespace kavrodb::database {

void set_arrow_library_dirs(ArrowLibraryDirs dirs) {
  io::copy::set_arrow_library_dirs(dirs);
}

}  // namespace kavrodb::database
