// The three scripts an export writes beside its data files: "schema.cypher"
// (property indexes, unique and required constraints), "index.cypher"
// (full-text indexes) and "copy.cypher" (the COPY lines that load the data
// files). One statement per line, each ended by ";" and a line feed.
//
// Names go into the lines as identifiers: a name made of ASCII letters,
// digits and "_" that does not begin with a digit is written as it is, any
// other between backticks. IMPORT DATABASE splits a script at every ";" and
// the lexer has no escape for a backtick inside backticks, so a name holding
// either cannot be written safely: the export then fails rather than write a
// script that would run something else.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "io/file_format.h"
#include "store/graph_store.h"
#include "store/lmdb_env.h"

namespace kavrodb::io::copy {

// The name as an identifier of a script line (see above). Failure: "cannot
// export name '" + name + "': ';' and '`' cannot be written into " + file.
std::expected<std::string, std::string> script_name(std::string_view name, std::string_view file);

// Writes the three scripts into `directory` (which exists), reading the
// index listings in `txn`. Each file is created (an OutputFile) just before
// it is filled. Failures: "failed to create schema file: ", "failed to
// create index file: ", "failed to create copy file: " + OutputFile's text;
// the text of a failed write; a listing's store error text; script_name's
// refusal. The scripts completed before a failure stay.
std::expected<void, std::string> write_export_scripts(const store::GraphStore& store,
                                                      const store::LmdbTxn& txn, const std::string& directory,
                                                      FileFormat format);

}  // namespace kavrodb::io::copy
