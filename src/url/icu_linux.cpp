// The system's ICU on Linux. ICU's common library is libicuuc.so.NN, and every function in it
// carries the suffix _NN ("uidna_openUTS46_72"), so a binary linked against one release does
// not run with the next. Instead the library is found at run time: the one already loaded
// into the process (the web engine links it, so in the program it is always there), or else
// the newest one in the directories the dynamic loader searches first. Nothing here names a
// version, so a later ICU is found as well as today's.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "url/icu.h"

namespace zelvara::url::icu {
namespace {

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The file names of the shared objects loaded into the process, in the loader's order.
std::vector<std::string> loaded_objects() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &paths);
  return paths;
}

// Where a newly installed ICU is looked for: the directories of LD_LIBRARY_PATH, as the
// dynamic loader does, then the system's own library directory, which is where the C
// library was loaded from (under /usr as well, for a system whose /lib is not merged).
std::vector<std::string> library_directories() {
  std::vector<std::string> directories;
  if (const char* path = secure_getenv("LD_LIBRARY_PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) directories.emplace_back(entry);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const std::string& object : loaded_objects()) {
    if (base_name(object) != "libc.so.6") continue;
    const std::string directory(directory_of(object));
    directories.push_back(directory);
    if (directory.starts_with("/lib")) directories.push_back("/usr" + directory);
    break;
  }
  return directories;
}

class SharedLibrary final : public Library {
 public:
  SharedLibrary(void* handle, int major_version)
      : handle_(handle), suffix_("_" + std::to_string(major_version)) {}
  void* function(const char* name) const override {
    const std::string versioned = name + suffix_;
    if (void* found = dlsym(handle_, versioned.c_str())) return found;
    // An ICU built without versioned names, as some distributions do.
    return dlsym(handle_, name);
  }

 private:
  void* handle_;
  std::string suffix_;
};

std::unique_ptr<const SharedLibrary> open_system_icu() {
  std::optional<IcuFile> file = loaded_icuuc();
  for (const std::string& directory : library_directories()) {
    if (file) break;
    file = newest_icuuc_in(directory);
  }
  if (!file) return nullptr;
  // For the library already loaded this only takes another reference to it. Never closed.
  void* handle = dlopen(file->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::make_unique<SharedLibrary>(handle, file->major_version);
}

}  // namespace

std::optional<int> icuuc_major_version(std::string_view file_name) {
  constexpr std::string_view prefix = "libicuuc.so.";
  if (!file_name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = file_name.substr(prefix.size());
  std::optional<int> major;
  // One or more dot-separated numbers, the first of which is the major version.
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      if (digits == 4) return std::nullopt;  // no such release; keeps the value in range
      value = value * 10 + (rest[digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (!major) major = value;
    rest.remove_prefix(digits);
    if (rest.empty()) break;
    if (rest.front() != '.') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (*major == 0) return std::nullopt;
  return major;
}

std::optional<IcuFile> loaded_icuuc() {
  for (const std::string& object : loaded_objects()) {
    if (const std::optional<int> major = icuuc_major_version(base_name(object))) {
      return IcuFile{object, *major};
    }
  }
  return std::nullopt;
}

std::optional<IcuFile> newest_icuuc_in(const std::string& directory) {
  std::optional<IcuFile> newest;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::optional<int> major = icuuc_major_version(name);
    if (!major) continue;
    // Of one release's names, the shortest is the one the loader itself uses
    // ("libicuuc.so.72", not "libicuuc.so.72.1").
    if (!newest || *major > newest->major_version ||
        (*major == newest->major_version && entry.path().string().size() < newest->path.size())) {
      newest = IcuFile{entry.path().string(), *major};
    }
  }
  return newest;
}

const Library* system_library() {
  static const std::unique_ptr<const SharedLibrary> library = open_system_icu();
  return library.get();
}

}  // namespace zelvara::url::icu
