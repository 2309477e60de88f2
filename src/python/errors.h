// Turning engine outcomes into Python exceptions, and the guard that keeps
// every C++ exception on this side of the interpreter.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string>

#include "value/thread_state.h"

namespace kavrodb::python {

// Each sets the exception and returns null, so a method can `return raise_…`.
inline PyObject* raise_runtime(const std::string& text) {
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  return nullptr;
}
inline PyObject* raise_value(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return nullptr;
}

// Runs a method body. An internal fault (a C++ exception, which the engine
// never uses for expected failures) becomes SystemError carrying its message;
// running out of memory becomes MemoryError, also before the body when the
// calling thread's first call cannot set up its thread-local state. Nothing
// unwinds further.
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
  if (!value::prepare_thread()) return PyErr_NoMemory();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error");
  }
  return nullptr;
}

}  // namespace kavrodb::python
