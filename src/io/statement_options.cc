/*
 * Evaluates one named option with the general Cypher evaluator. That evaluator wants a graph
 * reader and variable bindings, so it is given a reader that finds nothing and an empty set of
 * bindings; `params` is the only outside input.
 */
#include "io/statement_options.h"

#include <string>
#include <vector>

#include "cypher/eval/evaluator.h"
#include "cypher/eval/graph_reader.h"

namespace kavrodb::io::copy {

namespace {

// Options are evaluated with no variables bound, so no expression can reach
// an entity: this reader answers that none exists.
class NoEntities final : public eval::GraphReader {
 public:
  eval::Fallible<std::optional<value::JsonValue>> read_node_properties(eval::NodeId) override {
    return std::nullopt;
  }
  eval::Fallible<std::optional<eval::StoredEdge>> read_edge(eval::EdgeId) override { return std::nullopt; }
  // This return type has no "none", so an unknown node reads as one without labels.
  eval::Fallible<std::vector<std::string>> read_node_labels(eval::NodeId) override {
    return std::vector<std::string>{};
  }
  eval::Fallible<std::optional<std::string>> type_name(std::uint32_t) override { return std::nullopt; }
};

}  // namespace

std::optional<value::JsonValue> option_value(const std::optional<syntax::PropertyMap>& options,
                                             std::string_view name, const eval::Params& params) {
  if (!options) return std::nullopt;
  const syntax::Expr* e = options->find(name);
  if (e == nullptr) return std::nullopt;
  NoEntities reader;
  const eval::Bindings none;
  auto v = eval::eval_in_bindings(reader, none, *e, params);
  // A caller cannot tell a failed evaluation from an option that was left out.
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace kavrodb::io::copy
