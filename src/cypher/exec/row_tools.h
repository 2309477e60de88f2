// Small tools over rows that the operators share: binding, merging and keying
// rows, looking a name up over many rows, naming projection columns and the
// texts of store failures. None of them fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cypher/eval/value.h"
#include "cypher/plan/plan_items.h"
#include "store/graph_error.h"

namespace kavrodb::exec {

using eval::NodeId;
using eval::Row;

using IdSet = std::unordered_set<std::uint64_t>;

// The display text of a store failure ("storage: ...", "node 5 not found").
std::string storage_error_message(const store::GraphError& e);

// The output column of a projection item: the alias when present; else the
// variable, "v.k", the literal's Cypher text, "$name", or the expression
// written back as text.
std::string projection_column_name(const syntax::Expr& expr, const std::optional<std::string>& name);
std::vector<std::string> projection_column_names(std::span<const plan::ProjectItem> items);

IdSet id_set_from_vec(std::vector<std::uint64_t> ids);
IdSet id_set_from_slice(std::span<const std::uint64_t> ids);

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {

// Row::get and Row::slot_of of one name over many rows, most of one schema:
// the name is looked up once per schema met instead of once per row.
class CachedName {
 public:
  explicit CachedName(std::string_view name) : name_(name) {}
  // Exactly row.get(name).
  const eval::Value* get(const Row& row);
  // Exactly row.slot_of(name).
  std::optional<std::size_t> slot_of(const Row& row);

 private:
  std::string_view name_;
  const eval::RowSchema* schema_ = nullptr;
  std::optional<std::size_t> index_;
};

// True when the row binds one of `names` to relationship `edge`, or to a
// relationship list holding it.
bool binds_relationship(const Row& row, std::span<const std::string> names, std::uint64_t edge);

// The ids of the nodes the rows bind to `name`, ascending, each once.
std::vector<NodeId> distinct_bound_node_ids(std::span<const Row> rows, std::string_view name);

// Every value `source` binds written into `target`, the source winning.
void overlay(Row& target, const Row& source);

// Binds each name the row does not bind to JSON null (bound names, null
// included, are kept).
void bind_null_vars(Row& row, std::span<const std::string> names);

// The value_key texts of the join variables, none when one is not bound.
std::optional<std::vector<std::string>> join_key(const Row& row, std::span<const std::string> vars);

}  // namespace kavrodb::exec::read
