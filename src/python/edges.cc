// Edge methods: add_edge, add_edges, get_edge, update_edge, delete_edge.
#include <string>
#include <utility>
#include <vector>

#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/methods.h"
#include "python/props.h"
#include "python/py_ref.h"
#include "python/results.h"
#include "python/write_bodies.h"
#include "store/props.h"
#include "topology/write_txn.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

using topology::WriteTxn;
using topology::write_transaction;

struct EdgeItem {
  std::uint64_t src;
  std::uint64_t dst;
  std::string type;
  value::JsonValue props;
};

// Reads and checks every item of an add_edges batch, holding the interpreter
// lock. Returns nullopt with an exception set on the first bad item.
std::optional<std::vector<EdgeItem>> read_edge_items(PyObject* items) {
  PyRef iter = PyRef::steal(PyObject_GetIter(items));
  if (!iter) return std::nullopt;
  std::vector<EdgeItem> out;
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
    PyObject* t = item.get();
    std::optional<std::uint64_t> src, dst;
    std::optional<std::string_view> type, props_text;
    if (PyTuple_Check(t) && PyTuple_Size(t) == 4) {
      src = u64_of(PyTuple_GetItem(t, 0));
      if (src) dst = u64_of(PyTuple_GetItem(t, 1));
      if (dst) type = text_of(PyTuple_GetItem(t, 2));
      if (type) props_text = text_of(PyTuple_GetItem(t, 3));
    }
    if (!props_text) {
      PyErr_Clear();
      raise_value("each item must be a (src, dst, type, props_json) tuple");
      return std::nullopt;
    }
    auto props = parse_props(*props_text);
    if (!props) return std::nullopt;
    out.push_back({*src, *dst, std::string(*type), std::move(*props)});
  }
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

// {"dst":…,"props":{…},"src":…,"type":"…"} of one stored edge, or none.
std::expected<std::optional<std::string>, store::GraphError> edge_json(const topology::Graph& graph,
                                                                       std::uint64_t id) {
  auto record = graph.store->get_edge(id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::optional<std::string>();
  auto type = graph.store->type_name((*record)->edge_type);
  if (!type) return std::unexpected(type.error());
  auto props = store::props::decode((*record)->props);
  if (!props) return std::unexpected(props.error());
  std::vector<value::JsonMap::Entry> members;
  members.emplace_back("dst", value::JsonValue::from_u64((*record)->dst));
  members.emplace_back("props", std::move(*props));
  members.emplace_back("src", value::JsonValue::from_u64((*record)->src));
  members.emplace_back("type", value::JsonValue::string(type->value_or("")));
  return value::to_json(value::JsonValue::map(value::JsonMap::from_sorted(std::move(members))));
}

}  // namespace

PyObject* add_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"src", "dst", "etype", "props"};
    static constexpr ArgSpec kSpec{"KavroDB.add_edge()", kParams, 4};
    PyObject* a[4];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto src = convert_u64(a[0], "src");
    if (!src) return nullptr;
    auto dst = convert_u64(a[1], "dst");
    if (!dst) return nullptr;
    auto type = convert_text(a[2], "etype");
    if (!type) return nullptr;
    auto text = convert_text(a[3], "props");
    if (!text) return nullptr;
    auto props = parse_props(*text);
    if (!props) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] {
      return write_transaction(graph, [&](WriteTxn& w) { return w.create_edge(*src, *dst, *type, *props); });
    });
    return id_or_raise(r);
  });
}

PyObject* add_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"items"};
    static constexpr ArgSpec kSpec{"KavroDB.add_edges()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto items = read_edge_items(a[0]);
    if (!items) return nullptr;
    const auto& graph = graph_of(self);
    return write_batch(graph, *items, [](WriteTxn& w, const EdgeItem& item) { return w.create_edge(item.src, item.dst, item.type, item.props); });
  });
}

PyObject* get_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"id"};
    static constexpr ArgSpec kSpec{"KavroDB.get_edge()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto id = convert_u64(a[0], "id");
    if (!id) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return edge_json(graph, *id); });
    return text_or_none(r);
  });
}

PyObject* update_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    return write_by_id_props("KavroDB.update_edge()", self, args, nargs, kwnames,
                             [](WriteTxn& w, std::uint64_t id, const value::JsonValue& props) {
                               return w.set_edge_properties(id, props);
                             });
  });
}

PyObject* delete_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    return write_by_id("KavroDB.delete_edge()", self, args, nargs, kwnames,
                       [](WriteTxn& w, std::uint64_t id) { return w.delete_edge(id); });
  });
}

}  // namespace kavrodb::python
