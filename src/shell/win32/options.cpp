/*
 * Implements the environment options as a hand-built COM object: a static vtable of plain
 * functions over a few fields. The factory hands out the first reference, ComObject counts the
 * others, and the last release deletes the object. Strings are copied in both directions, so
 * neither side keeps a pointer into the other's storage.
 */
#include "shell/win32/options.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

namespace zelvara::shell::win32 {

namespace {

std::atomic<long> live_options{0};

// Answers QueryInterface for this interface only: the runtime, reaching for the newer option
// interfaces, finds none and keeps their defaults.
class EnvironmentOptions
    : public ComObject<EnvironmentOptions, wv2::ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring target_version)
      : arguments_(std::move(arguments)), target_version_(std::move(target_version)) {
    // Must be set before the pointer is handed out, since callers reach every method through it.
    lpVtbl = &vtbl;
    ++live_options;
  }
  // Public because ComObject::release deletes the object through its derived type; that also makes
  // a virtual destructor unnecessary.
  ~EnvironmentOptions() { --live_options; }

 private:
  using Self = wv2::ICoreWebView2EnvironmentOptions;
  // Unset strings are answered with null; set ones with a CoTaskMem copy.
  static HRESULT get_string(const std::optional<std::wstring>& value, LPWSTR* out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Unset is a successful answer with null. A string that is set but empty still yields an
    // allocated copy holding just the terminator.
    if (!value) return S_OK;
    // Counts the terminator: "86" takes 3 characters, 6 bytes.
    const std::size_t bytes = (value->size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    // The out pointer is already null here, so a failed call leaves the caller nothing to free.
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, value->c_str(), bytes);
    *out = copy;
    return S_OK;
  }
  static HRESULT put_string(std::optional<std::wstring>& value, LPCWSTR text) noexcept {
    // The assignment may allocate and throw. An exception leaving this noexcept function would end
    // the process, so it becomes an error code.
    try {
      if (text == nullptr) {
        value.reset();
      } else {
        // Copies up to the terminator, so the caller's text only has to live for the duration of
        // the call.
        value = text;
      }
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  static HRESULT STDMETHODCALLTYPE get_arguments(Self* iface, LPWSTR* out) noexcept {
    return get_string(self(iface)->arguments_, out);
  }
  static HRESULT STDMETHODCALLTYPE put_arguments(Self* iface, LPCWSTR value) noexcept {
    return put_string(self(iface)->arguments_, value);
  }
  static HRESULT STDMETHODCALLTYPE get_language(Self* iface, LPWSTR* out) noexcept {
    return get_string(self(iface)->language_, out);
  }
  static HRESULT STDMETHODCALLTYPE put_language(Self* iface, LPCWSTR value) noexcept {
    return put_string(self(iface)->language_, value);
  }
  static HRESULT STDMETHODCALLTYPE get_target_version(Self* iface, LPWSTR* out) noexcept {
    return get_string(self(iface)->target_version_, out);
  }
  static HRESULT STDMETHODCALLTYPE put_target_version(Self* iface, LPCWSTR value) noexcept {
    return put_string(self(iface)->target_version_, value);
  }
  static HRESULT STDMETHODCALLTYPE get_single_sign_on(Self* iface, BOOL* allow) noexcept {
    if (allow == nullptr) return E_POINTER;
    *allow = self(iface)->single_sign_on_;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_single_sign_on(Self* iface, BOOL allow) noexcept {
    self(iface)->single_sign_on_ = allow;
    return S_OK;
  }

  // The order must match the interface's slots, IUnknown's three first, because callers pick a
  // function by position. The string getters share one signature, as do the string setters, so
  // swapping two of them would still compile and silently answer with the wrong field.
  static constexpr wv2::ICoreWebView2EnvironmentOptionsVtbl vtbl{&query_interface,
                                                                 &add_ref,
                                                                 &release,
                                                                 &get_arguments,
                                                                 &put_arguments,
                                                                 &get_language,
                                                                 &put_language,
                                                                 &get_target_version,
                                                                 &put_target_version,
                                                                 &get_single_sign_on,
                                                                 &put_single_sign_on};

  std::optional<std::wstring> arguments_;
  // The one string the constructor leaves unset: its getter answers null until put_language stores
  // a value.
  std::optional<std::wstring> language_;
  std::optional<std::wstring> target_version_;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace

ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(
    std::wstring additional_browser_arguments, std::wstring target_version) {
  // The new object already counts one reference, so it is adopted; retaining it would raise the
  // count to two and it would never be deleted.
  return ComPtr<wv2::ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(std::move(additional_browser_arguments), std::move(target_version)));
}

long live_environment_options() noexcept { return live_options.load(); }

}  // namespace zelvara::shell::win32
