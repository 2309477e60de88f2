// Bodies shared by the direct-write methods whose arguments are an id, or an
// id and a properties text: match and convert the arguments, then run one
// change in the direct-write protocol without the interpreter lock.
#pragma once

#include <Python.h>

#include "python/args.h"
#include "python/database.h"
#include "python/props.h"
#include "python/py_ref.h"
#include "python/results.h"
#include "topology/write_txn.h"

namespace kavrodb::python {

// `change(WriteTxn&, id)` returns std::expected<T, GraphError>; the method
// returns None or raises RuntimeError.
template <class Change>
PyObject* write_by_id(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Change change) {
  static constexpr const char* kParams[] = {"id"};
  const ArgSpec sig{name, kParams, 1};
  PyObject* a[1];
  if (!match_args(sig, args, nargs, kwnames, a)) return nullptr;
  auto id = convert_u64(a[0], "id");
  if (!id) return nullptr;
  const auto& graph = graph_of(self);
  auto r = without_gil([&] {
    return topology::write_transaction(graph, [&](topology::WriteTxn& w) { return change(w, *id); });
  });
  if (!r) return raise_runtime(r.error().text());
  Py_RETURN_NONE;
}

// `change(WriteTxn&, id, props)` with the parsed properties object.
template <class Change>
PyObject* write_by_id_props(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, Change change) {
  static constexpr const char* kParams[] = {"id", "props"};
  const ArgSpec sig{name, kParams, 2};
  PyObject* a[2];
  if (!match_args(sig, args, nargs, kwnames, a)) return nullptr;
  auto id = convert_u64(a[0], "id");
  if (!id) return nullptr;
  auto text = convert_text(a[1], "props");
  if (!text) return nullptr;
  auto props = parse_props(*text);
  if (!props) return nullptr;
  const auto& graph = graph_of(self);
  auto r = without_gil([&] {
    return topology::write_transaction(graph, [&](topology::WriteTxn& w) { return change(w, *id, *props); });
  });
  return none_or_raise(r);
}

// Writes every item of a batch in one transaction, all or nothing, without the
// interpreter lock; `create(WriteTxn&, item)` returns the new id. Returns the
// ids in item order as a list, or raises RuntimeError.
template <class Items, class Create>
PyObject* write_batch(const topology::Graph& graph, const Items& items, Create create) {
  auto r = without_gil([&] {
    return topology::write_transaction(
        graph, [&](topology::WriteTxn& w) -> std::expected<std::vector<std::uint64_t>, store::GraphError> {
          std::vector<std::uint64_t> ids;
          ids.reserve(items.size());
          for (const auto& item : items) {
            auto id = create(w, item);
            if (!id) return std::unexpected(id.error());
            ids.push_back(*id);
          }
          return ids;
        });
  });
  return ids_or_raise(r);
}

}  // namespace kavrodb::python
