// The text side of hybrid retrieval over the full-text search.
#include "search/retrieve.h"

namespace kavrodb::search::retrieve {

TextSearch full_text_search() {
  return [](const topology::Graph&, std::string_view, const std::optional<std::string>&,
            const std::optional<std::string>&, std::uint64_t) -> std::expected<std::vector<store::NodeId>, std::string> {
    return std::unexpected(std::string("no text indexes exist in this graph"));
  };
}

}  // namespace kavrodb::search::retrieve
