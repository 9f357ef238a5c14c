// The runtime loader against entries written to the (private, Wine) registry, the way the
// runtime's updater writes them: machine-wide in the 32-bit view, per user in HKCU.
#include "shell/win32/loader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_runtime.h"
#include "shell/win32/com.h"
#include "shell/win32/options.h"

namespace zelvara::shell::win32 {
namespace {

// Builds fake runtime installs on disk and in the registry, then checks which one find_runtime
// picks and what create_environment hands to the chosen DLL. An Entry describes one install;
// RegisteredRuntimes turns entries into files and keys when constructed and deletes the keys when
// destroyed, so a test sees just the installs it lists. The registry outlives the process and is
// shared with others, so two of these tests must not run at once against the same one. The version
// parser is tested from text alone, with no registry involved.
constexpr const wchar_t* stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* beta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* dev = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr const wchar_t* canary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// Lives under the same parent key as the channels above but must not be picked:
// edge_stable_is_not_a_runtime registers a complete folder here and expects no result.
constexpr const wchar_t* edge_stable = L"{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";

// Where the updater's keys end up: HKLM through the 32-bit view (WOW6432Node on 64-bit
// Windows), HKCU unredirected. `native_view` writes HKLM's 64-bit view instead.
enum class Place { machine, user, machine_native_view };

struct Entry {
  Place place;
  const wchar_t* channel;
  std::wstring folder;  // relative to the test's temporary root unless absolute
  // When false, the key is written but no folder or DLL is created. Files from earlier cases stay
  // on disk, so such an entry needs a folder that no other case fills, as x\138.0.3351.48 is.
  bool with_dll = true;
};

std::wstring temp_root() {
  wchar_t buffer[MAX_PATH];
  GetTempPathW(MAX_PATH, buffer);
  // GetTempPathW ends its result with a backslash, so the name is appended without a separator.
  return std::wstring(buffer) + L"zelvara-loader-test";
}

// The 64-bit machine view and HKCU share the plain path; what tells them apart is the hive and the
// view flag that add passes when it creates the key. WOW6432Node is spelled out for Place::machine
// alone.
std::wstring key_path(Place place, const wchar_t* channel) {
  const std::wstring base =
      place == Place::machine ? L"Software\\WOW6432Node\\Microsoft" : L"Software\\Microsoft";
  return base + L"\\EdgeUpdate\\ClientState\\" + channel;
}

HKEY hive_of(Place place) { return place == Place::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

void make_directories(const std::wstring& path) {
  // CreateDirectoryW makes one level at a time, so each prefix is created in turn. Starting at 3
  // steps over the drive root: C:\a\b leads to calls for C:\a and then C:\a\b. The path must
  // therefore start with a drive letter. Levels that exist already make the call fail, which is
  // ignored.
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

// Clears the keys before adding its own as well as at the end, so entries left by an aborted run
// cannot change a result. The folders and DLLs under the temporary root are not removed.
class RegisteredRuntimes {
 public:
  explicit RegisteredRuntimes(const std::vector<Entry>& entries) {
    remove_all();
    for (const Entry& entry : entries) add(entry);
  }
  ~RegisteredRuntimes() { remove_all(); }

  void add(const Entry& entry) {
    // A colon marks an absolute path, such as one starting with C:, which is used as it stands.
    const std::wstring folder = entry.folder.find(L':') == std::wstring::npos
                                    ? temp_root() + L"\\" + entry.folder
                                    : entry.folder;
    if (entry.with_dll) {
      std::wstring dll_dir = folder;
      while (!dll_dir.empty() && dll_dir.back() == L'\\') dll_dir.pop_back();
      dll_dir += L"\\EBWebView\\x64";
      make_directories(dll_dir);
      const std::wstring dll = dll_dir + L"\\EmbeddedBrowserWebView.dll";
      const wchar_t* fake = _wgetenv(L"ZELVARA_TEST_FAKE_RUNTIME_DLL");
      // If the variable is unset or the copy fails, an empty file is created instead. It can be
      // found by a search for the DLL but cannot be loaded as a module.
      if (fake == nullptr || !CopyFileW(fake, dll.c_str(), FALSE)) {
        HANDLE file =
            CreateFileW(dll.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(file);
      }
    }
    HKEY key = nullptr;
    // The flag selects HKLM's 64-bit view explicitly; for the other places the hive and path from
    // key_path decide.
    const REGSAM view = entry.place == Place::machine_native_view ? KEY_WOW64_64KEY : 0;
    // A failed assertion returns from add, not from the test: the failure is recorded and the
    // constructor goes on with the next entry.
    ASSERT_EQ(RegCreateKeyExW(hive_of(entry.place), key_path(entry.place, entry.channel).c_str(), 0,
                              nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Registry string data is measured in bytes and includes the terminating zero: a folder of 10
    // characters gives (10 + 1) * 2 = 22.
    const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   bytes);
    RegCloseKey(key);
  }

  static void remove_all() {
    // Results are ignored because a missing tree is the normal case on a fresh registry.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Microsoft\\EdgeUpdate");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
    // RegDeleteTreeW takes no view flag, so the 64-bit view is chosen when the parent key is
    // opened and the deletion works relative to that handle.
    HKEY native = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, &native) == ERROR_SUCCESS) {
      RegDeleteTreeW(native, L"EdgeUpdate");
      RegCloseKey(native);
    }
  }
};

// The order of entries is the order of writing, not of preference: machine_before_user writes the
// user's entry first and still expects the machine's. per_user and version are compared only when
// channel is set.
struct FindCase {
  const char* name;
  std::vector<Entry> entries;
  std::optional<std::wstring> channel;  // std::nullopt: nothing usable is installed
  bool per_user = false;
  std::wstring version;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

class FindRuntime : public testing::TestWithParam<FindCase> {};

TEST_P(FindRuntime, PicksChannelThenHive) {
  const FindCase& c = GetParam();
  // Must be a named object: a temporary would delete the keys again before find_runtime reads
  // them.
  RegisteredRuntimes registered(c.entries);
  const std::optional<RuntimeInstall> found = find_runtime();
  if (!c.channel) {
    EXPECT_FALSE(found.has_value()) << "found " << (found ? found->dll_path.size() : 0);
    return;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::wstring(found->channel), *c.channel);
  EXPECT_EQ(found->per_user, c.per_user);
  EXPECT_EQ(found->version, c.version);
  // The temporary root varies, so only the end of the path is compared. The size check before the
  // subtraction keeps it from wrapping around on a path that is too short.
  const std::wstring suffix = L"\\" + c.version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  ASSERT_GE(found->dll_path.size(), suffix.size());
  EXPECT_EQ(found->dll_path.substr(found->dll_path.size() - suffix.size()), suffix);
  EXPECT_EQ(found->dll_path.find(L"\\\\"), std::wstring::npos) << "doubled separator";
}

// Different versions let the result show which of the two was picked: 138 for the machine, 137 for
// the user.
const Entry machine_stable{Place::machine, stable, L"m\\138.0.3351.48"};
const Entry user_stable{Place::user, stable, L"u\\137.0.3296.93"};

INSTANTIATE_TEST_SUITE_P(
    Registry, FindRuntime,
    testing::Values(
        FindCase{"nothing_installed", {}, std::nullopt, false, L""},
        FindCase{"machine_stable", {machine_stable}, L"stable", false, L"138.0.3351.48"},
        FindCase{"user_stable", {user_stable}, L"stable", true, L"137.0.3296.93"},
        FindCase{"machine_before_user",
                 {user_stable, machine_stable},
                 L"stable",
                 false,
                 L"138.0.3351.48"},
        FindCase{"stable_channel_before_beta",
                 {{Place::machine, beta, L"b\\139.0.1.2"}, user_stable},
                 L"stable",
                 true,
                 L"137.0.3296.93"},
        FindCase{"dev_before_canary",
                 {{Place::user, canary, L"c\\140.0.1.0"}, {Place::machine, dev, L"d\\139.0.5.0"}},
                 L"dev",
                 false,
                 L"139.0.5.0"},
        FindCase{"trailing_separator",
                 {{Place::machine, stable, L"t\\120.0.2210.91\\"}},
                 L"stable",
                 false,
                 L"120.0.2210.91"},
        FindCase{"minimum_version_accepted",
                 {{Place::machine, stable, L"f\\86.0.616.0"}},
                 L"stable",
                 false,
                 L"86.0.616.0"},
        FindCase{
            "too_old_skipped",
            {{Place::machine, stable, L"o\\86.0.615.99"}, {Place::user, beta, L"b\\139.0.1.2"}},
            L"beta",
            true,
            L"139.0.1.2"},
        FindCase{"missing_dll_skipped",
                 {{Place::machine, stable, L"x\\138.0.3351.48", false},
                  {Place::user, dev, L"d\\139.0.5.0"}},
                 L"dev",
                 true,
                 L"139.0.5.0"},
        FindCase{"version_not_parsed",
                 {{Place::machine, stable, L"g\\Application"}},
                 std::nullopt,
                 false,
                 L""},
        FindCase{"zero_version", {{Place::user, stable, L"z\\0.0.0.0"}}, std::nullopt, false, L""},
        FindCase{"edge_stable_is_not_a_runtime",
                 {{Place::machine, edge_stable, L"e\\138.0.3351.48"}},
                 std::nullopt,
                 false,
                 L""},
        // The updater is a 32-bit program: the loader reads the 32-bit view only.
        FindCase{"machine_64_bit_view_ignored",
                 {{Place::machine_native_view, stable, L"n\\138.0.3351.48"}},
                 std::nullopt,
                 false,
                 L""}),
    [](const testing::TestParamInfo<FindCase>& param) { return std::string(param.param.name); });

TEST(RuntimeVersion, ParsesFourDecimalParts) {
  struct Case {
    const wchar_t* text;
    std::optional<RuntimeVersion> expected;
  };
  // A part too large for 32 bits, such as 9999999999, must be refused and not wrap to a smaller
  // number. Signs, spaces, empty parts and trailing dots are refused too.
  const Case cases[] = {
      {L"138.0.3351.48", RuntimeVersion{138, 0, 3351, 48}},
      {L"86.0.616.0", RuntimeVersion{86, 0, 616, 0}},
      {L"0.0.0.0", RuntimeVersion{0, 0, 0, 0}},
      {L"138.0.3351", std::nullopt},
      {L"138.0.3351.48.1", std::nullopt},
      {L"138..3351.48", std::nullopt},
      {L"138.0.3351.48.", std::nullopt},
      {L"138.0.3351.4b", std::nullopt},
      {L" 138.0.3351.48", std::nullopt},
      {L"-1.0.0.0", std::nullopt},
      {L"9999999999.0.0.0", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_runtime_version(c.text), c.expected)
        << testing::PrintToString(std::wstring(c.text));
  }
}

TEST(CreateEnvironment, CallsTheRuntimeEntryPointWithOurOptions) {
  // Without the fake DLL, add would leave an empty file and the load would fail for a reason
  // unrelated to this test.
  ASSERT_NE(_wgetenv(L"ZELVARA_TEST_FAKE_RUNTIME_DLL"), nullptr);
  RegisteredRuntimes registered({{Place::user, stable, L"fake\\138.0.3351.48"}});
  const std::optional<RuntimeInstall> runtime = find_runtime();
  ASSERT_TRUE(runtime.has_value());

  int invoked = 0;
  HRESULT seen = S_OK;
  auto options = make_environment_options(default_browser_arguments, runtime->version);
  // The lambda writes to locals by reference, which needs the callback to run while they are
  // alive. The count is read right after create_environment returns, so the test also expects the
  // fake to call back before then.
  auto handler = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT error, wv2::ICoreWebView2Environment* environment) {
        ++invoked;
        seen = error;
        EXPECT_EQ(environment, nullptr);
        return S_OK;
      });
  // 80070005 is E_ACCESSDENIED in hexadecimal. The variable is cleared straight after the call so
  // that later tests do not inherit the result.
  SetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_RESULT", L"80070005");
  const HRESULT started = create_environment(*runtime, L"C:\\profile\\com.zelvara.desktop",
                                             options.get(), handler.get());
  SetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_RESULT", nullptr);
  // Starting and completing are reported separately: the call itself succeeds while the handler
  // receives the error and a null environment.
  EXPECT_EQ(started, S_OK);
  EXPECT_EQ(invoked, 1);
  EXPECT_EQ(seen, E_ACCESSDENIED);

  // The module stays loaded; ask it what it was given.
  HMODULE module = GetModuleHandleW(runtime->dll_path.c_str());
  // GetModuleHandleW adds no reference, so the record read below is valid only while the loader
  // keeps the module loaded.
  ASSERT_NE(module, nullptr);
  const auto get_record = reinterpret_cast<const FakeRuntimeRecord* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "fake_runtime_record")));
  ASSERT_NE(get_record, nullptr);
  const FakeRuntimeRecord* record = get_record();
  EXPECT_EQ(record->calls, 1);
  EXPECT_TRUE(record->first_argument);
  EXPECT_EQ(record->runtime_type, 0);
  EXPECT_STREQ(record->user_data_folder, L"C:\\profile\\com.zelvara.desktop");
  EXPECT_STREQ(record->browser_arguments,
               L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  EXPECT_STREQ(record->target_version, L"138.0.3351.48");
  EXPECT_TRUE(record->language_is_null);
}

TEST(CreateEnvironment, FailsWithoutCallingBackWhenTheDllCannotBeLoaded) {
  RuntimeInstall missing{L"C:\\nowhere\\138.0.3351.48", L"138.0.3351.48",
                         L"C:\\nowhere\\138.0.3351.48\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
                         L"stable", false};
  int invoked = 0;
  auto handler = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, wv2::ICoreWebView2Environment*) {
        ++invoked;
        return S_OK;
      });
  // A load failure is reported through the return value alone, so a caller that waits for the
  // handler must check the result first.
  EXPECT_TRUE(FAILED(create_environment(missing, nullptr, nullptr, handler.get())));
  // The DLL is missing here too, yet the answer is E_POINTER: a null handler takes precedence over
  // the load failure.
  EXPECT_EQ(create_environment(missing, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(invoked, 0);
}

}  // namespace
}  // namespace zelvara::shell::win32
