#include "value/thread_state.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <mutex>

namespace kavrodb::value {
namespace {

// The registered routines: a list built while the module loads.
constinit const ThreadStateSetup* g_setups = nullptr;

// The thread's per-thread objects, the newest first.
thread_local detail::ThreadObject* t_objects = nullptr;

// Runs when a thread that holds a key value ends.
void end_thread(void*) noexcept {
  while (detail::ThreadObject* o = t_objects) {
    t_objects = o->next;
    o->destroy(o);
  }
}

// Marks the threads that are set up (`kPrepared`) or hold objects
// (`kHolding`), and destroys the objects when the thread ends. A
// thread-specific value, unlike a thread-local variable of the module, is
// read without allocating anything.
struct ThreadKey {
  ThreadKey() noexcept { ok = pthread_key_create(&key, end_thread) == 0; }
  pthread_key_t key{};
  bool ok = false;  // without a key every call sets up again (idempotent)
};
const ThreadKey g_thread_key;
char g_prepared_marker, g_holding_marker;
std::mutex g_preparing;

// Written to make this module's block of the thread.
thread_local volatile bool t_ready = false;

// Room asked for before the blocks are made and given back at once, so that
// their small allocations find it in the heap. Below the C library's 64 KiB
// consolidation threshold: freeing it never hands memory back to the system.
constexpr std::size_t kRoomBytes = std::size_t{32} << 10;

}  // namespace

namespace detail {

void destroy_at_thread_end(ThreadObject* object) noexcept {
  object->next = t_objects;
  t_objects = object;
  if (g_thread_key.ok && pthread_getspecific(g_thread_key.key) == nullptr)
    (void)pthread_setspecific(g_thread_key.key, &g_holding_marker);
}

}  // namespace detail

ThreadStateSetup::ThreadStateSetup(void (*setup)()) noexcept : setup_(setup), next_(g_setups) {
  g_setups = this;
}

bool prepare_thread() noexcept {
  if (g_thread_key.ok && pthread_getspecific(g_thread_key.key) == &g_prepared_marker) return true;
  // One thread at a time, so that threads starting together do not take each
  // other's room.
  std::lock_guard lock(g_preparing);
  void* room = std::malloc(kRoomBytes);
  if (room == nullptr) return false;
  asm volatile("" : : "r"(room) : "memory");  // keeps the compiler from dropping the pair
  std::free(room);
  // The C++ runtime's block (its exception state). The call is declared
  // pure, so its result is kept to keep the call.
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
  t_ready = true;
  try {
    for (const ThreadStateSetup* s = g_setups; s != nullptr; s = s->next_) s->setup_();
  } catch (...) {
    return false;
  }
  if (g_thread_key.ok && pthread_setspecific(g_thread_key.key, &g_prepared_marker) != 0) return false;
  return true;
}

}  // namespace kavrodb::value
