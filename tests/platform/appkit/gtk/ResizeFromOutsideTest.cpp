// Another program resizes a window when no window manager stands between (X does what it asks,
// whatever the window's size hints say): the window keeps its minimum size and its top left, as
// the hints' north-west gravity has it, so that its title bar stays where it was.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/appkit/Make.h"
#include "platform/appkit/gtk/Presenter.h"
#include "platform/testing/gtk/PointerDrag.h"
#include "platform/testing/gtk/Screen.h"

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

TEST(GtkResizeFromOutsideTest, BelowTheMinimumTheWindowKeepsItsMinimumAndItsTopLeftWithoutAManager) {
  pltest::OnScreenApp app;
  // 800x500 (its content under a 22-point title bar) with its top left at X11 100,100.
  const double top = pltest::screensTop();
  auto window = app.window(ak::MakeRect(100, top - 100 - 500, 800, 478));
  ASSERT_EQ(frameText(window->frame()), frameText(ak::MakeRect(100, top - 600, 800, 500)));
  window->setMinSize(ak::MakeSize(660, 449));
  ASSERT_TRUE(app.waitUntilShown(window));
  ASSERT_EQ(toplevelOrigin(window).y, 100);

  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  XResizeWindow(
      other, GDK_WINDOW_XID(gtk_widget_get_window(static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window)))),
      400, 300);
  XCloseDisplay(other);
  ASSERT_TRUE(app.settle([&] { return window->frame().size.width != 800 && pltest::placedAsFramed(window); }))
      << frameText(window->frame());
  EXPECT_EQ(window->frame().size.width, 660);
  EXPECT_EQ(window->frame().size.height, 449);
  EXPECT_EQ(toplevelOrigin(window).x, 100);
  EXPECT_EQ(toplevelOrigin(window).y, 100) << frameText(window->frame());
}

}  // namespace resize_from_outside_test
