// Edge methods: add_edge, add_edges, get_edge, update_edge, delete_edge.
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

// An edge with its properties already parsed, built from an EdgeText while the interpreter lock is
// released. It owns its type and JSON, so the engine work needs no Python object.
struct EdgeItem {
  std::uint64_t src;
  std::uint64_t dst;
  std::string type;
  value::JsonValue props;
};

// An add_edges item as read from Python: the properties still as text, copied
// out so that it can be parsed without the interpreter lock.
struct EdgeText {
  std::uint64_t src;
  std::uint64_t dst;
  std::string type;
  std::string props;
};

// The add_edges items: (src, dst, type, props_json) tuples, checked in order
// holding the interpreter lock; the properties texts are parsed without it.
struct EdgeItems {
  // Position of the parameter in the signature. convert_one uses it to pick both the matched
  // argument and the parameter's name.
  std::size_t at;
  std::optional<std::vector<EdgeItem>> operator()(PyObject* items, const char*) const {
    return read_items_with_props(
        items,
        [](PyObject* t) -> std::optional<EdgeText> {
          std::optional<std::uint64_t> src, dst;
          std::optional<std::string_view> type, props_text;
          if (PyTuple_Check(t) && PyTuple_Size(t) == 4) {
            // Each value is read only if the one before it was, so a filled `props_text` proves
            // that all four are filled and the dereferences in the return are valid. With (1,
            // None, "KNOWS", "{}"), `src` is read, `dst` fails, and `type` and `props_text` stay
            // empty.
            src = u64_of(PyTuple_GetItem(t, 0));
            if (src) dst = u64_of(PyTuple_GetItem(t, 1));
            if (dst) type = text_of(PyTuple_GetItem(t, 2));
            if (type) props_text = text_of(PyTuple_GetItem(t, 3));
          }
          if (!props_text) {
            // Whatever the converters raised is dropped, so a list in place of a tuple, a wrong
            // length and an unreadable value all end in the same ValueError.
            PyErr_Clear();
            raise_value("each item must be a (src, dst, type, props_json) tuple");
            return std::nullopt;
          }
          // The texts are views, so they are copied here, before read_items_with_props drops its
          // reference to the item.
          return EdgeText{*src, *dst, std::string(*type), std::string(*props_text)};
        },
        [](EdgeText&& t, value::JsonValue&& props) {
          return EdgeItem{t.src, t.dst, std::move(t.type), std::move(props)};
        });
  }
};

// {"dst":…,"props":{…},"src":…,"type":"…"} of one stored edge, or none.
std::expected<std::optional<std::string>, store::GraphError> edge_json(const Database& db, std::uint64_t id) {
  auto edge = db.edge(id);
  if (!edge) return std::unexpected(std::move(edge.error()));
  // An unknown id is a success holding an empty optional, kept apart from a failed read, which is
  // returned as an error above.
  if (!*edge) return std::optional<std::string>();
  // from_sorted is handed the entries as already sorted, so they are added in key order: dst,
  // props, src, type. A new member has to go in at its sorted place.
  std::vector<value::JsonMap::Entry> members;
  members.emplace_back("dst", value::JsonValue::from_u64((*edge)->dst));
  members.emplace_back("props", std::move((*edge)->props));
  members.emplace_back("src", value::JsonValue::from_u64((*edge)->src));
  members.emplace_back("type", value::JsonValue::string(std::move((*edge)->type)));
  return value::to_json(value::JsonValue::map(value::JsonMap::from_sorted(std::move(members))));
}

}  // namespace

// The converters run left to right and their values reach create_edge in that same order, so a bad
// `src` raises before the properties text is parsed.
PyObject* add_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<4> kSig{"KavroDB.add_edge()", {"src", "dst", "etype", "props"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::create_edge), U64{0}, U64{1}, Text{2}, Props{3});
}

PyObject* add_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.add_edges()", {"items"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, const std::vector<EdgeItem>& items) {
        // Each entry points at the properties inside `items` instead of copying them. That holds
        // because with_args keeps the converted values until the body returns, after the write is
        // over.
        std::vector<store::node::NewEdge> edges;
        edges.reserve(items.size());
        for (const EdgeItem& item : items) edges.push_back({item.src, item.dst, item.type, &item.props});
        // The whole batch goes to the engine as one create_edges call inside one write. An item
        // that fails to convert stops the method earlier, before the database is touched.
        return db.write([&](WriteTxn& w) { return w.create_edges(edges); });
      },
      EdgeItems{0});
}

PyObject* get_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.get_edge()", {"id"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, edge_json, U64{0});
}

PyObject* update_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.update_edge()", {"id", "props"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig,
                direct_write(&WriteTxn::set_edge_properties), U64{0}, Props{1});
}

PyObject* delete_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.delete_edge()", {"id"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      direct_write([](WriteTxn& w, std::uint64_t id) -> std::expected<void, store::GraphError> {
        // Only the error is passed on. The value of a successful delete is dropped by returning an
        // empty expected<void>.
        auto removed = w.delete_edge(id);
        if (!removed) return std::unexpected(std::move(removed.error()));
        return {};  // None, whether or not the edge existed
      }),
      U64{0});
}

}  // namespace kavrodb::python
