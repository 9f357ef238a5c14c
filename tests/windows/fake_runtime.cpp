// A stand-in for the runtime's EmbeddedBrowserWebView.dll: it exports the environment entry
// point, records what the loader passed (reading the options object through its vtable, as
// the runtime does) and answers the completion handler with the error in
// ZELVARA_FAKE_RUNTIME_RESULT (hex; E_FAIL when unset) or, for 0, with the stand-in web view of
// fake_web_view.cpp. With ZELVARA_FAKE_RUNTIME_LOG set it also appends what it saw to that file,
// so a test can see what the real executable passed.
#include "fake_runtime.h"

#include <windows.h>

#include <cstdio>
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
  handler->lpVtbl->Invoke(handler, S_OK, environment);
  environment->lpVtbl->Release(environment);
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
