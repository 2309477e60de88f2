// The module `kavrodb`: multi-phase initialisation with one execution step that
// sets `__version__`, adds the class `KavroDB` and tells the Parquet support
// where to look for pyarrow.
#include <Python.h>

#include "python/database.h"
#include "python/py_ref.h"
#include "python/pyarrow_dirs.h"

namespace kavrodb::python {

namespace {

constexpr const char* kVersion = "0.1.0-alpha.18";

// Appends `name` to the module's __all__ (created when missing), then sets the
// attribute. Steals no reference of `value`.
int add_public(PyObject* module, const char* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return -1;
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
  return PyObject_SetAttrString(module, name, value);
}

int module_exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "expected a module");
    return -1;
  }
  PyRef version = PyRef::steal(PyUnicode_FromString(kVersion));
  if (!version || add_public(module, "__version__", version.get()) < 0) return -1;
  PyObject* type = kavrodb_type_object();
  if (type == nullptr) return -1;
  install_pyarrow_lookup();
  return add_public(module, "KavroDB", type);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kavrodb", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace kavrodb::python

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kavrodb(void) {
  return PyModuleDef_Init(&kavrodb::python::module_def);
}
