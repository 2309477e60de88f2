// Node and label methods: add_node, add_nodes, get_node, update_node,
// delete_node, node_labels, add_label, remove_label.
#include <string>
#include <utility>
#include <vector>

#include "python/method.h"
#include "python/methods.h"
#include "topology/write_txn.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

using query::Database;
using topology::WriteTxn;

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

// The add_nodes items as the method's converter (see read_node_items).
struct NodeItems {
  std::size_t at;
  std::optional<std::vector<NodeItem>> operator()(PyObject* items, const char*) const {
    return read_node_items(items);
  }
};

}  // namespace

PyObject* add_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.add_node()", {"labels", "props"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      direct_write([](WriteTxn& w, const value::JsonValue& props, const std::vector<std::string>& labels) {
        return w.create_node(labels, props);
      }),
      Props{1}, Labels{0});  // the properties are checked first
}

PyObject* add_nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.add_nodes()", {"items"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, const std::vector<NodeItem>& items) {
        return db.write_each(items, [](WriteTxn& w, const NodeItem& item) {
          return w.create_node(item.labels, item.props);
        });
      },
      NodeItems{0});
}

PyObject* get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.get_node()", {"id"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db,
         std::uint64_t id) -> std::expected<std::optional<std::string>, store::GraphError> {
        auto props = db.node_properties(id);
        if (!props) return std::unexpected(props.error());
        if (!*props) return std::optional<std::string>();
        return value::to_json(**props);
      },
      U64{0});
}

PyObject* update_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.update_node()", {"id", "props"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::set_node_properties), U64{0}, Props{1});
}

PyObject* delete_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.delete_node()", {"id"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, direct_write(&WriteTxn::delete_node), U64{0});
}

PyObject* node_labels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.node_labels()", {"id"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, std::uint64_t id) { return db.node_labels(id); }, U64{0});
}

PyObject* add_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.add_label()", {"id", "label"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::add_label), U64{0}, Text{1});
}

PyObject* remove_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.remove_label()", {"id", "label"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::remove_label), U64{0}, Text{1});
}

}  // namespace kavrodb::python
