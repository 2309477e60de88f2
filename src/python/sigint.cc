#include "python/sigint.h"

#include <unistd.h>

#include <csignal>

namespace kavrodb::python {

namespace {

// A pending call runs at the interpreter's check after the signals were
// handled, so the signal it notes again is handled at the check after that.
int note_sigint_again(void*) {
  PyErr_SetInterruptEx(SIGINT);
  return 0;
}

}  // namespace

value::InterruptPoll SigintWatch::poll() {
  static thread_local const bool main_thread = gettid() == getpid();
  return main_thread ? value::InterruptPoll{&SigintWatch::ask, this} : value::InterruptPoll{};
}

bool SigintWatch::ask(void* self) {
  const PyGILState_STATE held = PyGILState_Ensure();
  const bool interrupted = PyOS_InterruptOccurred() != 0;
  PyGILState_Release(held);
  if (interrupted) static_cast<SigintWatch*>(self)->seen_ = true;
  return interrupted;
}

void defer_sigint(bool seen) {
  // Taking a noted SIGINT keeps the check that ends this call from handling it.
  const bool noted = PyOS_InterruptOccurred() != 0;
  if (!seen && !noted) return;
  if (Py_AddPendingCall(&note_sigint_again, nullptr) != 0) PyErr_SetInterruptEx(SIGINT);
}

}  // namespace kavrodb::python
