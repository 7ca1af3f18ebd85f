// Caps Lock as far as the windowing system tells it: on X11 the keyboard's
// "Caps Lock" indicator; on any other platform (Wayland, the offscreen
// platform of the tests) nothing is known and no warning is shown.
#pragma once

#include <functional>
#include <optional>

namespace orv {

// Whether Caps Lock is on; nullopt when the windowing system does not say.
std::optional<bool> CapsLockFromWindowingSystem();

using OrvCapsLockProbe = std::function<std::optional<bool>()>;

}  // namespace orv
