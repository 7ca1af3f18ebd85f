/*
 * Asks the X11 display behind the Qt application whether Caps Lock is on. It first asks for the
 * indicator by name and otherwise reads the lowest bit of the core keyboard's indicator state.
 * Without X11 support compiled in, or without an X11 display, it reports nothing known.
 */
#include "app/gui/caps_lock.h"

#include <QGuiApplication>

#if defined(ORV_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace orv {

std::optional<bool> CapsLockFromWindowingSystem() {
#if defined(ORV_HAVE_X11)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  // The indicator is looked up by name: its bit differs between keymaps.
  const Atom caps = XInternAtom(display, "Caps Lock", False);
  Bool on = False;
  if (caps != None && XkbGetNamedIndicator(display, caps, nullptr, &on, nullptr, nullptr) == True) {
    return on == True;
  }
  unsigned int state = 0;
  if (XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return (state & 1U) != 0;
#else
  return std::nullopt;
#endif
}

}  // namespace orv
