// Per-thread caches between expressions and the store.
//
//  - The read cache (`EntityCache`) keeps the decoded property maps a
//    read-only query touched, so each entity is read and decoded at most once
//    per query. Installed by `EntityCacheGuard` for the length of the query.
//  - The written-entity caches hold a snapshot of every node and relationship
//    the running write statement created or changed, so its expressions see
//    its own uncommitted writes. Installed by `EvalCacheScope`.
// Lookups consult the written caches, then the read cache, then the store.
// Both belong to the thread that installed them; property maps are shared
// by reference and must not leave that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/value.h"

namespace kavrodb::eval {

using SharedProps = std::shared_ptr<const JsonValue>;

struct NodeSnapshot {
  std::vector<std::string> labels;
  SharedProps properties;
};

struct EdgeSnapshot {
  std::string type_name;
  SharedProps properties;
  NodeId start = 0;
  NodeId end = 0;
};

struct EntityCache {
  std::unordered_map<NodeId, SharedProps> nodes;
  std::unordered_map<EdgeId, SharedProps> edges;

  // Puts `cache` into the calling thread's slot (nullopt empties it); the
  // slot's previous content is released.
  static void install(std::optional<EntityCache> cache);
};

// Installs a fresh, empty read cache on construction and puts the slot's
// previous content back on destruction.
class EntityCacheGuard {
 public:
  EntityCacheGuard();
  ~EntityCacheGuard();
  EntityCacheGuard(const EntityCacheGuard&) = delete;
  EntityCacheGuard& operator=(const EntityCacheGuard&) = delete;

 private:
  std::unique_ptr<EntityCache> saved_;
};

struct WrittenCaches {
  std::unordered_map<NodeId, NodeSnapshot> nodes;
  std::unordered_map<EdgeId, EdgeSnapshot> edges;
};

// Installs fresh, empty written-entity caches on construction and removes
// them on destruction. A scope entered while the thread has caches installed
// belongs to a part of the running write statement (a side of a UNION, a
// query in a FOREACH body), in the same transaction: it keeps those caches,
// so every part sees what the parts before it wrote, and leaves them to the
// outermost scope.
class EvalCacheScope {
 public:
  EvalCacheScope();
  ~EvalCacheScope();
  EvalCacheScope(const EvalCacheScope&) = delete;
  EvalCacheScope& operator=(const EvalCacheScope&) = delete;

 private:
  bool outermost_;
};

// Whether written-entity caches are installed: the thread runs a write
// statement, whose expressions see writes that only those caches hold.
bool in_write_scope();

// Record what the running statement wrote; no effect without an installed
// EvalCacheScope. A later snapshot of the same id replaces the older one.
void set_pending_node(NodeId id, std::vector<std::string> labels, JsonValue properties);
// The same with a whole entry (its property map shared, null read as null).
void set_pending_node(NodeId id, NodeSnapshot snapshot);
void set_pending_edge(EdgeId id, NodeId start, NodeId end, std::string type_name, JsonValue properties);

std::optional<NodeSnapshot> pending_node(NodeId id);
std::optional<EdgeSnapshot> pending_edge(EdgeId id);
SharedProps pending_node_properties(NodeId id);  // null when not written
// Whether the running statement has written any node.
bool any_pending_nodes();
// Every node the running statement wrote, by id; null without an installed
// scope. Valid until the next write of a node entry or the scope's end.
const std::unordered_map<NodeId, NodeSnapshot>* pending_nodes();
// Changes whenever a node entry is written or a scope installs or removes
// the caches: what a reader derived from pending_nodes() still holds while
// this number stays the same.
std::uint64_t pending_nodes_version();
SharedProps pending_edge_properties(EdgeId id);

// The entity's property Map (never null on success), nullopt when the entity
// does not exist, or the store's / decoder's error text. Fills the read cache
// when one is installed.
Fallible<std::optional<SharedProps>> node_properties(GraphReader& graph, NodeId id);
Fallible<std::optional<SharedProps>> edge_properties(GraphReader& graph, EdgeId id);
// Label names in stored order (empty for a missing node); never cached.
Fallible<std::vector<std::string>> node_labels(GraphReader& graph, NodeId id);

std::string node_not_found(NodeId id);
std::string edge_not_found(EdgeId id);

}  // namespace kavrodb::eval
