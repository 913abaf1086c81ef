#pragma once
// The display's monitors as ak's screens, and the one conversion between ak's frames (from the
// bottom left of all screens together) and X11's positions (from their top left).
#include <optional>

#include "platform/appkit/Geometry.h"

namespace ak {
class Window;
}  // namespace ak

namespace ak::gtk {

// The X11 rectangle (top-left origin) of a frame in ak's coordinates (bottom-left origin) on
// screens `screensHeight` tall, and back.
Rect x11RectOfFrame(const Rect& frame, double screensHeight);
Rect frameOfX11Rect(const Rect& rect, double screensHeight);

// The height of all screens together as the display lists its monitors; the screens ak knows
// when it lists none.
double screensHeight();

// The display's monitors, read into ak's screens.
class Screens {
 public:
  // Reads the monitors into ak's screens. Answers how far every frame moves when the screens
  // were known before (their height changed by that much); nullopt the first time, and when the
  // display lists no monitor (the screens stay as they were).
  std::optional<double> update();

  // The height of all screens together: the one every conversion between ak's frames and X11
  // positions is made over.
  double height() const;

  // The monitor (GDK's index) a window covers whole above everything, as a borderless window
  // above the menu bar's level covering a screen does on the original platform; -1 for none.
  int coveredMonitor(const Window& window) const;

 private:
  double height_ = 0;
};

}  // namespace ak::gtk
