// The optimiser passes that choose how rows are reached: row estimates and
// the order of hash-join inputs, the direction an expansion chain is walked,
// the id, index and range seeks that replace filtered label scans, seeks per
// input row in place of joins on a property, and joins turned into
// expansions.
//
// Every pass takes the plan by value and returns a plan; a shape it does not
// recognise comes back unchanged, and every rewrite gives the rows of the plan
// it replaces (as a multiset; ORDER BY fixes the order where it matters).
// Statistics are read in the statement's read transaction, which may be null:
// each read then takes its default. No pass fails: a store error only changes
// a choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cypher/plan/optimize.h"
#include "cypher/plan/plan_op.h"
#include "value/json_value.h"

namespace kavrodb::graph {
class ReadTxn;
}

namespace kavrodb::plan::optimize {

// Variable -> the distinct labels the plan states for it, first met first.
using LabelMap = std::unordered_map<std::string, std::vector<std::string>>;

// Records the labels scans, seeks and HasLabel filters state for their
// variables, walking down from the root (both join sides, one-input
// operators; not into the fused leaves).
void collect_variable_labels(const PlanOp& plan, LabelMap& labels);
void record_label(LabelMap& labels, const std::string& variable, const std::string& label);
// Records the label a scan, seek or label filter states for its variable;
// other operators record nothing.
void record_stated_label(const PlanOp& op, LabelMap& labels);

// Whether every row of `plan` binds `variable` to a node (or, with
// `relationships`, to a node or a single relationship): the operator that
// binds it is a scan, a seek or an expansion, and nothing above rebinds it or
// may leave it null.
bool binds_entity(const PlanOp& plan, const std::string& variable, bool relationships);

// ---- Statistics (none when a read fails or the name is unknown) ----

// The node id counter: every node ever created, deleted ones included.
std::optional<std::uint64_t> node_count(const graph::ReadTxn& read);
// Relationships of `type` per node of `label`, counted at their source (or
// target when `is_incoming`), from the pattern statistics.
std::optional<double> average_degree(const graph::ReadTxn& read, std::string_view label,
                                     std::string_view type, bool is_incoming);
// Relationships of `type` per node of `from` whose other end carries `to`.
std::optional<double> neighbour_label_ratio(const graph::ReadTxn& read, std::string_view from,
                                            std::string_view type, std::string_view to, bool is_incoming);
// Whether the property index holds entries for (label, property); a store
// error counts as no.
bool index_has_entries(const graph::ReadTxn* read, std::string_view label, std::string_view property);
// The histogram estimate for a comparison of a property with a literal.
std::optional<double> filter_selectivity(const graph::ReadTxn& read, const FilterExpr& predicate);
// (property name, literal value, property on the left) of a comparison of a
// property with a literal, the property looked for on the left first.
std::optional<std::tuple<std::string, value::JsonValue, bool>> property_literal_pair(const Expr& left,
                                                                                    const Expr& right);
value::JsonValue literal_to_json(const syntax::Literal& literal);

// ---- Row estimates and join order ----

// The label the scan that binds `variable` below `plan` carries, else the
// first one `labels` records for it.
std::optional<std::string> variable_label(const PlanOp& plan, std::string_view variable,
                                          const LabelMap& labels);
std::optional<std::string> scan_label_of(const PlanOp& plan, std::string_view variable);
// Rows `plan` is expected to give (at least 1; saturating).
std::uint64_t estimate_rows(const PlanOp& plan, const graph::ReadTxn* read, const LabelMap& labels);
// Puts the input with the larger estimate on the left of every hash join
// (equal estimates keep the order). A join whose inputs hold a write part, or
// whose right input is an optional match (an outer join), keeps its order.
PlanOp order_hash_join_inputs(PlanOp plan, const graph::ReadTxn* read, const LabelMap& labels);

// ---- Expansion direction ----

// Turns a chain of single-hop expansions from a labelled scan around so that
// it starts at its far end, when only that end has an indexed equality or,
// failing that distinction, when its label has fewer nodes. The far end's
// label comes from a HasLabel conjunct standing at the chain (same Limit and
// scope depth), which the reversal removes; the old start's label is appended
// as a conjunct at that depth.
PlanOp choose_expand_direction(PlanOp plan, std::vector<Conjunct>& conjuncts, const graph::ReadTxn* read,
                               std::uint64_t limit_depth);
bool has_indexed_equality(std::string_view variable, std::string_view label,
                          const std::vector<Conjunct>& conjuncts, const graph::ReadTxn* read);

// ---- Seeks ----

// A Filter directly over a LabelScan becomes NodeByIdSeek (id(v) = value),
// NodeIndexScan (v.p = value, with index entries for the label and p) or
// NodeRangeScan (v.p compared by <, >, <=, >=); a second bound on the same
// property in the Filter just above a range scan completes it. Without a
// read transaction only id seeks are formed.
PlanOp select_index_scans(PlanOp plan, const graph::ReadTxn* read);
// The id value of id(variable) = value (either side), or none.
std::optional<Expr> match_id_equality(const Expr& left, const Expr& right, std::string_view variable);
// (property, value) of variable.p compared with a parameter, a scalar literal
// or arithmetic of those.
std::optional<std::pair<std::string, Expr>> match_property_comparison(const Expr& left, const Expr& right,
                                                                      std::string_view variable);
// (value, property on the left) of variable.property compared with a value.
std::optional<std::pair<Expr, bool>> match_range_bound(std::string_view variable, std::string_view property,
                                                       const Expr& left, const Expr& right);

// A Filter of v.p = key (or id(v) = key) directly over a HashJoin (neither
// input an optional match) one of whose inputs is a bare LabelScan of v
// becomes a CorrelatedIndexSeek of v over the other input, when `key` reads
// only that input's names (and, for a property, v's scan has a label and the
// index holds entries for it and p).
//
// `per_outer_row` (the plan runs once per row of an outer plan, the inner
// plan of an Apply): the join would scan v's label once per outer row, so the
// seek is taken whatever the index holds, also when the equality is a Filter
// further up a chain of Filters over the join and when v's scan stands under
// Filters of its own (they go above the seek, in their order).
PlanOp correlated_index_seeks(PlanOp plan, const graph::ReadTxn* read, bool per_outer_row);

// A hash join one of whose inputs is a chain of single-hop expansions and
// filters over a label scan of the one variable both inputs share is replaced
// by that chain rebuilt over the other input (the scan's label kept as a
// HasLabel filter). A chain without expansion and label is rebuilt only when
// the other input surely binds the variable to a node.
PlanOp hash_join_to_expand(PlanOp plan);
}  // namespace kavrodb::plan::optimize
