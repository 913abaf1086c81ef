#include "platform/appkit/gtk/Screens.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"

namespace ak::gtk {

namespace {

// The height of a menu bar of one line, as the theme draws it.
double menuBarStripHeight() {
  GtkWidget* probe = gtk_menu_bar_new();
  g_object_ref_sink(probe);
  gtk_menu_shell_append(GTK_MENU_SHELL(probe), gtk_menu_item_new_with_label("File"));
  gtk_widget_show_all(probe);
  int natural = 0;
  gtk_widget_get_preferred_height(probe, nullptr, &natural);
  gtk_widget_destroy(probe);
  g_object_unref(probe);
  return natural;
}

Rect rectOf(const GdkRectangle& g) {
  return MakeRect(g.x, g.y, g.width, g.height);
}

// The bottom of the lowest monitor; 0 without a display or monitors.
double monitorsHeight() {
  GdkDisplay* display = gdk_display_get_default();
  double height = 0;
  for (int i = 0, count = display ? gdk_display_get_n_monitors(display) : 0; i < count; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    height = std::max(height, double(g.y + g.height));
  }
  return height;
}

}  // namespace

Rect x11RectOfFrame(const Rect& frame, double screensHeight) {
  return MakeRect(frame.origin.x, screensHeight - MaxY(frame), frame.size.width, frame.size.height);
}

Rect frameOfX11Rect(const Rect& rect, double screensHeight) {
  return MakeRect(rect.origin.x, screensHeight - rect.origin.y - rect.size.height, rect.size.width,
                  rect.size.height);
}

double screensHeight() {
  if (const double height = monitorsHeight(); height > 0) return height;
  double height = 0;
  for (const auto& screen : Screen::screens()) height = std::max(height, MaxY(screen->frame()));
  return height;
}

std::optional<double> Screens::update() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  // A display between two configurations may list none: the screens stay as they were.
  if (count == 0) return std::nullopt;
  const double height = monitorsHeight();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary) primary = gdk_display_get_monitor(display, 0);
  // The main window's menu bar stands above its frame, on whichever screen the window lies:
  // every visible frame leaves room for it at the top, as the platform's menu bar strip does.
  const double strip = menuBarStripHeight();
  std::vector<Rect> frames;
  std::vector<Rect> visibleFrames;
  for (int i = -1; i < count; ++i) {
    GdkMonitor* m = i < 0 ? primary : gdk_display_get_monitor(display, i);
    if (!m || (i >= 0 && m == primary)) continue;
    GdkRectangle g, work;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &work);
    // The bottom-left origin of the main screen's coordinates.
    frames.push_back(frameOfX11Rect(rectOf(g), height));
    Rect visible = frameOfX11Rect(rectOf(work), height);
    visible.size.height = std::max(0.0, visible.size.height - strip);
    visibleFrames.push_back(visible);
  }
  const bool changed = !Screen::screens().empty() && height_ > 0;
  // Frames count from the bottom of the screens' area: when that area's height changes, every
  // window's frame follows, so that the window stays where the system shows it.
  const double shift = changed ? height - height_ : 0;
  Screen::setScreenFrames_visibleFrames(frames, visibleFrames);
  height_ = height;
  if (!changed) return std::nullopt;
  return shift;
}

double Screens::height() const {
  return height_ > 0 ? height_ : screensHeight();
}

int Screens::coveredMonitor(const Window& window) const {
  if ((window.styleMask() & TitledWindowMask) || window.level() <= CGWindowLevelForKey(8)) return -1;
  GdkDisplay* display = gdk_display_get_default();
  const Rect f = window.frame();
  for (int i = 0, count = display ? gdk_display_get_n_monitors(display) : 0; i < count; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    if (f == frameOfX11Rect(rectOf(g), height())) return i;
  }
  return -1;
}

}  // namespace ak::gtk
