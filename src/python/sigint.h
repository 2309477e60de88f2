// Ctrl-C (SIGINT) while a method works without the interpreter lock.
//
// Python's handler of SIGINT only notes the signal when it comes and runs at
// the interpreter's next check, which comes right after the call: so a call
// that had finished would seem to have been cut short by KeyboardInterrupt.
// Two rules keep the outcome plain. A statement asks now and then
// (SigintWatch) and stops when SIGINT came: it commits nothing, and the call
// raises KeyboardInterrupt. A call that ends with success returns its result,
// and a SIGINT that came meanwhile is raised by the interpreter at its first
// check after the return (`defer_sigint`). So KeyboardInterrupt from a call
// means none of its work was done.
#pragma once

#include <Python.h>

#include "value/statement_limits.h"

namespace kavrodb::python {

// The poll a statement asks from its loop checks: it takes the interpreter
// lock for a moment to see whether SIGINT came, taking the note. Only the
// main thread asks: Python runs signal handlers on no other.
class SigintWatch {
 public:
  value::InterruptPoll poll();
  // Whether a poll saw SIGINT.
  bool seen() const { return seen_; }

 private:
  static bool ask(void* self);
  bool seen_ = false;
};

// Holding the interpreter lock, after a call's work ended with success: a
// SIGINT that came meanwhile (`seen` by a poll, or noted and not yet handled)
// is handed back to the interpreter so that its handler runs at the check
// after this call has returned its result (by default raising
// KeyboardInterrupt there). Nothing happens when none came.
void defer_sigint(bool seen = false);

}  // namespace kavrodb::python
