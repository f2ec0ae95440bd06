// Shared ownership of an object that lives while anyone holds it: the one
// handle type for the module's shared objects (sockets, TLS contexts), so
// no code counts references by hand. T carries `std::atomic<int> references`
// (1 when made) and a `ref_destroy(T*)` found by argument lookup, which the
// last handle to let go calls.
#pragma once
#include <atomic>
#include <utility>

template <typename T>
class ref_handle {
 public:
  ref_handle() = default;
  ref_handle(std::nullptr_t) {}
  // Takes over the reference a new object was made with.
  static ref_handle adopt(T* object) { return ref_handle(object); }
  // One more reference to an object another holder keeps alive meanwhile.
  static ref_handle share(T* object) {
    if (object != nullptr) object->references.fetch_add(1);
    return ref_handle(object);
  }

  ref_handle(const ref_handle& other) : object_(other.object_) {
    if (object_ != nullptr) object_->references.fetch_add(1);
  }
  ref_handle(ref_handle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ref_handle& operator=(ref_handle other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ref_handle() { reset(); }

  void reset() {
    T* object = std::exchange(object_, nullptr);
    if (object != nullptr && object->references.fetch_sub(1) == 1) ref_destroy(object);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const ref_handle& a, const ref_handle& b) { return a.object_ == b.object_; }

 private:
  explicit ref_handle(T* object) : object_(object) {}
  T* object_ = nullptr;
};
