// Shared ownership of an object that lives while anyone holds it: the one
// handle type for the module's shared objects (sockets, their TLS
// contexts), so no code counts references by hand. The object's type
// provides, for argument lookup, ref_retain(T*) (one more holder) and
// ref_release(T*) (one holder less; the last one destroys it); an object is
// made with one reference, which adopt() takes over.
#pragma once
#include <cstddef>
#include <utility>

template <typename T>
class ref_handle {
 public:
  ref_handle() = default;
  ref_handle(std::nullptr_t) {}
  // Takes over a reference the caller owns (a new object's, or one kept in
  // a slot until now).
  static ref_handle adopt(T* object) { return ref_handle(object); }
  // One more holder of an object another holder keeps alive meanwhile.
  static ref_handle share(T* object) {
    if (object != nullptr) ref_retain(object);
    return ref_handle(object);
  }

  ref_handle(const ref_handle& other) : object_(other.object_) {
    if (object_ != nullptr) ref_retain(object_);
  }
  ref_handle(ref_handle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ref_handle& operator=(ref_handle other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ref_handle() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) ref_release(object);
  }
  // Hands this holder's reference to an owner that keeps plain pointers (a
  // slot that adopt() empties again).
  T* detach() { return std::exchange(object_, nullptr); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit ref_handle(T* object) : object_(object) {}
  T* object_ = nullptr;
};
