// The system's ICU on Windows: icu.dll, part of Windows 10 1903 and later. Its functions carry
// their plain names. mingw-w64 has no import library for it, so it is loaded at run time;
// where it is missing, every international domain fails and the parser reports it.
#include <windows.h>

#include <memory>

#include "url/icu.h"

namespace zelvara::url::icu {
namespace {

class DllLibrary final : public Library {
 public:
  explicit DllLibrary(HMODULE module) : module_(module) {}
  void* function(const char* name) const override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

}  // namespace

const Library* system_library() {
  // Loaded once and never unloaded. Only System32 is searched, so no icu.dll beside the
  // executable is picked up.
  static const std::unique_ptr<const DllLibrary> library = []() -> std::unique_ptr<DllLibrary> {
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return std::make_unique<DllLibrary>(module);
  }();
  return library.get();
}

}  // namespace zelvara::url::icu
