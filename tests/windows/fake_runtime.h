// What the stand-in runtime DLL (fake_runtime.cpp) records about the call it received.
#pragma once

struct FakeRuntimeRecord {
  int calls = 0;
  bool first_argument = false;
  int runtime_type = -1;
  wchar_t user_data_folder[512] = L"";
  wchar_t browser_arguments[512] = L"";
  wchar_t target_version[64] = L"";
  bool language_is_null = false;
};

#include <string>

// Appends one line to the log named by ZELVARA_FAKE_RUNTIME_LOG, if set.
void fake_log(const std::wstring& line);
