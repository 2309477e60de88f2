// The class `KavroDB`: a heap type whose instances own one shared `Graph`
// handle for their whole life.
#pragma once

#include <Python.h>

#include "topology/graph.h"

namespace kavrodb::python {

struct DatabaseObject {
  PyObject_HEAD
  topology::Graph* graph;  // built by __new__, released by the deallocator
};

// The handle of a `KavroDB` instance (self of every method).
inline topology::Graph& graph_of(PyObject* self) { return *reinterpret_cast<DatabaseObject*>(self)->graph; }

// The class object, created on first use and kept for the life of the process.
// Returns a borrowed reference, or null with RuntimeError set.
PyObject* kavrodb_type_object();

}  // namespace kavrodb::python
