// The class `KavroDB`: a heap type whose instances own one open database for
// their whole life.
#pragma once

#include <Python.h>

#include <optional>

#include "database/database.h"
#include "python/results.h"

namespace kavrodb::python {

struct DatabaseObject {
  PyObject_HEAD
  // Constructed in place by __new__ right after allocation, destroyed by the
  // deallocator (but in a forked child, which leaves it as it is); holds a
  // database from then on.
  std::optional<database::Database> db;
};

// The database of a `KavroDB` instance (self of every method); null with
// RuntimeError set in a child forked from the process that opened it, where
// the handle must not be used.
inline const database::Database* database_of(PyObject* self) {
  const database::Database& db = *reinterpret_cast<DatabaseObject*>(self)->db;
  if (auto here = db.check_process(); !here) {
    raise_error(here.error());
    return nullptr;
  }
  return &db;
}

// The class object, created on first use and kept for the life of the process.
// Returns a borrowed reference, or null with RuntimeError set.
PyObject* kavrodb_type_object();

}  // namespace kavrodb::python
