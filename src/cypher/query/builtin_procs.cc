/*
 * Runs a built-in procedure by name and turns its result into a Procedure or an error text.
 * call_builtin finds the entry in a constant table, checks the argument count, picks out the
 * configuration argument and calls the entry's body with the caller's transaction. The graph
 * bodies read their arguments first, so a bad one fails before any graph work, then run an
 * algorithm and shape what it returns as whole columns or as single rows. Errors travel up as
 * std::expected strings, with graph errors worded by graph_error. The only state shared between
 * calls is the table, which is not changed once built.
 */
#include "cypher/query/builtin_procs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>

#include "algo/centrality.h"
#include "algo/components.h"
#include "algo/counting.h"
#include "algo/degree_centrality.h"
#include "algo/label_propagation.h"
#include "algo/pagerank.h"
#include "algo/paths.h"
#include "cypher/query/retrieval_procs.h"
#include "topology/graphblas_wrappers.h"

namespace kavrodb::query::builtin_procs {

using store::GraphError;
using value::JsonValue;

namespace {

constexpr FieldKind kInteger = FieldKind::Integer;
constexpr FieldKind kFloat = FieldKind::Float;

std::string q(std::string_view s) { return "`" + std::string(s) + "`"; }

std::string failed(std::string_view procedure, std::string_view what) {
  return "ProcedureCallFailed: procedure " + q(procedure) + " " + std::string(what);
}

// Ids, ranks, indexes and counts all go out through here as unsigned numbers, the one kind
// node_id_argument accepts back.
JsonValue id_value(std::uint64_t v) { return JsonValue::from_u64(v); }

// A score as a float, null when it is not finite.
JsonValue score_value(double v) { return std::isfinite(v) ? JsonValue::from_double(v) : JsonValue::null(); }

// Fills in the name and the output fields only. The caller adds columns or rows, whose order must
// follow the order of `outputs`.
Procedure make(std::string_view name, std::vector<ProcedureField> outputs) {
  Procedure p;
  p.name = std::string(name);
  p.outputs = std::move(outputs);
  return p;
}

// One row per node, by ascending node id: the node ids and the values as
// two columns (a float value reads as null when not finite).
template <class T>
void rows_by_node(Procedure& p, algo::PerNode<T>&& per_node) {
  using syntax::CallColumn;
  // Both vectors are moved out of `per_node`, so it must not be read afterwards. The node ids go
  // first because the callers declare nodeId as their first output.
  p.columns.push_back(CallColumn::of(std::move(per_node.node_ids)));
  p.columns.push_back(CallColumn::of(std::move(per_node.values)));
}

using Body =
    std::function<Outcome(const graph::ReadTxn&, std::string_view, const std::vector<JsonValue>&, Config)>;

Outcome page_rank(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
                  Config config) {
  // The fallbacks apply field by field: a map with only `damping` still runs 20 iterations, and a
  // call without a map runs 20 with 0.85.
  auto iterations = config_uint(name, config, "iterations", 20);
  if (!iterations) return std::unexpected(iterations.error());
  auto damping = config_number(name, config, "damping", 0.85f);
  if (!damping) return std::unexpected(damping.error());
  auto scores = algo::pagerank(read, static_cast<std::uint32_t>(*iterations), *damping);
  if (!scores) return std::unexpected(graph_error(scores.error()));
  Procedure p = make(name, {{"nodeId", kInteger}, {"score", kFloat}});
  rows_by_node(p, std::move(*scores));
  return p;
}

Outcome centrality(const graph::ReadTxn& read, std::string_view name, bool betweenness) {
  // Two results are nested here. The outer one fails when the snapshot cannot be had, the inner
  // one when the algorithm itself fails, so both are checked before the double dereference below.
  auto scores = read.on_snapshot([&](const topology::CsrSnapshot& csr, std::size_t threads) {
    return betweenness ? algo::betweenness_centrality(csr, threads)
                       : algo::harmonic_centrality(csr, threads);
  });
  if (!scores) return std::unexpected(graph_error(scores.error()));
  if (!*scores) return std::unexpected(graph_error(scores->error()));
  Procedure p = make(name, {{"nodeId", kInteger}, {"score", kFloat}});
  rows_by_node(p, std::move(**scores));
  return p;
}

Outcome degree(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
               Config config) {
  auto direction = config_opt_string(name, config, "direction");
  if (!direction) return std::unexpected(direction.error());
  using algo::DegreeDirection;
  // Stays in force when the field is absent or null, so a call without configuration counts both
  // directions.
  DegreeDirection dir = DegreeDirection::Both;
  if (*direction) {
    std::string upper = **direction;
    // Only ASCII letters are raised, on a copy, so `in`, `In` and `IN` all choose the same
    // direction and any other word ends in the error below.
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "IN") dir = DegreeDirection::In;
    else if (upper == "OUT") dir = DegreeDirection::Out;
    else if (upper != "BOTH")
      return std::unexpected(failed(name, "direction must be `IN`, `OUT`, or `BOTH`"));
  }
  auto degrees = algo::degree_centrality(read, dir);
  if (!degrees) return std::unexpected(graph_error(degrees.error()));
  // The rows read the snapshot's node ids and the degrees kept with it.
  Procedure p = make(name, {{"nodeId", kInteger}, {"score", kFloat}});
  // The columns are spans, which own nothing, so `csr` is handed over with each of them instead of
  // copying the ids and degrees into new vectors.
  const auto& [csr, values] = *degrees;
  p.columns.push_back(
      std::make_shared<const syntax::CallColumn>(std::span<const std::uint64_t>(csr->node_ids), csr));
  p.columns.push_back(
      std::make_shared<const syntax::CallColumn>(std::span<const std::uint64_t>(*values), csr));
  return p;
}

Outcome label_propagation(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
                          Config config) {
  auto iterations = config_uint(name, config, "maxIterations", 20);
  if (!iterations) return std::unexpected(iterations.error());
  auto labels = algo::label_propagation(read, *iterations);
  if (!labels) return std::unexpected(graph_error(labels.error()));
  Procedure p = make(name, {{"nodeId", kInteger}, {"communityId", kInteger}});
  rows_by_node(p, std::move(*labels));
  return p;
}

Outcome communities(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
                    Config config) {
  auto iterations = config_uint(name, config, "maxIterations", 20);
  if (!iterations) return std::unexpected(iterations.error());
  // An absent cap lists every member. A cap of 0 is a real value and gives no rows at all, since
  // rank 1 already exceeds it.
  auto top = config_opt_uint(name, config, "topPerCommunity");
  if (!top) return std::unexpected(top.error());
  auto labels = algo::label_propagation(read, *iterations);
  if (!labels) return std::unexpected(graph_error(labels.error()));
  // Scores only serve to order members here, and they use the same 20 iterations and 0.85 damping
  // that page_rank falls back to. `maxIterations` governs the label propagation alone.
  auto scores = algo::pagerank(read, 20, 0.85f);
  if (!scores) return std::unexpected(graph_error(scores.error()));
  // An ordered map, so the communities come out by ascending community id whatever order the nodes
  // arrive in.
  std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, float>>> members;
  for (std::size_t i = 0; i < labels->size(); ++i) {
    const std::uint64_t node = labels->node_ids[i];
    const float* score = scores->find(node);
    // A node without a score is kept and counts as 0, so it is still listed in its community.
    members[labels->values[i]].emplace_back(node, score == nullptr ? 0.0f : *score);
  }
  Procedure p = make(name, {{"communityId", kInteger}, {"nodeId", kInteger}, {"rank", kInteger}});
  for (auto& [community, list] : members) {
    // The sort must come before the loop, because a rank is nothing more than a position in the
    // sorted list.
    std::sort(list.begin(), list.end(), member_before);
    // Ranks start at 1 while the list starts at 0. With scores 0.2, 0.5 and 0.3 and a cap of 2,
    // the 0.5 member gets rank 1, the 0.3 member rank 2, and the loop stops at rank 3.
    for (std::uint64_t rank = 1; rank <= list.size(); ++rank) {
      if (*top && rank > **top) break;
      p.rows.push_back({id_value(community), id_value(list[rank - 1].first), id_value(rank)});
    }
  }
  return p;
}

Outcome weak_components(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
                        Config) {
  auto map = algo::weakly_connected_components(read);
  if (!map) return std::unexpected(graph_error(map.error()));
  Procedure p = make(name, {{"nodeId", kInteger}, {"componentId", kInteger}});
  rows_by_node(p, std::move(*map));
  return p;
}

Outcome strong_components(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
                          Config) {
  // Only fetching the snapshot can report an error here; the algorithm returns its result
  // directly, so `map` needs no check.
  auto csr = read.snapshot();
  if (!csr) return std::unexpected(graph_error(csr.error()));
  auto map = algo::strongly_connected_components(**csr);
  Procedure p = make(name, {{"nodeId", kInteger}, {"componentId", kInteger}});
  rows_by_node(p, std::move(map));
  return p;
}

Outcome triangle_count(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>&,
                       Config config) {
  // Both lists are read before any counting starts, and `relTypes` is checked first, so its error
  // is the one reported when both are wrong.
  auto types = config_string_list(config, "relTypes");
  if (!types) return std::unexpected(types.error());
  auto labels = config_string_list(config, "labels");
  if (!labels) return std::unexpected(labels.error());
  algo::TriangleFilter filter;
  for (std::size_t i = 0; i < 3; ++i) {
    // The two lists are independent, slot by slot. A slot left empty does not touch the filter,
    // which then keeps the value it was constructed with.
    if ((*types)[i]) filter.rel_types[i] = *(*types)[i];
    if ((*labels)[i]) filter.labels[i] = *(*labels)[i];
  }
  auto count = algo::triangle_count(read, filter);
  if (!count) return std::unexpected(graph_error(count.error()));
  Procedure p = make("kavrodb.triangleCount", {{"count", kInteger}});
  p.rows.push_back({id_value(*count)});
  return p;
}

// Tests the kind the number is stored as, not just its value: a Signed or a Float number is
// refused, even a float that happens to be whole.
std::expected<std::uint64_t, std::string> node_id_argument(std::string_view name, const JsonValue& v) {
  if (!v.is_number()) return std::unexpected(failed(name, "node id must be an integer"));
  if (v.number_kind() != JsonValue::NumberKind::Unsigned) {
    return std::unexpected(failed(name, "node id must be a non-negative integer"));
  }
  return v.as_u64();
}

// Reads args[0] and args[1] without looking at the size. That holds because the table gives both
// path procedures exactly 2 arguments and call_builtin checks the count before calling the body.
Outcome path(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>& args,
             bool weighted) {
  auto source = node_id_argument(name, args[0]);
  if (!source) return std::unexpected(source.error());
  auto target = node_id_argument(name, args[1]);
  if (!target) return std::unexpected(target.error());
  if (!weighted) {
    auto found = algo::shortest_path(read, *source, *target);
    if (!found) return std::unexpected(graph_error(found.error()));
    Procedure p = make(name, {{"index", kInteger}, {"nodeId", kInteger}});
    // `found` wraps an optional: an error was returned above, and an empty optional means there is
    // no path. That is a normal result with no rows, not a failure.
    if (*found) {
      for (std::size_t i = 0; i < (*found)->size(); ++i)
        p.rows.push_back({id_value(i), id_value((**found)[i])});
    }
    return p;
  }
  auto found = algo::dijkstra(read, *source, *target);
  if (!found) return std::unexpected(graph_error(found.error()));
  Procedure p = make(name, {{"index", kInteger}, {"nodeId", kInteger}, {"totalWeight", kFloat}});
  if (*found) {
    // The total belongs to the path as a whole, so the same value is repeated in every row. A path
    // of three nodes gives indexes 0, 1 and 2, each with the full weight, or with null if it is
    // not finite.
    const auto& [nodes, total] = **found;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      p.rows.push_back({id_value(i), id_value(nodes[i]), score_value(total)});
    }
  }
  return p;
}

// The retrieval procedures search the indexes in transactions of their own.
template <class F>
Body on_graph(F body) {
  // Adapts a body that takes the graph to the signature the table stores. `body` is captured by
  // value because the returned function outlives this call.
  return [body](const graph::ReadTxn& r, std::string_view n, const std::vector<JsonValue>& a, Config c) {
    return body(r.graph(), n, a, c);
  };
}

// One callable procedure. Both argument bounds are inclusive, and a gap between them has a
// meaning: when max_args is larger, an argument in the last place is taken as the configuration.
// So 2 to 3 makes the third argument the configuration, while 2 to 2 leaves the procedure without
// one. A new entry with an optional last argument that is not a configuration would break this.
// `expected` is written by hand and has to agree with the bounds.
struct Entry {
  std::string_view name;
  std::size_t min_args;
  std::size_t max_args;
  std::string_view expected;  // the count as the message states it
  Body body;
};

const std::vector<Entry>& table() {
  // Built once, on the first call, and kept for the life of the program. Initialising a function's
  // static is thread-safe in C++, so concurrent first calls need no lock, and the returned
  // reference stays valid.
  static const std::vector<Entry> entries = [] {
    // `cent` and `paths` each bind a flag to a shared function, so two table entries can use one
    // implementation and still have the signature of Body.
    auto cent = [](bool betweenness) {
      return [betweenness](const graph::ReadTxn& r, std::string_view n, const std::vector<JsonValue>&,
                           Config) { return centrality(r, n, betweenness); };
    };
    auto paths = [](bool weighted) {
      return [weighted](const graph::ReadTxn& r, std::string_view n, const std::vector<JsonValue>& a,
                        Config) { return path(r, n, a, weighted); };
    };
    return std::vector<Entry>{
        {"kavrodb.pageRank", 0, 1, "0 or 1", page_rank},
        {"kavrodb.betweenness", 0, 0, "0", cent(true)},
        {"kavrodb.harmonic", 0, 0, "0", cent(false)},
        {"kavrodb.degree", 0, 1, "0 or 1", degree},
        {"kavrodb.labelPropagation", 0, 1, "0 or 1", label_propagation},
        {"kavrodb.communities", 0, 1, "0 or 1", communities},
        {"kavrodb.connectedComponents", 0, 0, "0", weak_components},
        {"kavrodb.wcc", 0, 0, "0", weak_components},
        {"kavrodb.stronglyConnectedComponents", 0, 0, "0", strong_components},
        {"kavrodb.scc", 0, 0, "0", strong_components},
        {"kavrodb.triangleCount", 0, 1, "0 or 1", triangle_count},
        {"kavrodb.shortestPath", 2, 2, "2", paths(false)},
        {"kavrodb.dijkstra", 2, 2, "2", paths(true)},
        {"kavrodb.retrieve.vector", 1, 2, "1 or 2", on_graph(retrieve_vector_procedure)},
        {"kavrodb.retrieve.hybrid", 2, 3, "2 or 3", on_graph(retrieve_hybrid_procedure)},
    };
  }();
  return entries;
}

}  // namespace

bool member_before(const std::pair<std::uint64_t, float>& a, const std::pair<std::uint64_t, float>& b) {
  const bool a_nan = std::isnan(a.second), b_nan = std::isnan(b.second);
  // When just one score is NaN, the other goes first. This has to be settled before the comparison
  // below: every `>` with a NaN is false, which would make a NaN look equal to all numbers and
  // break the ordering std::sort relies on.
  if (a_nan != b_nan) return b_nan;
  // Two NaN scores or two equal ones fall through to the node id, so members with different ids
  // never tie and the ranks are repeatable.
  if (!a_nan && a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}

std::string graph_error(const GraphError& error) { return "ProcedureCallFailed: " + error.text(); }

Outcome call_builtin(const graph::ReadTxn& read, std::string_view name, const std::vector<JsonValue>& args) {
  const auto& entries = table();
  const auto it =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
  // An unknown name is a success holding an empty optional, which lets the caller tell it apart
  // from a procedure that was found and failed.
  if (it == entries.end()) return std::optional<Procedure>{};
  // The bodies index into `args` relying on this check, so it has to stay ahead of the call.
  if (args.size() < it->min_args || args.size() > it->max_args) {
    return std::unexpected("SyntaxError(InvalidNumberOfArguments): procedure " + q(name) + " takes " +
                           std::string(it->expected) + " argument(s) but " + std::to_string(args.size()) +
                           " given");
  }
  // The configuration is the last argument a procedure may take.
  Config config = it->max_args > it->min_args && args.size() == it->max_args ? &args.back() : nullptr;
  // Turns running out of memory inside a body into an ordinary error text. Other exceptions are
  // not caught here and pass on to the caller.
  try {
    return it->body(read, name, args, config);
  } catch (const std::bad_alloc&) {
    return std::unexpected(graph_error(GraphError::storage("out of memory")));
  }
}

// Has three results: an error when the configuration is not a map, a null pointer when the field
// is to be treated as absent, and otherwise a pointer to the value. That pointer refers into the
// caller's configuration, so it must not outlive the arguments.
std::expected<const JsonValue*, std::string> config_field(std::string_view procedure, Config config,
                                                          std::string_view key) {
  if (config == nullptr || config->is_null()) return nullptr;
  if (!config->is_map()) return std::unexpected(failed(procedure, "configuration argument must be a map"));
  const JsonValue* v = config->as_map().find(key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

// The outer expected carries a wrong type, the inner optional an absent field. Callers must test
// the outer one first, as an absent field is not an error.
std::expected<std::optional<std::uint64_t>, std::string> config_opt_uint(std::string_view procedure,
                                                                         Config config,
                                                                         std::string_view key) {
  auto v = config_field(procedure, config, key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::uint64_t>{};
  // The kind is tested after is_number, and a negative or a float value is refused instead of
  // being converted.
  if (!(*v)->is_number() || (*v)->number_kind() != JsonValue::NumberKind::Unsigned) {
    return std::unexpected(
        failed(procedure, "configuration field " + q(key) + " must be a non-negative integer"));
  }
  return std::optional<std::uint64_t>{(*v)->as_u64()};
}

std::expected<std::uint64_t, std::string> config_uint(std::string_view procedure, Config config,
                                                      std::string_view key, std::uint64_t fallback) {
  auto v = config_opt_uint(procedure, config, key);
  if (!v) return std::unexpected(v.error());
  // The fallback replaces only an absent field. An explicit 0 is held by the optional and comes
  // back as 0.
  return v->value_or(fallback);
}

std::expected<float, std::string> config_number(std::string_view procedure, Config config,
                                                std::string_view key, float fallback) {
  auto v = config_field(procedure, config, key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return fallback;
  const JsonValue& n = **v;
  if (!n.is_number())
    return std::unexpected(failed(procedure, "configuration field " + q(key) + " must be a number"));
  // Unlike config_uint, this takes any kind of number, so `damping: 1` works as well as `damping:
  // 1.0`. Each kind has its own accessor, and all end in a float, so digits beyond float precision
  // are lost.
  switch (n.number_kind()) {
    case JsonValue::NumberKind::Unsigned:
      return static_cast<float>(static_cast<double>(n.as_u64()));
    case JsonValue::NumberKind::Signed:
      return static_cast<float>(static_cast<double>(n.as_i64()));
    case JsonValue::NumberKind::Float:
      return static_cast<float>(n.as_float());
  }
  // Reached only by a kind that none of the cases names.
  return fallback;
}

std::expected<std::optional<std::string>, std::string> config_opt_string(std::string_view procedure,
                                                                         Config config,
                                                                         std::string_view key) {
  auto v = config_field(procedure, config, key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::string>{};
  if (!(*v)->is_string()) {
    return std::unexpected(failed(procedure, "configuration field " + q(key) + " must be a string"));
  }
  // The text is returned as a string of its own, so the caller may keep or change it without
  // touching the configuration.
  return std::optional<std::string>{(*v)->as_string()};
}

std::expected<std::array<std::optional<std::string>, 3>, std::string> config_string_list(
    Config config, std::string_view key) {
  constexpr std::string_view procedure = "kavrodb.triangleCount";
  std::array<std::optional<std::string>, 3> slots;
  auto v = config_field(procedure, config, key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return slots;
  if (!(*v)->is_list()) return std::unexpected(failed(procedure, q(key) + " must be a list of strings"));
  const auto& list = (*v)->as_list();
  // Has to come before the loop, which writes slots[i] without a bounds check into an array of
  // exactly 3.
  if (list.size() > 3) return std::unexpected(failed(procedure, q(key) + " accepts at most 3 entries"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A null entry leaves its slot empty but still uses up the position: ["A", null, "B"] fills
    // slots 0 and 2. A shorter list leaves the slots at the end empty.
    if (list[i].is_null()) continue;
    if (!list[i].is_string())
      return std::unexpected(failed(procedure, q(key) + " entries must be strings or null"));
    slots[i] = list[i].as_string();
  }
  return slots;
}

}  // namespace kavrodb::query::builtin_procs
