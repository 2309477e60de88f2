// Entry points of the methods of `KavroDB`, each with the fast calling
// convention (self, argument vector, positional count, keyword names). Each
// runs its body inside the method guard.
#pragma once

#include <Python.h>

namespace kavrodb::python {

using FastMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Node and label methods.
PyObject* add_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Takes an iterable of (labels, props_json) tuples. All items are read and parsed before the first
// node is created, so a bad item raises with nothing written.
PyObject* add_nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Gives the node's properties as JSON text, without its labels; those come from node_labels. An
// unknown id is not an error.
PyObject* get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Converts `id` before `props`, so with both wrong the error is about the id.
PyObject* update_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Passes on the engine's own result, whereas delete_edge discards it.
PyObject* delete_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* node_labels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* add_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Like add_label, takes exactly one label as a str; the list form is accepted by add_node and
// add_nodes.
PyObject* remove_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Edge methods.
PyObject* add_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Takes an iterable of (src, dst, type, props_json) tuples, which must be real tuples of length
// four. The items are converted in full before the write begins.
PyObject* add_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Gives one JSON object with the members dst, props, src and type. The id itself is not among
// them, and an unknown id is not an error.
PyObject* get_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* update_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Returns None on success, so a caller cannot tell from the result whether the edge was there.
PyObject* delete_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Query and explain.
PyObject* query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Vector methods and hybrid retrieval.
PyObject* upsert_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vector_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* configure_vector_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* remove_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* retrieve_hybrid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Text-index and text-search methods.
PyObject* text_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* create_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* drop_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Has the two-argument form of a METH_NOARGS function, not the FastMethod signature, so it must be
// registered with that flag; the second argument carries nothing.
PyObject* list_text_indexes(PyObject* self, PyObject* unused);
PyObject* has_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Maintenance.
PyObject* set_thread_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* backup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* backup_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Static: called on the class, with a null `self`.
PyObject* restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kavrodb::python
