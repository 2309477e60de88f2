#include "cypher/eval/entity_cache.h"

namespace kavrodb::eval {

namespace {

thread_local std::unique_ptr<EntityCache> t_read_cache;
thread_local std::unique_ptr<WrittenCaches> t_written;

}  // namespace

void EntityCache::install(std::optional<EntityCache> cache) {
  t_read_cache = cache ? std::make_unique<EntityCache>(std::move(*cache)) : nullptr;
}

EntityCacheGuard::EntityCacheGuard() : saved_(std::move(t_read_cache)) {
  t_read_cache = std::make_unique<EntityCache>();
}

EntityCacheGuard::~EntityCacheGuard() { t_read_cache = std::move(saved_); }

EvalCacheScope::EvalCacheScope() : outermost_(t_written == nullptr) {
  if (outermost_) t_written = std::make_unique<WrittenCaches>();
}

EvalCacheScope::~EvalCacheScope() {
  if (outermost_) t_written.reset();
}

bool in_write_scope() { return t_written != nullptr; }

void set_pending_node(NodeId id, std::vector<std::string> labels, JsonValue properties) {
  if (!t_written) return;
  t_written->nodes.insert_or_assign(
      id, NodeSnapshot{std::move(labels), std::make_shared<const JsonValue>(std::move(properties))});
}

void set_pending_node(NodeId id, NodeSnapshot snapshot) {
  if (!t_written) return;
  if (!snapshot.properties) snapshot.properties = std::make_shared<const JsonValue>();
  t_written->nodes.insert_or_assign(id, std::move(snapshot));
}

void set_pending_edge(EdgeId id, NodeId start, NodeId end, std::string type_name, JsonValue properties) {
  if (!t_written) return;
  t_written->edges.insert_or_assign(
      id, EdgeSnapshot{std::move(type_name), std::make_shared<const JsonValue>(std::move(properties)), start, end});
}

void forget_pending_node(NodeId id) {
  if (t_written) t_written->nodes.erase(id);
}

void forget_pending_edge(EdgeId id) {
  if (t_written) t_written->edges.erase(id);
}

std::optional<NodeSnapshot> pending_node(NodeId id) {
  if (!t_written || t_written->nodes.empty()) return std::nullopt;
  auto it = t_written->nodes.find(id);
  if (it == t_written->nodes.end()) return std::nullopt;
  return it->second;
}

std::optional<EdgeSnapshot> pending_edge(EdgeId id) {
  if (!t_written || t_written->edges.empty()) return std::nullopt;
  auto it = t_written->edges.find(id);
  if (it == t_written->edges.end()) return std::nullopt;
  return it->second;
}

bool any_pending_nodes() { return t_written && !t_written->nodes.empty(); }

SharedProps pending_node_properties(NodeId id) {
  if (!t_written || t_written->nodes.empty()) return nullptr;
  auto it = t_written->nodes.find(id);
  return it == t_written->nodes.end() ? nullptr : it->second.properties;
}

SharedProps pending_edge_properties(EdgeId id) {
  if (!t_written || t_written->edges.empty()) return nullptr;
  auto it = t_written->edges.find(id);
  return it == t_written->edges.end() ? nullptr : it->second.properties;
}

Fallible<std::optional<SharedProps>> node_properties(GraphReader& graph, NodeId id) {
  if (SharedProps p = pending_node_properties(id)) return p;
  if (t_read_cache && !t_read_cache->nodes.empty()) {
    auto it = t_read_cache->nodes.find(id);
    if (it != t_read_cache->nodes.end()) return it->second;
  }
  auto read = graph.read_node_properties(id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::optional<SharedProps>();
  auto shared = std::make_shared<const JsonValue>(std::move(**read));
  if (t_read_cache) t_read_cache->nodes.insert_or_assign(id, shared);
  return shared;
}

Fallible<std::optional<SharedProps>> edge_properties(GraphReader& graph, EdgeId id) {
  if (SharedProps p = pending_edge_properties(id)) return p;
  if (t_read_cache && !t_read_cache->edges.empty()) {
    auto it = t_read_cache->edges.find(id);
    if (it != t_read_cache->edges.end()) return it->second;
  }
  auto read = graph.read_edge(id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::optional<SharedProps>();
  if ((*read)->properties_error) return std::unexpected(*(*read)->properties_error);
  auto shared = std::make_shared<const JsonValue>(std::move((*read)->properties));
  if (t_read_cache) t_read_cache->edges.insert_or_assign(id, shared);
  return shared;
}

Fallible<std::vector<std::string>> node_labels(GraphReader& graph, NodeId id) {
  if (t_written && !t_written->nodes.empty()) {
    auto it = t_written->nodes.find(id);
    if (it != t_written->nodes.end()) return it->second.labels;
  }
  return graph.read_node_labels(id);
}

std::string node_not_found(NodeId id) { return "node not found: " + std::to_string(id); }
std::string edge_not_found(EdgeId id) { return "edge not found: " + std::to_string(id); }

}  // namespace kavrodb::eval
