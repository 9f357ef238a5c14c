// What the stand-in runtime DLL (fake_runtime.cpp) records about the call it received, and the
// helpers its web view (fake_web_view.cpp) shares with it.
#pragma once

#include <windows.h>

#include <string>

struct FakeRuntimeRecord {
  int calls = 0;
  bool first_argument = false;
  int runtime_type = -1;
  wchar_t user_data_folder[512] = L"";
  wchar_t browser_arguments[512] = L"";
  wchar_t target_version[64] = L"";
  bool language_is_null = false;
};

// Appends one line to the log named by ZELVARA_FAKE_RUNTIME_LOG, if set.
void fake_log(const std::wstring& line);

// Around the completion handler of a creation step ("environment", "controller"): when
// ZELVARA_FAKE_RUNTIME_THROW names the step, the executable's first memory allocation on this
// thread fails, as it would with the memory exhausted, so the shell's code in the handler throws
// std::bad_alloc. The end logs "<step>.invoke=<HRESULT>" with what the handler returned.
// The step "returned" is armed as the entry point returns, with no end: the allocation that
// fails is the set-up's own, and "process_end.failed_allocations=N" is logged at exit.
void fake_begin_step(const wchar_t* step);
void fake_end_step(const wchar_t* step, HRESULT returned);

template <typename Handler, typename Result>
HRESULT fake_complete(const wchar_t* step, Handler* handler, HRESULT error, Result* result) {
  fake_begin_step(step);
  const HRESULT returned = handler->lpVtbl->Invoke(handler, error, result);
  fake_end_step(step, returned);
  return returned;
}
