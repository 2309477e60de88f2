// Thread-local state, set up when a thread starts working for the engine.
//
// The module is loaded at run time, so the C library allocates a thread's
// block of the module's thread-local variables, and that of the C++ runtime
// (which throwing an exception uses), on the thread's first touch of one;
// a thread-local variable with a destructor registers it on its own first
// use, which allocates too. When those allocations fail the C library ends
// the process. So the engine keeps no thread-local variable with a
// destructor: per-thread objects are `thread_object<T>()`, whose making
// throws std::bad_alloc like any allocation. `prepare_thread` makes the
// blocks and the registered objects up front, at a point where a shortage of
// memory can still be reported: every thread the engine starts calls it
// before any other work, and every call from outside (a Python method)
// before the engine runs.
#pragma once

#include <new>

namespace kavrodb::value {

namespace detail {
struct ThreadObject {
  void (*destroy)(ThreadObject*) = nullptr;
  ThreadObject* next = nullptr;
};
// Destroys `object` when the calling thread ends (the newest first), without
// allocating. Objects of a thread that never ends before the process do are
// left to the operating system.
void destroy_at_thread_end(ThreadObject* object) noexcept;
}  // namespace detail

// The calling thread's object of type T (value-initialised on the thread's
// first call, destroyed when the thread ends); throws std::bad_alloc when it
// cannot be made. Each T names one object per thread: give each use a type of
// its own.
template <class T>
T& thread_object() {
  struct Node : detail::ThreadObject {
    T value{};
  };
  thread_local Node* t_node = nullptr;  // no destructor: nothing registered
  if (t_node == nullptr) {
    auto* node = new Node();
    node->destroy = [](detail::ThreadObject* o) {
      t_node = nullptr;  // a use during the thread's end makes a new one
      delete static_cast<Node*>(o);
    };
    detail::destroy_at_thread_end(node);
    t_node = node;
  }
  return t_node->value;
}

// Sets up the calling thread's thread-local state: the blocks of this module
// and of the C++ runtime, and every variable registered with
// ThreadStateSetup; threads do this one at a time. Cheap once a thread has
// done it. Returns false when
// memory is short (having first checked that room is left, so it does not
// end the process); the thread must then do no engine work, and a later call
// tries again.
bool prepare_thread() noexcept;

// Registers, while the module loads, a routine that sets up one unit's
// per-thread objects (by using them). `prepare_thread` runs every registered routine; a routine may throw
// std::bad_alloc. Instances must live as long as the module (namespace-scope
// constants).
class ThreadStateSetup {
 public:
  explicit ThreadStateSetup(void (*setup)()) noexcept;
  ThreadStateSetup(const ThreadStateSetup&) = delete;
  ThreadStateSetup& operator=(const ThreadStateSetup&) = delete;

 private:
  friend bool prepare_thread() noexcept;
  void (*setup_)();
  const ThreadStateSetup* next_;
};

}  // namespace kavrodb::value
