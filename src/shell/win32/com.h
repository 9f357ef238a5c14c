// Small COM helpers for the hand-declared WebView2 interfaces: an owning pointer, handler
// objects built from a callable, and the CoTaskMem string the runtime hands out.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "shell/win32/webview2.h"

namespace zelvara::shell::win32 {

// Owns one reference to an interface whose vtable starts with the IUnknown slots.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->lpVtbl->AddRef(ptr_);
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns (an out parameter, a new object).
  static ComPtr adopt(T* ptr) noexcept {
    ComPtr result;
    result.ptr_ = ptr;
    return result;
  }
  // Adds a reference to a borrowed pointer (an argument of a callback).
  static ComPtr retain(T* ptr) noexcept {
    if (ptr != nullptr) ptr->lpVtbl->AddRef(ptr);
    return adopt(ptr);
  }

  void reset() noexcept {
    if (T* old = std::exchange(ptr_, nullptr)) old->lpVtbl->Release(old);
  }
  T** put() noexcept {
    reset();
    return &ptr_;
  }
  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A string allocated by the runtime with CoTaskMemAlloc; freed the same way.
class CoTaskString {
 public:
  CoTaskString() noexcept = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }
  LPWSTR* put() noexcept {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  const wchar_t* get() const noexcept { return text_; }

 private:
  LPWSTR text_ = nullptr;
};

// A COM object implementing one handler interface (one Invoke in slot 3) by forwarding to a
// callable. The interface struct is the base, so the runtime's pointer is the object itself.
// The IUnknown part of the objects we implement for the runtime: one interface, reference
// counted, deleted on the last release. Derived lists these three first in its vtable.
template <typename Derived, typename Interface>
class ComObject : public Interface {
 protected:
  static Derived* self(Interface* iface) noexcept { return static_cast<Derived*>(iface); }

  static HRESULT STDMETHODCALLTYPE query_interface(Interface* iface, REFIID riid,
                                                   void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    if (wv2::same_guid(riid, IID_IUnknown) || wv2::same_guid(riid, *wv2::iid_of<Interface>)) {
      *out = iface;
      add_ref(iface);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* iface) noexcept {
    return ++self(iface)->references_;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* iface) noexcept {
    Derived* object = self(iface);
    const ULONG remaining = --object->references_;
    if (remaining == 0) delete object;
    return remaining;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Invoke is a noexcept boundary: an exception from the callable becomes E_UNEXPECTED.
template <typename Interface, typename InvokePointer>
class Handler;

template <typename Interface, typename... Args>
class Handler<Interface, HRESULT(STDMETHODCALLTYPE*)(Interface*, Args...) noexcept>
    : public ComObject<
          Handler<Interface, HRESULT(STDMETHODCALLTYPE*)(Interface*, Args...) noexcept>,
          Interface> {
  using Base = ComObject<Handler, Interface>;
  friend Base;

 public:
  using Callback = std::function<HRESULT(Args...)>;
  using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(Interface::lpVtbl)>>;

  // Returns a new object with one reference, owned by the caller.
  static ComPtr<Interface> create(Callback callback) {
    auto* handler = new Handler(std::move(callback));
    return ComPtr<Interface>::adopt(handler);
  }

  // The number of live handler objects of this type; tests use it to see that the reference
  // counting ends in destruction.
  static long live_count() noexcept { return live_.load(); }

 private:
  explicit Handler(Callback callback) : callback_(std::move(callback)) {
    this->lpVtbl = &vtbl_;
    ++live_;
  }
  ~Handler() { --live_; }

  static HRESULT STDMETHODCALLTYPE invoke(Interface* iface, Args... args) noexcept {
    try {
      return Base::self(iface)->callback_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  static constexpr Vtbl vtbl_{&Base::query_interface, &Base::add_ref, &Base::release, &invoke};
  static inline std::atomic<long> live_{0};

  Callback callback_;
};

template <typename Interface>
using HandlerFor =
    Handler<Interface, decltype(std::remove_pointer_t<decltype(Interface::lpVtbl)>::Invoke)>;

template <typename Interface, typename Callable>
ComPtr<Interface> make_handler(Callable&& callable) {
  return HandlerFor<Interface>::create(std::forward<Callable>(callable));
}

}  // namespace zelvara::shell::win32
