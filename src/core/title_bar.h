// The fixed light title-bar appearance, as a sequence of Desktop Window Manager attributes.
// Kept free of <windows.h> so that the sequence is testable anywhere; the Windows shell passes
// a function that calls DwmSetWindowAttribute with a 4-byte value.
#pragma once

#include <cstdint>
#include <functional>

namespace zelvara::core {

// Returns the HRESULT of the call (0 is S_OK).
using SetWindowAttribute = std::function<std::int32_t(std::uint32_t attribute, std::uint32_t value)>;

inline constexpr std::uint32_t dwm_use_immersive_dark_mode = 20;
inline constexpr std::uint32_t dwm_use_immersive_dark_mode_before_20h1 = 19;
inline constexpr std::uint32_t dwm_window_corner_preference = 33;
inline constexpr std::uint32_t dwm_border_color = 34;
inline constexpr std::uint32_t dwm_caption_color = 35;
inline constexpr std::uint32_t dwm_text_color = 36;
inline constexpr std::uint32_t dwm_corner_round = 2;

// Dark mode off (retrying with 19 only when 20 did not return S_OK), rounded corners, then the
// border, caption and caption-text colours. Results other than the first are ignored.
void apply_title_bar_appearance(const SetWindowAttribute& set_attribute);

}  // namespace zelvara::core
