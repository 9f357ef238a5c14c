// A stand-in for the runtime's EmbeddedBrowserWebView.dll: it exports the environment entry
// point, records what the loader passed (reading the options object through its vtable, as
// the runtime does) and answers the completion handler with the error in
// ZELVARA_FAKE_RUNTIME_RESULT (hex; E_FAIL when unset) or, for 0, with the stand-in web view of
// fake_web_view.cpp. With ZELVARA_FAKE_RUNTIME_LOG set it also appends what it saw to that file,
// so a test can see what the real executable passed.
#include "fake_runtime.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/win32/webview2.h"

using namespace zelvara::shell::wv2;

namespace {

FakeRuntimeRecord record;

void copy_string(wchar_t* out, std::size_t capacity, const wchar_t* text) {
  if (text == nullptr) text = L"<null>";
  lstrcpynW(out, text, static_cast<int>(capacity));
}

void read_option(ICoreWebView2EnvironmentOptions* options,
                 HRESULT(STDMETHODCALLTYPE* getter)(ICoreWebView2EnvironmentOptions*, LPWSTR*),
                 wchar_t* out, std::size_t capacity) {
  LPWSTR value = nullptr;
  if (SUCCEEDED(getter(options, &value))) copy_string(out, capacity, value);
  CoTaskMemFree(value);
}

// The executable's import of the C library's malloc, redirected once to failing_malloc, which
// fails one call on the thread that armed it and passes every other call through.
using MallocFunction = void*(__cdecl*)(std::size_t);
MallocFunction real_malloc = nullptr;
std::atomic<DWORD> failing_thread{0};
std::atomic<int> failed_allocations{0};

void* __cdecl failing_malloc(std::size_t size) {
  DWORD armed = GetCurrentThreadId();
  if (failing_thread.compare_exchange_strong(armed, 0)) {
    ++failed_allocations;
    return nullptr;
  }
  return real_malloc(size);
}

bool redirect_malloc() {
  if (real_malloc != nullptr) return true;
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* module =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       module->Name != 0; ++module) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + module->Name), "msvcrt.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* import =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(import->Name), "malloc") != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection)) {
        return false;
      }
      real_malloc = reinterpret_cast<MallocFunction>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(&failing_malloc);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

HRESULT configured_result() {
  wchar_t text[32] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_RESULT", text, 32) == 0) return E_FAIL;
  return static_cast<HRESULT>(wcstoul(text, nullptr, 16));
}

}  // namespace

ICoreWebView2Environment* fake_environment_create();

void fake_log(const std::wstring& line) {
  wchar_t log_path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_LOG", log_path, MAX_PATH) == 0) return;
  const std::wstring text = line + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  if (FILE* log = _wfopen(log_path, L"ab")) {
    std::fwrite(utf8.data(), 1, utf8.size(), log);
    std::fclose(log);
  }
}

void fake_begin_step(const wchar_t* step) {
  wchar_t failing_step[32] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_THROW", failing_step, 32) == 0 ||
      lstrcmpW(failing_step, step) != 0) {
    return;
  }
  if (!redirect_malloc()) {
    fake_log(std::wstring(step) + L".allocation_failure=unavailable");
    return;
  }
  failing_thread = GetCurrentThreadId();
}

void fake_end_step(const wchar_t* step, HRESULT returned) {
  DWORD armed = GetCurrentThreadId();
  failing_thread.compare_exchange_strong(armed, 0);
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(returned));
  fake_log(std::wstring(step) + L".invoke=" + text + L" failed_allocations=" +
           std::to_wstring(failed_allocations.exchange(0)));
}

extern "C" __declspec(dllexport) const FakeRuntimeRecord* fake_runtime_record() { return &record; }

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool first_argument, int runtime_type, const wchar_t* user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ++record.calls;
  record.first_argument = first_argument;
  record.runtime_type = runtime_type;
  copy_string(record.user_data_folder, 512, user_data_folder);
  record.language_is_null = false;
  ICoreWebView2EnvironmentOptions* typed = nullptr;
  if (options != nullptr && SUCCEEDED(options->QueryInterface(iid_environment_options,
                                                              reinterpret_cast<void**>(&typed)))) {
    read_option(typed, typed->lpVtbl->get_AdditionalBrowserArguments, record.browser_arguments,
                512);
    read_option(typed, typed->lpVtbl->get_TargetCompatibleBrowserVersion, record.target_version,
                64);
    LPWSTR language = nullptr;
    record.language_is_null =
        SUCCEEDED(typed->lpVtbl->get_Language(typed, &language)) && language == nullptr;
    CoTaskMemFree(language);
    typed->lpVtbl->Release(typed);
  }

  wchar_t log_path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_LOG", log_path, MAX_PATH) != 0) {
    fake_log(L"first=" + std::to_wstring(first_argument ? 1 : 0));
    fake_log(L"type=" + std::to_wstring(runtime_type));
    fake_log(std::wstring(L"udf=") + record.user_data_folder);
    fake_log(std::wstring(L"args=") + record.browser_arguments);
    fake_log(std::wstring(L"target=") + record.target_version);
  }
  if (handler == nullptr) return E_POINTER;
  const HRESULT result = configured_result();
  if (FAILED(result)) {
    handler->lpVtbl->Invoke(handler, result, nullptr);
    return S_OK;
  }
  ICoreWebView2Environment* environment = fake_environment_create();
  fake_complete(L"environment", handler, S_OK, environment);
  environment->lpVtbl->Release(environment);
  // Every handler has run by now (the stand-in answers at once): what allocates next is the
  // set-up's own code, outside any callback of ours.
  fake_begin_step(L"returned");
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // At the end of the process: whether the allocation armed by the "returned" step failed.
  if (reason == DLL_PROCESS_DETACH && real_malloc != nullptr) {
    fake_log(L"process_end.failed_allocations=" + std::to_wstring(failed_allocations.load()));
  }
  return TRUE;
}
