// Node and label methods: add_node, add_nodes, get_node, update_node,
// delete_node, node_labels, add_label, remove_label.
#include <string>
#include <utility>
#include <vector>

#include "graph/write_txn.h"
#include "python/method.h"
#include "python/methods.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

using query::Database;
using graph::WriteTxn;

// A node with its properties already parsed, made from a NodeText once the interpreter lock is
// released. add_nodes passes its members to create_node by item.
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

// The add_nodes items: (labels, props_json) pairs, checked in order (the
// first bad item raises ValueError or the iterator's own error); the
// properties texts are parsed without the interpreter lock.
struct NodeItems {
  // Position of the `items` parameter, through which convert_one finds the matched argument.
  std::size_t at;
  std::optional<std::vector<NodeItem>> operator()(PyObject* items, const char*) const {
    return read_items_with_props(
        items,
        [](PyObject* item) -> std::optional<NodeText> {
          // The order of these tests matters: the size is checked before element 1 is fetched, so
          // PyTuple_GetItem stays in range. A list of two values is refused, since only tuples
          // pass.
          if (!PyTuple_Check(item) || PyTuple_Size(item) != 2 || !PyUnicode_Check(PyTuple_GetItem(item, 1))) {
            raise_value("each item must be a (labels, props_json) pair");
            return std::nullopt;
          }
          // Labels may be one str or a sequence of str, so ("Person", "{}") gives the single label
          // Person. On failure the message from parse_labels is kept, not replaced by the pair
          // message above.
          auto labels = parse_labels(PyTuple_GetItem(item, 0));
          if (!labels) return std::nullopt;
          auto text = text_of(PyTuple_GetItem(item, 1));
          if (!text) return std::nullopt;
          // The text is copied because the item's reference is dropped before the properties are
          // parsed.
          return NodeText{std::move(*labels), std::string(*text)};
        },
        [](NodeText&& t, value::JsonValue&& props) { return NodeItem{std::move(t.labels), std::move(props)}; });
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
        // Creates one node per item through the callback, in contrast to add_edges, which hands
        // over its whole batch in one engine call. The items are complete by now: a bad one ends
        // the method before this body runs.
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
        // There are two layers to unwrap: the expected tells whether the read worked, and the
        // optional inside it whether the node exists. Hence `*props` is tested for a missing node
        // and `**props` is the JSON value.
        auto props = db.node_properties(id);
        if (!props) return std::unexpected(props.error());
        if (!*props) return std::optional<std::string>();
        return value::to_json(**props);
      },
      U64{0});
}

// The id is converted first here, unlike in add_node, where the properties come first. The
// converter order also has to match the parameters of set_node_properties.
PyObject* update_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.update_node()", {"id", "props"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::set_node_properties), U64{0}, Props{1});
}

// The member function is passed directly, so its result is not altered here before it becomes the
// Python value.
PyObject* delete_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.delete_node()", {"id"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, direct_write(&WriteTxn::delete_node), U64{0});
}

// A plain read, so it calls the database directly and does not go through direct_write as the
// changing methods do.
PyObject* node_labels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.node_labels()", {"id"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, std::uint64_t id) { return db.node_labels(id); }, U64{0});
}

// The id is converted before the label, so if both are wrong the id's error is raised. The label
// is passed as a view, not as a copy made here.
PyObject* add_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.add_label()", {"id", "label"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::add_label), U64{0}, Text{1});
}

// Mirrors add_label in conversion order and argument types, so the two calls fail alike on bad
// arguments.
PyObject* remove_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.remove_label()", {"id", "label"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::remove_label), U64{0}, Text{1});
}

}  // namespace kavrodb::python
