// Node and label methods: add_node, add_nodes, get_node, update_node,
// delete_node, node_labels, add_label, remove_label.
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
#include "topology/write_txn.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

using topology::WriteTxn;
using topology::write_transaction;

struct NodeItem {
  std::vector<std::string> labels;
  value::JsonValue props;
};

// An add_nodes item as read from Python: the properties still as text, copied
// out so that it can be parsed without the interpreter lock.
struct NodeText {
  std::vector<std::string> labels;
  std::string props;
};

// Reads and checks the shape and labels of each add_nodes item, holding the
// interpreter lock. Stops at the first bad item with an exception set; the
// items before it are returned either way.
std::vector<NodeText> read_node_texts(PyObject* items) {
  std::vector<NodeText> out;
  PyRef iter = PyRef::steal(PyObject_GetIter(items));
  if (!iter) return out;
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(item.get()) || PyTuple_Size(item.get()) != 2 ||
        !PyUnicode_Check(PyTuple_GetItem(item.get(), 1))) {
      raise_value("each item must be a (labels, props_json) pair");
      return out;
    }
    auto labels = parse_labels(PyTuple_GetItem(item.get(), 0));
    if (!labels) return out;
    auto text = text_of(PyTuple_GetItem(item.get(), 1));
    if (!text) return out;
    out.push_back({std::move(*labels), std::string(*text)});
  }
  return out;
}

// The add_nodes items, checked in order: the first bad item raises ValueError
// (or the iterator's own error) and gives nullopt. The properties texts are
// parsed without the interpreter lock.
std::optional<std::vector<NodeItem>> read_node_items(PyObject* items) {
  std::vector<NodeText> texts = read_node_texts(items);
  // A bad item stops the reading; a bad properties text before it is the
  // first failure, so its exception waits until the texts are parsed.
  PyObject* pending[3] = {nullptr, nullptr, nullptr};
  PyErr_Fetch(&pending[0], &pending[1], &pending[2]);
  PyRef type = PyRef::steal(pending[0]), value = PyRef::steal(pending[1]), trace = PyRef::steal(pending[2]);
  std::optional<std::string> bad_props;
  std::vector<NodeItem> out;
  without_gil([&] {
    out.reserve(texts.size());
    for (auto& t : texts) {
      auto props = read_props(t.props);
      if (!props) {
        bad_props = std::move(props.error());
        return;
      }
      out.push_back({std::move(t.labels), std::move(*props)});
    }
  });
  if (bad_props) {
    raise_value(*bad_props);
    return std::nullopt;
  }
  if (type) {
    PyErr_Restore(type.release(), value.release(), trace.release());
    return std::nullopt;
  }
  return out;
}

}  // namespace

PyObject* add_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"labels", "props"};
    static constexpr ArgSpec kSpec{"KavroDB.add_node()", kParams, 2};
    PyObject* a[2];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto text = convert_text(a[1], "props");
    if (!text) return nullptr;
    auto props = parse_props(*text);
    if (!props) return nullptr;
    auto labels = parse_labels(a[0]);
    if (!labels) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] {
      return write_transaction(graph, [&](WriteTxn& w) { return w.create_node(*labels, *props); });
    });
    return id_or_raise(r);
  });
}

PyObject* add_nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"items"};
    static constexpr ArgSpec kSpec{"KavroDB.add_nodes()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto items = read_node_items(a[0]);
    if (!items) return nullptr;
    const auto& graph = graph_of(self);
    return write_batch(graph, *items, [](WriteTxn& w, const NodeItem& item) { return w.create_node(item.labels, item.props); });
  });
}

PyObject* get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"id"};
    static constexpr ArgSpec kSpec{"KavroDB.get_node()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto id = convert_u64(a[0], "id");
    if (!id) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&]() -> std::expected<std::optional<std::string>, store::GraphError> {
      auto props = graph.store->node_properties(*id);
      if (!props) return std::unexpected(props.error());
      if (!*props) return std::optional<std::string>();
      return value::to_json(**props);
    });
    return text_or_none(r);
  });
}

PyObject* update_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    return write_by_id_props("KavroDB.update_node()", self, args, nargs, kwnames,
                             [](WriteTxn& w, std::uint64_t id, const value::JsonValue& props) {
                               return w.set_node_properties(id, props);
                             });
  });
}

PyObject* delete_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    return write_by_id("KavroDB.delete_node()", self, args, nargs, kwnames,
                       [](WriteTxn& w, std::uint64_t id) { return w.delete_node(id); });
  });
}

PyObject* node_labels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"id"};
    static constexpr ArgSpec kSpec{"KavroDB.node_labels()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto id = convert_u64(a[0], "id");
    if (!id) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return graph.store->node_labels(*id); });
    if (!r) return raise_runtime(r.error().text());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& name : *r) {
      PyRef s = PyRef::steal(text(name));
      if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

namespace {

template <bool kAdd>
PyObject* change_label(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  static constexpr const char* kParams[] = {"id", "label"};
  const ArgSpec sig{name, kParams, 2};
  PyObject* a[2];
  if (!match_args(sig, args, nargs, kwnames, a)) return nullptr;
  auto id = convert_u64(a[0], "id");
  if (!id) return nullptr;
  auto label = convert_text(a[1], "label");
  if (!label) return nullptr;
  const auto& graph = graph_of(self);
  auto r = without_gil([&] {
    return write_transaction(graph, [&](WriteTxn& w) {
      return kAdd ? w.add_label(*id, *label) : w.remove_label(*id, *label);
    });
  });
  return none_or_raise(r);
}

}  // namespace

PyObject* add_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return change_label<true>("KavroDB.add_label()", self, args, nargs, kwnames); });
}

PyObject* remove_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return change_label<false>("KavroDB.remove_label()", self, args, nargs, kwnames); });
}

}  // namespace kavrodb::python
