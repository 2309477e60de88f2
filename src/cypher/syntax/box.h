// Box<T>: an owning pointer with value semantics for syntax trees. Copying a
// box deep-copies the pointee; comparing two boxes compares the pointees (two
// empty boxes are equal). A box may be empty: fields documented as "optional"
// use the empty box for "absent", every other box field is never empty in a
// tree built by the parser.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace kavrodb::syntax {

// True when T is one of the alternatives of the variant V.
template <typename T, typename V>
struct is_variant_alternative : std::false_type {};
template <typename T, typename... Ts>
struct is_variant_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <typename T>
class Box {
 public:
  Box() = default;
  Box(std::nullptr_t) {}
  // Takes ownership of `value` by moving it to the heap.
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  explicit Box(std::unique_ptr<T> p) : p_(std::move(p)) {}

  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const { return p_ != nullptr; }
  bool empty() const { return p_ == nullptr; }
  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  // Gives up ownership; the box becomes empty.
  std::unique_ptr<T> release() { return std::move(p_); }
  void reset() { p_.reset(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace kavrodb::syntax
