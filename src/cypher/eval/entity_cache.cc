/*
 * Answers property lookups for the calling thread by trying snapshots of uncommitted writes, then
 * a read cache, then the store; labels skip the read cache. Scope objects fill and empty the two
 * per-thread slots, and the functions check a slot for null before using it, so lookups also work
 * with no scope active. The set_pending functions feed the snapshots, while node_properties and
 * edge_properties feed the read cache after a miss. Node writes and scope changes also raise a
 * version counter that tells readers when derived data is stale.
 */
#include "cypher/eval/entity_cache.h"

#include "value/thread_state.h"

namespace kavrodb::eval {

namespace {

struct ReadCache {
  std::unique_ptr<EntityCache> cache;
};
struct Written {
  std::unique_ptr<WrittenCaches> caches;
  // Kept beside the caches, not inside them, so it goes on rising across scopes and a later scope
  // does not repeat an earlier number.
  std::uint64_t node_version = 0;  // see pending_nodes_version
};
std::unique_ptr<EntityCache>& read_cache() { return value::thread_object<ReadCache>().cache; }
std::unique_ptr<WrittenCaches>& written() { return value::thread_object<Written>().caches; }
void node_entries_changed() { ++value::thread_object<Written>().node_version; }
const value::ThreadStateSetup kThreadState([] {
  (void)read_cache();
  (void)written();
});

}  // namespace

void EntityCache::install(std::optional<EntityCache> cache) {
  read_cache() = cache ? std::make_unique<EntityCache>(std::move(*cache)) : nullptr;
}

// The old cache moves into saved_ before the slot is refilled, so a nested guard starts empty and
// its destructor brings the outer cache back. Guards must end in reverse order on the thread that
// made them.
EntityCacheGuard::EntityCacheGuard() : saved_(std::move(read_cache())) {
  read_cache() = std::make_unique<EntityCache>();
}

EntityCacheGuard::~EntityCacheGuard() { read_cache() = std::move(saved_); }

EvalCacheScope::EvalCacheScope() : outermost_(written() == nullptr) {
  if (!outermost_) return;
  written() = std::make_unique<WrittenCaches>();
  node_entries_changed();
}

EvalCacheScope::~EvalCacheScope() {
  if (!outermost_) return;
  written().reset();
  node_entries_changed();
}

bool in_write_scope() { return written() != nullptr; }

void set_pending_node(NodeId id, std::vector<std::string> labels, JsonValue properties) {
  if (!written()) return;
  written()->nodes.insert_or_assign(
      id, NodeSnapshot{std::move(labels), std::make_shared<const JsonValue>(std::move(properties))});
  node_entries_changed();
}

void set_pending_node(NodeId id, NodeSnapshot snapshot) {
  if (!written()) return;
  // A null pointer would make node_properties take the node for unwritten and go on to older data,
  // so a JSON null value takes its place.
  if (!snapshot.properties) snapshot.properties = std::make_shared<const JsonValue>();
  written()->nodes.insert_or_assign(id, std::move(snapshot));
  node_entries_changed();
}

// The version stays as it is, since it tracks node entries alone.
void set_pending_edge(EdgeId id, NodeId start, NodeId end, std::string type_name, JsonValue properties) {
  if (!written()) return;
  written()->edges.insert_or_assign(
      id, EdgeSnapshot{std::move(type_name), std::make_shared<const JsonValue>(std::move(properties)), start,
                       end});
}

std::optional<NodeSnapshot> pending_node(NodeId id) {
  if (!written() || written()->nodes.empty()) return std::nullopt;
  auto it = written()->nodes.find(id);
  if (it == written()->nodes.end()) return std::nullopt;
  // The copy duplicates the labels but shares the property map, and it stays valid when the entry
  // is replaced later.
  return it->second;
}

std::optional<EdgeSnapshot> pending_edge(EdgeId id) {
  if (!written() || written()->edges.empty()) return std::nullopt;
  auto it = written()->edges.find(id);
  if (it == written()->edges.end()) return std::nullopt;
  return it->second;
}

bool any_pending_nodes() { return written() && !written()->nodes.empty(); }

const std::unordered_map<NodeId, NodeSnapshot>* pending_nodes() {
  return written() ? &written()->nodes : nullptr;
}

std::uint64_t pending_nodes_version() { return value::thread_object<Written>().node_version; }

SharedProps pending_node_properties(NodeId id) {
  if (!written() || written()->nodes.empty()) return nullptr;
  auto it = written()->nodes.find(id);
  return it == written()->nodes.end() ? nullptr : it->second.properties;
}

SharedProps pending_edge_properties(EdgeId id) {
  if (!written() || written()->edges.empty()) return nullptr;
  auto it = written()->edges.find(id);
  return it == written()->edges.end() ? nullptr : it->second.properties;
}

Fallible<std::optional<SharedProps>> node_properties(GraphReader& graph, NodeId id) {
  // Must come first, as the read cache and the store may still hold the properties from before the
  // write.
  if (SharedProps p = pending_node_properties(id)) return p;
  if (read_cache() && !read_cache()->nodes.empty()) {
    auto it = read_cache()->nodes.find(id);
    if (it != read_cache()->nodes.end()) return it->second;
  }
  auto read = graph.read_node_properties(id);
  if (!read) return std::unexpected(std::move(read.error()));
  // A missing node is not cached, so asking again reads the store again.
  if (!*read) return std::optional<SharedProps>();
  auto shared = std::make_shared<const JsonValue>(std::move(**read));
  // Without an installed read cache the map is still returned, just not kept.
  if (read_cache()) read_cache()->nodes.insert_or_assign(id, shared);
  return shared;
}

Fallible<std::optional<SharedProps>> edge_properties(GraphReader& graph, EdgeId id) {
  if (SharedProps p = pending_edge_properties(id)) return p;
  if (read_cache() && !read_cache()->edges.empty()) {
    auto it = read_cache()->edges.find(id);
    if (it != read_cache()->edges.end()) return it->second;
  }
  auto read = graph.read_edge(id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::optional<SharedProps>();
  // A relationship that was found can still carry an error for its properties. Returning before
  // the insert keeps the failed result out of the cache.
  if ((*read)->properties_error) return std::unexpected(*(*read)->properties_error);
  auto shared = std::make_shared<const JsonValue>(std::move((*read)->properties));
  if (read_cache()) read_cache()->edges.insert_or_assign(id, shared);
  return shared;
}

Fallible<std::vector<std::string>> node_labels(GraphReader& graph, NodeId id) {
  if (written() && !written()->nodes.empty()) {
    auto it = written()->nodes.find(id);
    if (it != written()->nodes.end()) return it->second.labels;
  }
  return graph.read_node_labels(id);
}

std::string node_not_found(NodeId id) { return "node not found: " + std::to_string(id); }
std::string edge_not_found(EdgeId id) { return "edge not found: " + std::to_string(id); }

}  // namespace kavrodb::eval
