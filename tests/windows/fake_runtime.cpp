// A stand-in for the runtime's EmbeddedBrowserWebView.dll: it exports the environment entry
// point, records what the loader passed (reading the options object through its vtable, as
// the runtime does) and answers the completion handler with a configurable error. With
// ZELVARA_FAKE_RUNTIME_LOG set it also appends the record to that file, so a test can see what
// the real executable passed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/webview2.h"
#include "fake_runtime.h"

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

HRESULT configured_result() {
  wchar_t text[32] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_RESULT", text, 32) == 0) return E_FAIL;
  return static_cast<HRESULT>(wcstoul(text, nullptr, 16));
}

}  // namespace

extern "C" __declspec(dllexport) const FakeRuntimeRecord* fake_runtime_record() {
  return &record;
}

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
  if (options != nullptr &&
      SUCCEEDED(options->QueryInterface(iid_environment_options, reinterpret_cast<void**>(&typed)))) {
    read_option(typed, typed->lpVtbl->get_AdditionalBrowserArguments, record.browser_arguments,
                512);
    read_option(typed, typed->lpVtbl->get_TargetCompatibleBrowserVersion,
                record.target_version, 64);
    LPWSTR language = nullptr;
    record.language_is_null =
        SUCCEEDED(typed->lpVtbl->get_Language(typed, &language)) && language == nullptr;
    CoTaskMemFree(language);
    typed->lpVtbl->Release(typed);
  }

  wchar_t log_path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_LOG", log_path, MAX_PATH) != 0) {
    wchar_t text[2048];
    _snwprintf(text, 2048, L"first=%d\ntype=%d\nudf=%ls\nargs=%ls\ntarget=%ls\n",
               first_argument ? 1 : 0, runtime_type, record.user_data_folder,
               record.browser_arguments, record.target_version);
    text[2047] = L'\0';
    char utf8[4096];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, 4096, nullptr, nullptr);
    if (FILE* log = _wfopen(log_path, L"ab"); log != nullptr && length > 1) {
      std::fwrite(utf8, 1, static_cast<std::size_t>(length - 1), log);
      std::fclose(log);
    }
  }
  if (handler == nullptr) return E_POINTER;
  handler->lpVtbl->Invoke(handler, configured_result(), nullptr);
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
