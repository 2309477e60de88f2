// The text side of hybrid retrieval over the full-text search.
#include "search/retrieve.h"
#include "search/text_search.h"

namespace kavrodb::search::retrieve {

// The returned function captures nothing, so it can be kept and used with any graph. Scorer and
// term mode stay at their defaults. Hits keep their order when reduced to ids, since the hybrid
// fusion takes ranks from their positions.
TextSearch full_text_search() {
  return [](const graph::Graph& graph, std::string_view text, const std::optional<std::string>& label,
            const std::optional<std::string>& property,
            std::uint64_t limit) -> std::expected<std::vector<store::NodeId>, std::string> {
    text::TextSearchOptions options;
    options.label = label;
    options.property = property;
    options.limit = limit;
    auto hits = text::search(*graph.store, text, options);
    if (!hits) return std::unexpected(hits.error().text());
    std::vector<store::NodeId> nodes;
    nodes.reserve(hits->size());
    for (const auto& hit : *hits) nodes.push_back(hit.node);
    return nodes;
  };
}

}  // namespace kavrodb::search::retrieve
