// Memory for the large arrays of a topology build. A build fills tens of
// megabytes of arrays; in fresh memory the kernel's page faults and page
// zeroing cost more than the writes. Two things keep that down:
//   - blocks of 256 KiB or more, once released, are kept for the next build
//     (the newest 256 MiB of them), so a rebuild mostly writes into memory
//     already mapped; trim_big_blocks lets them go;
//   - blocks of 4 MiB or more are aligned to 2 MiB and advised to the kernel
//     for huge pages (ignored where the kernel has them switched off), so one
//     fault maps 2 MiB.
//
// Every block is released with release_big. The GraphBLAS library, which
// takes over blocks handed to it as matrix content, is started with
// release_big as its free function (see graphblas_wrappers), so memory that
// comes back from the library is released with release_big too.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace kavrodb::topology {

// At least max(bytes, 1) bytes, suitably aligned for any type, content
// unspecified; throws std::bad_alloc when there is no memory.
void* allocate_big(std::size_t bytes);

// Releases a block of allocate_big, or any block of the malloc family.
void release_big(void* p) noexcept;

// realloc for blocks of release_big's kind: nullptr when there is no memory
// (then `p` is left as it was).
void* reallocate_big(void* p, std::size_t bytes) noexcept;

// Frees the kept blocks (those in use stay as they are).
void trim_big_blocks() noexcept;

// Allocates through allocate_big and leaves new elements of trivial types
// uninitialised (resize() writes nothing), for arrays every slot of which is
// written before it is read.
template <typename T>
struct BigArrayAllocator {
  using value_type = T;

  BigArrayAllocator() = default;
  template <typename U>
  BigArrayAllocator(const BigArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_big(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { release_big(p); }

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const BigArrayAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using BigVector = std::vector<T, BigArrayAllocator<T>>;

}  // namespace kavrodb::topology
