// The fixed application context handed to the window shell at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"

namespace zelvara::core {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self'";

struct ConfigurationRecord {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // windows opened from configuration: none
  std::string content_security_policy;
  bool freeze_prototypes = false;
  bool global_interface_object = false;
  std::string frontend_dist = "../frontend";
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  std::vector<std::uint8_t> pixels;  // 4 bytes a pixel, red first, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Page scripts may call no command of the shell: the grant list is empty and stays so.
struct PermissionSet {
  std::vector<std::string> grants;
};

struct ApplicationContext {
  ConfigurationRecord config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  PermissionSet permissions;
  const AssetTable* assets = nullptr;
};

// Reads the default window icon; absent on any failure (only the Windows build has one).
using IconReader = std::function<std::expected<RgbaImage, std::string>()>;

std::expected<ApplicationContext, std::string> create_application_context(
    const AssetTable& assets, const IconReader& read_icon);

}  // namespace zelvara::core
