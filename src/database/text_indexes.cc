// Full-text index and search calls; results as JSON texts.
#include <string>

#include "database/database.h"
#include "database/engine_error.h"
#include "search/text_index.h"
#include "search/text_search.h"
#include "store/fts_index.h"
#include "value/json_write.h"

namespace kavrodb::database {

namespace {

using store::GraphError;

// Failures of index management carry the text search's storage text.
template <class T>
std::expected<T, Error> as_index_result(std::expected<T, GraphError>&& r) {
  // A failed result is wrapped as a core text-search error, and the branch returns, so as_result
  // below is only given results that hold a value.
  if (!r) return std::unexpected(failure_of(search::text::TextError::core(std::move(r.error()))));
  return as_result(std::move(r));
}

}  // namespace

std::expected<void, Error> Database::create_text_index(std::string_view label, std::string_view property,
                                                       std::optional<std::string_view> language) const {
  // With no language given, the default-constructed Language goes to the index call unchanged.
  search::fts_mod::Language chosen;
  if (language) {
    auto parsed = search::fts_mod::Language::parse(*language);
    // An unknown language name ends the call here as an argument error, before the graph is
    // touched.
    if (!parsed) return std::unexpected(Error::argument(parsed.error().text()));
    chosen = *parsed;
  }
  return as_index_result(search::fts_mod::create_text_index(graph_, label, property, chosen));
}

std::expected<void, Error> Database::drop_text_index(std::string_view label,
                                                     std::string_view property) const {
  return as_index_result(search::fts_mod::drop_text_index(graph_, label, property));
}

std::expected<bool, Error> Database::has_text_index(std::string_view label, std::string_view property) const {
  // Asks the store layer directly, unlike create and drop, which pass the whole graph handle to
  // the search module.
  return as_index_result(store::fts_mod::has_text_index(*graph_.store, label, property));
}

std::expected<std::string, Error> Database::list_text_indexes_json() const {
  auto listed = as_index_result(store::fts_mod::list_text_indexes(*graph_.store));
  // The error was already converted by as_index_result, so it is moved out as it stands.
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::string json = "[";
  for (const store::IndexListing& e : *listed) {
    // The text starts as the single character [, so a size above 1 means an entry was already
    // written. The first entry gets no comma, and an empty list gives [].
    if (json.size() > 1) json += ',';
    json += "{\"label\":";
    value::append_json_string(e.name, json);
    json += ",\"language\":";
    // The listing holds the language as a byte tag, which is turned back into its name for the
    // output.
    value::append_json_string(search::fts_mod::Language::from_byte(e.tag).name(), json);
    json += ",\"property\":";
    value::append_json_string(e.property, json);
    json += '}';
  }
  json += ']';
  return json;
}

std::expected<std::string, Error> Database::text_search_json(std::string_view query,
                                                             const TextQuery& options) const {
  search::text::TextSearchOptions search_options;
  search_options.label = options.label;
  search_options.property = options.property;
  search_options.limit = options.limit;
  auto hits = search::text::search(*graph_.store, query, search_options);
  // Every search failure goes through failure_of; none is turned into an argument error here, as
  // vector searches do for a refused vector.
  if (!hits) return std::unexpected(failure_of(hits.error()));
  std::string json = "[";
  for (const search::text::TextHit& hit : *hits) {
    if (json.size() > 1) json += ',';
    // Keys are written in alphabetical order, as in
    // {"label":"Doc","node":7,"property":"body","score":1.5}. Label and property go through the
    // JSON string writer because they may need escaping, while the node id is appended as a bare
    // number.
    json += "{\"label\":";
    value::append_json_string(hit.label, json);
    json += ",\"node\":" + std::to_string(hit.node) + ",\"property\":";
    value::append_json_string(hit.property, json);
    json += ",\"score\":";
    value::append_json_float(static_cast<double>(hit.score), json);
    json += '}';
  }
  json += ']';
  return json;
}

}  // namespace kavrodb::database
