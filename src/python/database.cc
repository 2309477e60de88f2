// The class object, its constructor and deallocator, and the method table.
#include "python/database.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "python/args.h"
#include "python/errors.h"
#include "python/method.h"
#include "python/methods.h"
#include "python/py_ref.h"

namespace kavrodb::python {

namespace {

// Largest map size in GiB whose byte count fits in 64 bits.
constexpr std::uint64_t kMaxMapSizeGb = (std::uint64_t{1} << 34) - 1;

// The map size in GiB: an unsigned 64-bit number whose byte count fits in 64
// bits (OverflowError otherwise).
struct MapSizeGb {
  // Index of the parameter in the method's signature; database_new uses 1, its `map_size_gb`.
  std::size_t at;
  std::optional<std::uint64_t> operator()(PyObject* arg, const char* name) const {
    auto gb = convert_u64(arg, name);
    // A GiB is 2^30 bytes, so the limit 2^34 - 1 gives 2^64 - 2^30 bytes, which still fits, while
    // 2^34 would give 2^64 and wrap to zero. Zero itself passes this check. A failed convert_u64
    // already carries the parameter note, so the note is added below only for the error raised
    // here.
    if (gb && *gb > kMaxMapSizeGb) {
      PyErr_SetString(PyExc_OverflowError,
                      "map_size_gb is too large: the map size in bytes must fit in 64 bits");
      add_processing_note(name);
      return std::nullopt;
    }
    return gb;
  }
};

// database_new moves the handle into memory that Python has already allocated. If that move could
// throw, an object with no constructed `db` would be left behind, and database_dealloc reads `db`
// without checking it.
static_assert(std::is_nothrow_move_constructible_v<database::Database>);

// Opens the database in __new__ rather than in __init__, so a Python object exists only once its
// database is open and methods never meet a half-made one. The order is open, allocate, then move
// the handle in: a failed open has no object to undo, and a failed allocation has only the handle
// to release.
PyObject* database_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Signature<2> kSig{"KavroDB.__new__()", {"path", "map_size_gb"}, 1};
  return with_args(
      kSig, TupleCall{args, kwargs},
      [&](const std::string& path, std::optional<std::uint64_t> map_size_gb) -> PyObject* {
        // Other threads may run Python code during the open, so the lambda uses only C++ values:
        // `path` is a std::string and the size a plain number. A size that was not given becomes
        // 1.
        auto opened = without_gil([&] { return database::Database::open(path, map_size_gb.value_or(1)); });
        if (!opened) return raise_error(opened.error());
        // Allocates with the type's own tp_alloc, the counterpart of the tp_free that
        // database_dealloc calls. For a heap type such as this one it also takes a reference to
        // the type, which the deallocator gives back.
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        // The allocator has already set the exception, so returning null is enough once the handle
        // is released.
        if (self == nullptr) {
          // Closing the store may wait for a background rebuild.
          without_gil([&] { database::Database released = std::move(*opened); });
          return nullptr;
        }
        // tp_alloc hands out zeroed memory and runs no C++ constructor, so the optional has to be
        // constructed in place before anything reads or assigns it.
        new (&reinterpret_cast<DatabaseObject*>(self)->db)
            std::optional<database::Database>(std::move(*opened));
        return self;
      },
      Path{0}, Maybe{MapSizeGb{1}});
}

// Runs when the last reference goes away. In the process that opened the database the handle is
// released and the optional destroyed; in a forked child both steps are skipped, and only the
// Python object's memory is freed.
void database_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<DatabaseObject*>(self);
  // A child forked from the process that opened the database leaves its copy
  // as it is, unreleased (see Database::opened_here).
  if (obj->db->opened_here()) {
    // Releasing the handle may wait for a background rebuild between passes.
    without_gil([&] { obj->db.reset(); });
    // The optional is already empty here. Python frees the memory without running C++ destructors,
    // so its lifetime is ended by hand.
    std::destroy_at(&obj->db);
  }
  // The type is read before the object is freed, as `self` must not be touched afterwards. The
  // reference to the type is dropped last, because tp_free still belongs to it and this may be the
  // final reference.
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// Casts a fast-call method to the pointer type that the method table stores. The template
// parameter accepts only the FastMethod signature, so a function of another shape fails to compile
// instead of being called with the wrong arguments. The step through void (*)() keeps compilers
// from warning about a mismatched function cast.
template <FastMethod F>
constexpr PyCFunction fast() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// Must accompany every entry made with fast(): the interpreter chooses the arguments it passes by
// these flags, not by the function's real type, and with them it passes self, the argument vector,
// the positional count and the keyword names.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// Python keeps pointers into this table, so it must last as long as the type; the null entry ends
// it. The text of each entry up to "--" and the blank line becomes __text_signature__, and the
// rest becomes __doc__. Defaults written there, such as `limit=10`, only inform the reader and
// help(): the values in force come from the method's own code, so a change has to be made in both
// places. `restore` is static and therefore has no $self.
PyMethodDef methods[] = {
    {"add_node", fast<add_node>(), kFast,
     "add_node($self, labels, props)\n--\n\n"
     "Insert a node with one or more labels and JSON-encoded `props`. Returns the\n"
     "new node ID. `labels` accepts either a single label string or a list of\n"
     "label strings (multi-label node)."},
    {"add_nodes", fast<add_nodes>(), kFast,
     "add_nodes($self, items)\n--\n\n"
     "Insert many nodes in one write transaction, returning the new ids in\n"
     "order. `items` is an iterable of `(labels, props)` pairs, where `labels`\n"
     "is a label string or a list of label strings and `props` is a JSON string.\n\n"
     "An auto-commit insert costs one durable commit per node, so a Python loop\n"
     "over `add_node` is bound by commit latency rather than by the work. This\n"
     "writes the whole batch under one transaction, and is all-or-nothing: any\n"
     "failure rolls back every node in the batch."},
    {"get_node", fast<get_node>(), kFast,
     "get_node($self, id)\n--\n\n"
     "Return the JSON-encoded properties of node `id`, or `None` if the node does not exist."},
    {"update_node", fast<update_node>(), kFast,
     "update_node($self, id, props)\n--\n\n"
     "Replace the properties of node `id` with JSON-encoded `props`."},
    {"delete_node", fast<delete_node>(), kFast,
     "delete_node($self, id)\n--\n\n"
     "Delete node `id` and all of its incident edges."},
    {"node_labels", fast<node_labels>(), kFast,
     "node_labels($self, id)\n--\n\n"
     "Return the labels of node `id` in insertion order.\n\n"
     "An unlabeled node and a node that does not exist both read as an empty list,\n"
     "which is what the underlying accessor reports; use `get_node` to tell them\n"
     "apart. Without this, `add_label` and `remove_label` had no read counterpart,\n"
     "so a node's labels could be written but never enumerated."},
    {"add_label", fast<add_label>(), kFast,
     "add_label($self, id, label)\n--\n\n"
     "Add a label to node `id`. No-op if it already has it."},
    {"remove_label", fast<remove_label>(), kFast,
     "remove_label($self, id, label)\n--\n\n"
     "Remove a label from node `id`. No-op if missing."},
    {"add_edge", fast<add_edge>(), kFast,
     "add_edge($self, src, dst, etype, props)\n--\n\n"
     "Insert a directed edge from `src` to `dst` with edge type `etype` and JSON-encoded `props`.\n"
     "Returns the new edge ID."},
    {"add_edges", fast<add_edges>(), kFast,
     "add_edges($self, items)\n--\n\n"
     "Insert many edges in one write transaction, returning the new ids in\n"
     "order. `items` is an iterable of `(src, dst, type, props)` tuples, where\n"
     "`props` is a JSON string.\n\n"
     "An auto-commit insert costs one durable commit per edge, so a Python loop\n"
     "over `add_edge` is bound by commit latency rather than by the work. This\n"
     "writes the whole batch under one transaction, and is all-or-nothing: any\n"
     "failure rolls back every edge in the batch."},
    {"get_edge", fast<get_edge>(), kFast,
     "get_edge($self, id)\n--\n\n"
     "Return edge `id` as a JSON string `{\"src\", \"dst\", \"type\", \"props\"}`, or\n"
     "`None` if the edge does not exist."},
    {"update_edge", fast<update_edge>(), kFast,
     "update_edge($self, id, props)\n--\n\n"
     "Replace the properties of edge `id` with JSON-encoded `props`."},
    {"delete_edge", fast<delete_edge>(), kFast,
     "delete_edge($self, id)\n--\n\n"
     "Delete edge `id`."},
    {"query", fast<query>(), kFast,
     "query($self, cypher, params=None)\n--\n\n"
     "Execute a Cypher query with optional JSON-encoded parameter bindings and return the result as a JSON "
     "string.\n\n"
     "The returned object has the shape\n"
     "`{\"columns\": [...], \"records\": [{\"values\": [...]}], \"statement_count\": n}`."},
    {"explain", fast<explain>(), kFast,
     "explain($self, cypher)\n--\n\n"
     "Compile `cypher`, optimize the physical plan, and return it as a human-readable tree."},
    {"upsert_vector", fast<upsert_vector>(), kFast,
     "upsert_vector($self, id, vector)\n--\n\n"
     "Index or update the float32 embedding for node `id`."},
    {"vector_search", fast<vector_search>(), kFast,
     "vector_search($self, vector, k, label=None, properties=None, rescore_factor=None)\n--\n\n"
     "Return the `k` nearest neighbors to `vector` as a JSON array of\n"
     "`{\"node\": u64, \"distance\": f32}`.\n\n"
     "`label` restricts results to nodes carrying that label. `properties` is a\n"
     "JSON object string of key-value filters; only nodes matching every filter\n"
     "are returned. Both filters are applied during index traversal."},
    {"configure_vector_index", fast<configure_vector_index>(), kFast,
     "configure_vector_index($self, metric, quantization=\"float32\", reindex=False)\n--\n\n"
     "Configure or rebuild the vector index metric and quantization.\n\n"
     "`metric` is one of 'cosine', 'l2', or 'dot' (alias 'ip'); `quantization`\n"
     "is one of 'float32', 'float16', or 'int8'. Set `reindex=True` to rebuild\n"
     "from existing stored vectors under the new configuration."},
    {"text_search", fast<text_search>(), kFast,
     "text_search($self, query, label=None, property=None, limit=10)\n--\n\n"
     "Full-text search over indexed node properties.\n\n"
     "`label` and `property` narrow the search to a specific index. `limit` caps the result count.\n"
     "Returns a JSON array of `{\"node\": u64, \"score\": f32}`."},
    {"create_text_index", fast<create_text_index>(), kFast,
     "create_text_index($self, label, property, language=None)\n--\n\n"
     "Create a full-text index on `property` for nodes with `label`.\n\n"
     "`language` selects the stemming language (one of 'english', 'spanish',\n"
     "'french', 'german', 'italian', or 'portuguese'); it defaults to English."},
    {"drop_text_index", fast<drop_text_index>(), kFast,
     "drop_text_index($self, label, property)\n--\n\n"
     "Drop the full-text index on `property` for nodes with `label`."},
    {"list_text_indexes", reinterpret_cast<PyCFunction>(list_text_indexes), METH_NOARGS,
     "list_text_indexes($self)\n--\n\n"
     "List all active full-text indexes as a JSON array of\n"
     "`{\"label\", \"property\", \"language\"}`."},
    {"retrieve_hybrid", fast<retrieve_hybrid>(), kFast,
     "retrieve_hybrid($self, vector=None, text_query=None, vector_k=10, text_k=10, text_label=None, "
     "text_property=None, vector_label=None, hops=2, max_distance=None, max_nodes=None, "
     "fusion_strategy=\"rrf\", rrf_k=60, vector_weight=0.5, text_weight=0.5)\n--\n\n"
     "Execute a hybrid retrieval (GraphRAG) query combining vector search, text\n"
     "search, and relationship expansion. Returns a JSON object\n"
     "`{\"nodes\", \"edges\", \"scores\", \"truncated\"}`, where `truncated` is true when\n"
     "the `max_nodes` cap cut off seeds or expansion, so a capped result is\n"
     "distinguishable from a complete one.\n\n"
     "`fusion_strategy` is 'rrf' (default) or 'weighted_sum' (alias 'weighted')."},
    {"backup", fast<backup>(), kFast,
     "backup($self, path)\n--\n\n"
     "Write a hot backup of the database to `path`."},
    {"backup_compact", fast<backup_compact>(), kFast,
     "backup_compact($self, path)\n--\n\n"
     "Write a compacted hot backup of the database to `path`."},
    {"remove_vector", fast<remove_vector>(), kFast,
     "remove_vector($self, id)\n--\n\n"
     "Remove the indexed vector for node `id`."},
    {"has_text_index", fast<has_text_index>(), kFast,
     "has_text_index($self, label, property)\n--\n\n"
     "Check if a full-text index exists on `property` for nodes with `label`."},
    {"restore", fast<restore>(), kFast | METH_STATIC,
     "restore(snapshot_path, destination_path)\n--\n\n"
     "Restore a snapshot file at `snapshot_path` into a new database directory\n"
     "at `destination_path`.\n\n"
     "After restoration, open the database with `KavroDB(destination_path)`."},
    {"set_thread_count", fast<set_thread_count>(), kFast,
     "set_thread_count($self, n)\n--\n\n"
     "Set the GraphBLAS thread count (0 restores default behavior)."},
    {nullptr, nullptr, 0, nullptr},
};

// There is no Py_tp_init slot because database_new does all the work; object's own __init__
// accepts the constructor's arguments when a type overrides only __new__. The zero entry ends the
// list.
PyType_Slot type_slots[] = {
    {Py_tp_doc, const_cast<char*>("KavroDB(path, map_size_gb=None)\n--\n\n"
                                  "Python-facing handle for an KavroDB graph database.")},
    {Py_tp_new, reinterpret_cast<void*>(&database_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&database_dealloc)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The part of the name before the last dot becomes __module__, and with "builtins" the class
// prints as plain <class 'KavroDB'>. Py_TPFLAGS_BASETYPE is not set, so Python code cannot derive
// from the class, and database_new only ever sees this type.
PyType_Spec type_spec = {
    "builtins.KavroDB",
    static_cast<int>(sizeof(DatabaseObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    type_slots,
};

}  // namespace

// Returns the reference held by the static variable, not a new one: a caller that passes it to
// something that steals references must take its own first. The static has no lock of its own, so
// the GIL must be held. On failure null is returned with a RuntimeError set.
PyObject* kavrodb_type_object() {
  // Created once and kept for the life of the process.
  static PyObject* type = nullptr;
  if (type != nullptr) return type;
  // After a failure `type` is still null, so the next call tries again.
  type = PyType_FromSpec(&type_spec);
  if (type == nullptr) {
    PyObject *cause_type = nullptr, *cause = nullptr, *tb = nullptr;
    // Wraps the error in a RuntimeError, as `raise ... from` does in Python. Both exceptions are
    // normalized because PyException_SetCause works on instances, while a fetched error may still
    // be a type with a bare message.
    PyErr_Fetch(&cause_type, &cause, &tb);
    PyErr_NormalizeException(&cause_type, &cause, &tb);
    PyErr_SetString(PyExc_RuntimeError, "An error occurred while initializing class KavroDB");
    PyObject *type2 = nullptr, *err = nullptr, *tb2 = nullptr;
    PyErr_Fetch(&type2, &err, &tb2);
    PyErr_NormalizeException(&type2, &err, &tb2);
    if (err != nullptr && cause != nullptr) PyException_SetCause(err, cause);  // steals cause
    else Py_XDECREF(cause);
    // PyErr_Fetch handed over owned references. The cause's type and traceback are not passed on,
    // so they are dropped here; PyErr_Restore takes over the other three.
    Py_XDECREF(cause_type);
    Py_XDECREF(tb);
    PyErr_Restore(type2, err, tb2);
  }
  return type;
}

}  // namespace kavrodb::python
