#include "core/title_bar.h"

namespace zelvara::core {

void apply_title_bar_appearance(const SetWindowAttribute& set_attribute) {
  constexpr std::uint32_t light = 0;
  constexpr std::int32_t s_ok = 0;
  // Windows 10 releases before 20H1 know the dark-mode switch only under its older number.
  if (set_attribute(dwm_use_immersive_dark_mode, light) != s_ok) {
    (void)set_attribute(dwm_use_immersive_dark_mode_before_20h1, light);
  }
  // Releases without these attributes refuse them; the window then keeps the system's colours.
  (void)set_attribute(dwm_window_corner_preference, dwm_corner_round);
  (void)set_attribute(dwm_border_color, 0x00E7E7EAu);
  (void)set_attribute(dwm_caption_color, 0x00FAFAFBu);
  (void)set_attribute(dwm_text_color, 0x001F1D1Du);
}

}  // namespace zelvara::core
