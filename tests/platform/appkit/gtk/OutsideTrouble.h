#pragma once
// What the on-screen tests of windows destroyed by other programs share: the destruction from a
// connection of its own, and what GLib, GDK and GTK log meanwhile.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

// Last: Xlib's macros would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace outside_trouble {

// Destroys the X window from a connection of its own and waits until the server has done it.
inline void destroyFromAnotherProgram(::Window id) {
  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  XDestroyWindow(other, id);
  XSync(other, False);
  XCloseDisplay(other);
}

// The warnings and criticals GLib, GDK and GTK log while it lives, each also passed on.
class LoggedTrouble {
 public:
  LoggedTrouble() { previous_ = g_log_set_default_handler(onLog, this); }
  ~LoggedTrouble() { g_log_set_default_handler(previous_, nullptr); }
  LoggedTrouble(const LoggedTrouble&) = delete;
  LoggedTrouble& operator=(const LoggedTrouble&) = delete;
  std::string text() const { return text_; }

 private:
  static void onLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    auto* self = static_cast<LoggedTrouble*>(data);
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
      self->text_ += std::string(domain ? domain : "") + ": " + (message ? message : "") + "\n";
    self->previous_(domain, level, message, nullptr);
  }

  GLogFunc previous_ = nullptr;
  std::string text_;
};

}  // namespace outside_trouble
