// The class `KavroDB`: a heap type whose instances own one open database for
// their whole life.
#pragma once

#include <Python.h>

#include <optional>

#include "database/database.h"

namespace kavrodb::python {

struct DatabaseObject {
  PyObject_HEAD
  // Constructed in place by __new__ right after allocation, destroyed by the
  // deallocator; holds a database from then on.
  std::optional<database::Database> db;
};

// The database of a `KavroDB` instance (self of every method).
inline const database::Database& database_of(PyObject* self) {
  return *reinterpret_cast<DatabaseObject*>(self)->db;
}

// The class object, created on first use and kept for the life of the process.
// Returns a borrowed reference, or null with RuntimeError set.
PyObject* kavrodb_type_object();

}  // namespace kavrodb::python
