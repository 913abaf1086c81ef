// Another program resizes a window when no window manager stands between (X does what it asks,
// whatever the window's size hints say): the window keeps its minimum size and its top left, as
// the hints' north-west gravity has it, so that its title bar (and its menu bar) stays where it
// was, also when the toplevel was made shorter than its menu bar, and each time it is resized so.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/appkit/Application.h"
#include "platform/appkit/Make.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/gtk/Presenter.h"
#include "platform/testing/gtk/PointerDrag.h"
#include "platform/testing/gtk/Screen.h"
#include "tests/platform/appkit/gtk/OutsideTrouble.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace resize_from_outside_test {

using pltest::frameText;

// The X11 top left of the window's toplevel.
pltest::ScreenPoint toplevelOrigin(const ns::Ref<ak::Window>& window) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window))), &x,
                        &y);
  return {x, y};
}

// Resizes the window's toplevel from a connection of its own, as `xdotool windowsize` does.
void resizeFromAnotherProgram(const ns::Ref<ak::Window>& window, int width, int height) {
  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  XResizeWindow(
      other, GDK_WINDOW_XID(gtk_widget_get_window(static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window)))),
      width, height);
  XCloseDisplay(other);
}

// Counts the toplevel's configures in `count` until the handler answered is disconnected.
gulong countConfigures(GtkWidget* toplevel, int* count) {
  return g_signal_connect(toplevel, "configure-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                            ++*static_cast<int*>(n);
                            return FALSE;
                          }),
                          count);
}

// The application's main menu while it lives: the main window shows it as a bar above its content.
class MainMenu {
 public:
  explicit MainMenu(std::initializer_list<const char*> titles = {"File"}) {
    auto root = ak::Menu::initWithTitle("");
    for (const char* title : titles)
      root->addItemWithTitle_action_keyEquivalent(title, {}, "")->setSubmenu(ak::Menu::initWithTitle(title));
    ak::Application::sharedApplication()->setMainMenu(root);
  }
  ~MainMenu() { ak::Application::sharedApplication()->setMainMenu(nullptr); }
  MainMenu(const MainMenu&) = delete;
  MainMenu& operator=(const MainMenu&) = delete;
};

TEST(GtkResizeFromOutsideTest, BelowTheMinimumTheWindowKeepsItsMinimumAndItsTopLeftWithoutAManager) {
  pltest::OnScreenApp app;
  // 800x500 (its content under a 22-point title bar) with its top left at X11 100,100.
  const double top = pltest::screensTop();
  auto window = app.window(ak::MakeRect(100, top - 100 - 500, 800, 478));
  ASSERT_EQ(frameText(window->frame()), frameText(ak::MakeRect(100, top - 600, 800, 500)));
  window->setMinSize(ak::MakeSize(660, 449));
  ASSERT_TRUE(app.waitUntilShown(window));
  ASSERT_EQ(toplevelOrigin(window).y, 100);

  resizeFromAnotherProgram(window, 400, 300);
  ASSERT_TRUE(app.settle([&] { return window->frame().size.width != 800 && pltest::placedAsFramed(window); }))
      << frameText(window->frame());
  EXPECT_EQ(window->frame().size.width, 660);
  EXPECT_EQ(window->frame().size.height, 449);
  EXPECT_EQ(toplevelOrigin(window).x, 100);
  EXPECT_EQ(toplevelOrigin(window).y, 100) << frameText(window->frame());

  // Again, the window already at its minimum: it asks for the same frame as the first time.
  auto* toplevel = static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window));
  int configures = 0;
  const gulong counting = countConfigures(toplevel, &configures);
  GdkWindow* shown = gtk_widget_get_window(toplevel);
  resizeFromAnotherProgram(window, 500, 300);
  // Until the toplevel, as the server last configured it, is the window's frame again.
  EXPECT_TRUE(app.settle([&] {
    return configures > 0 && gdk_window_get_width(shown) == std::lround(window->frame().size.width) &&
           gdk_window_get_height(shown) == std::lround(window->frame().size.height);
  })) << gdk_window_get_width(shown)
      << "x" << gdk_window_get_height(shown);
  g_signal_handler_disconnect(toplevel, counting);
  EXPECT_EQ(gdk_window_get_width(shown), 660);
  EXPECT_EQ(gdk_window_get_height(shown), 449);
  EXPECT_EQ(toplevelOrigin(window).y, 100) << frameText(window->frame());
}

// The main window, its menu bar above its content, made shorter than the bar: its content keeps
// its top, below the bar, and the bar stays where it was instead of going up by what was missing.
TEST(GtkResizeFromOutsideTest, ShorterThanItsMenuBarTheMainWindowKeepsItsTopLeftWithoutAManager) {
  pltest::OnScreenApp app;
  MainMenu menu;
  const double top = pltest::screensTop();
  auto window = app.window(ak::MakeRect(100, top - 100 - 500, 800, 478));
  window->setMinSize(ak::MakeSize(660, 449));
  ASSERT_TRUE(app.waitUntilShown(window));
  ASSERT_TRUE(app.settle([] { return pltest::labelOnScreen("File").has_value(); }));
  const pltest::ScreenPoint before = toplevelOrigin(window);
  ASSERT_LT(before.y, 100) << "no menu bar above the content";

  resizeFromAnotherProgram(window, 10, 10);
  ASSERT_TRUE(app.settle([&] { return window->frame().size.width != 800 && pltest::placedAsFramed(window); }))
      << frameText(window->frame());
  EXPECT_EQ(window->frame().size.width, 660);
  EXPECT_EQ(window->frame().size.height, 449);
  EXPECT_EQ(toplevelOrigin(window).x, before.x);
  EXPECT_EQ(toplevelOrigin(window).y, before.y) << frameText(window->frame());
  EXPECT_EQ(ak::MaxY(window->frame()), top - 100) << frameText(window->frame());
}

// The main window made narrower than its menu bar, again and again: GTK lays the toplevel out at
// the size another program gave it until the window's own size is back, and a bar given less
// than its items need is a fault to GTK, which says so on standard error each time.
TEST(GtkResizeFromOutsideTest, NarrowerThanItsMenuBarTheMainWindowLogsNothingWithoutAManager) {
  pltest::OnScreenApp app;
  MainMenu menu({"Pelorin", "File", "Edit", "Go", "View", "Playback", "Account"});
  const double top = pltest::screensTop();
  auto window = app.window(ak::MakeRect(100, top - 100 - 500, 800, 478));
  window->setMinSize(ak::MakeSize(660, 449));
  ASSERT_TRUE(app.waitUntilShown(window));
  ASSERT_TRUE(app.settle([] { return pltest::labelOnScreen("Account").has_value(); }));
  auto* toplevel = static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window));
  GdkWindow* shown = gtk_widget_get_window(toplevel);
  int configures = 0;
  const gulong counting = countConfigures(toplevel, &configures);
  outside_trouble::LoggedTrouble logged;

  resizeFromAnotherProgram(window, 1, 1);
  ASSERT_TRUE(app.settle([&] { return window->frame().size.width != 800 && pltest::placedAsFramed(window); }))
      << frameText(window->frame());
  ASSERT_EQ(window->frame().size.width, 660);
  ASSERT_EQ(window->frame().size.height, 449);
  // The toplevel as it stands at the window's minimum, its bar above the content.
  const int width = gdk_window_get_width(shown), height = gdk_window_get_height(shown);
  // Narrow, narrow and short, narrow and tall, a pixel: each is undone, the window keeping the
  // height it was given where that is above its minimum.
  const int sizes[][2] = {{300, 700}, {1, 1},     {40, 20}, {200, 2000},
                          {300, 700}, {120, 449}, {1, 900}, {1, 1}};
  for (const auto& size : sizes) {
    const int undoneHeight = std::max(size[1], height);
    configures = 0;
    resizeFromAnotherProgram(window, size[0], size[1]);
    ASSERT_TRUE(app.settle([&] {
      return configures > 1 && gdk_window_get_width(shown) == width &&
             gdk_window_get_height(shown) == undoneHeight;
    })) << size[0]
        << "x" << size[1] << ": " << gdk_window_get_width(shown) << "x" << gdk_window_get_height(shown);
  }
  g_signal_handler_disconnect(toplevel, counting);
  EXPECT_EQ(window->frame().size.width, 660);
  EXPECT_EQ(window->frame().size.height, 449);
  EXPECT_EQ(logged.text(), "");
}

}  // namespace resize_from_outside_test
