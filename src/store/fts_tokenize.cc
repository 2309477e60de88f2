#include "store/fts_upkeep.h"

namespace kavrodb::store::fts_mod {

// Placeholder until the text-search tokeniser lands: no text index can be
// created before it, so nothing calls this with an indexed property yet.
TermCounts tokenize(std::string_view, std::uint8_t) { return {}; }

}  // namespace kavrodb::store::fts_mod
