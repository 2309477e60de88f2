// Turning a backup file (a copy of an environment's data file, written by
// `LmdbEnv::copy_to_file`) into the data file of a new database directory.
#pragma once

#include <expected>
#include <string>

#include "store/graph_error.h"

namespace kavrodb::store {

// Creates `destination` with its missing parents and places a byte-for-byte
// copy of the regular file `snapshot` in it as "data.mdb". Refuses with
// InvalidArgument "<destination> already contains a database (data.mdb);
// restore into a new or empty directory rather than overwriting it" when
// anything is at that name, before or after the copy (an existing file is
// never replaced). The copy is written to a temporary file in `destination`,
// synced, then linked in as "data.mdb"; the temporary is removed in every
// case, so a failure leaves no partial "data.mdb" (stale temporaries of a
// killed restore into `destination` are removed first). A copy that fails
// `check_data_file` is refused with InvalidArgument "<snapshot> is not a
// database file" or "<snapshot> is truncated: <size> of <needed> bytes".
// Failures of the operating system are Io with its text; a snapshot that is
// not a regular file is Io "<snapshot> is not a regular file". Directories
// created stay on failure.
std::expected<void, GraphError> restore_snapshot(const std::string& snapshot, const std::string& destination);

}  // namespace kavrodb::store
