// Windows of ours that another program destroys (XDestroyWindow from a connection of its own, as
// `xdotool windowclose` does): a toplevel, an alert hanging as a sheet, and GDK's hidden leader
// window. Nothing ends the run, nothing is logged, and the window closes as its close button
// closes it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Make.h"
#include "platform/appkit/gtk/Presenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/ChildTest.h"
#include "platform/testing/gtk/Screen.h"
#include "tests/platform/appkit/gtk/OutsideTrouble.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace destroyed_outside_test {

using ak::MakeRect;
using pltest::OnScreenApp;

::Window toplevelId(const ns::Ref<ak::Window>& window) {
  auto* toplevel = static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window));
  GdkWindow* gdkWindow = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  return gdkWindow ? gdk_x11_window_get_xid(gdkWindow) : 0;
}

using outside_trouble::destroyFromAnotherProgram;
using outside_trouble::LoggedTrouble;

// Logout's question hangs on the window; another program destroys the sheet's toplevel: the
// alert ends as cancelled, as its close button ends it, and the window takes the next sheet.
TEST(GtkDestroyedOutsideTest, AnAlertSheetDestroyedByAnotherProgramEndsAsCancelled) {
  OnScreenApp app;
  auto window = app.window(MakeRect(100, 200, 600, 400));
  ASSERT_TRUE(app.waitUntilShown(window));
  auto alert = ns::make<ak::Alert>();
  alert->setMessageText("Do you want to log out?");
  alert->addButtonWithTitle("Log Out");
  alert->addButtonWithTitle("Cancel");
  std::vector<long> codes;
  alert->beginSheetModalForWindow_completionHandler(window, [&](long code) { codes.push_back(code); });
  ASSERT_TRUE(app.waitUntilShown(alert->window()));
  ASSERT_EQ(window->attachedSheet(), alert->window());

  LoggedTrouble logged;
  destroyFromAnotherProgram(toplevelId(alert->window()));
  ASSERT_TRUE(app.settle([&] { return !codes.empty(); }));
  EXPECT_EQ(codes, (std::vector<long>{ak::ModalResponseCancel}));
  EXPECT_EQ(window->attachedSheet(), nullptr);
  EXPECT_TRUE(alert->window()->isClosed());
  EXPECT_EQ(ak::gtk::nativeWindow(*alert->window()), nullptr);

  auto next = ns::make<ak::Alert>();
  next->setMessageText("Do you want to log out?");
  next->beginSheetModalForWindow_completionHandler(window, [&](long code) { codes.push_back(code); });
  EXPECT_EQ(window->attachedSheet(), next->window());
  EXPECT_TRUE(app.waitUntilShown(next->window()));
  EXPECT_FALSE(window->isClosed());
  EXPECT_EQ(logged.text(), "");
}

// The main window's toplevel destroyed by another program: the window closes, and neither GLib
// nor GDK nor GTK has anything to say about objects already gone.
TEST(GtkDestroyedOutsideTest, AToplevelDestroyedByAnotherProgramClosesWithNothingLogged) {
  OnScreenApp app;
  auto window = app.window(MakeRect(100, 200, 400, 300), ak::TitledWindowMask | ak::ClosableWindowMask);
  ASSERT_TRUE(app.waitUntilShown(window));
  LoggedTrouble logged;
  destroyFromAnotherProgram(toplevelId(window));
  ASSERT_TRUE(app.settle([&] { return window->isClosed(); }));
  EXPECT_EQ(ak::gtk::nativeWindow(*window), nullptr);
  // What the close left for later passes runs too.
  bool ran = false;
  ns::RunLoop::mainRunLoop()->performBlock([&] { ran = true; });
  ASSERT_TRUE(app.settle([&] { return ran; }));
  EXPECT_EQ(logged.text(), "");
}

// Requests of ours to a toplevel another program has just destroyed, whose errors are read by
// a round trip inside one of GDK's own error traps (where GDK's handler stands in for ours): the
// run goes on, and the window closes. The move gives the window a backing store of a new size,
// whose shared pixmap the server could not make on a window that is gone: letting the window go
// frees nothing that would answer with an error.
TEST(GtkDestroyedOutsideTest, ErrorsOfOurRequestsReadInsideGdksTrapsEndNothing) {
  OnScreenApp app;
  auto window = app.window(MakeRect(100, 200, 400, 300), ak::TitledWindowMask | ak::ClosableWindowMask);
  ASSERT_TRUE(app.waitUntilShown(window));
  GdkDisplay* display = gdk_display_get_default();
  destroyFromAnotherProgram(toplevelId(window));
  // Before the destruction is read (and with no round trip that would read the errors outside
  // the trap below): a title and a move.
  window->setTitle("After");
  window->setFrame_display(MakeRect(140, 220, 420, 300), true);
  gdk_x11_display_error_trap_push(display);
  gdk_display_sync(display);
  gdk_x11_display_error_trap_pop_ignored(display);
  EXPECT_TRUE(app.settle([&] { return window->isClosed(); }));
  EXPECT_EQ(ak::gtk::nativeWindow(*window), nullptr);
  window = nullptr;
  // Errors of what was freed are read here, outside any trap.
  gdk_display_sync(display);
}

// What GTK, GDK and cairo ask of a toplevel another program has just destroyed, before its
// DestroyNotify is read (a title, and a frame drawn through a pixmap made on the window, as GDK
// paints), fails, also for the pixmap and the picture made on it. Those errors, read inside one
// of GDK's error traps, where GDK's handler stands in for any other and ends the run for any
// request made outside the trap, end nothing: the window closes and nothing is logged.
TEST(GtkDestroyedOutsideTest, ErrorsOfGtksRequestsReadInsideATrapEndNothing) {
  OnScreenApp app;
  auto window = app.window(MakeRect(100, 200, 400, 300), ak::TitledWindowMask | ak::ClosableWindowMask);
  ASSERT_TRUE(app.waitUntilShown(window));
  auto* toplevel = static_cast<GtkWidget*>(ak::gtk::nativeWindow(*window));
  GdkDisplay* display = gdk_display_get_default();
  LoggedTrouble logged;
  destroyFromAnotherProgram(toplevelId(window));
  gtk_window_set_title(GTK_WINDOW(toplevel), "After");
  cairo_surface_t* frame =
      gdk_window_create_similar_surface(gtk_widget_get_window(toplevel), CAIRO_CONTENT_COLOR_ALPHA, 64, 64);
  cairo_t* cr = cairo_create(frame);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(frame);
  gdk_x11_display_error_trap_push(display);
  gdk_display_sync(display);
  gdk_x11_display_error_trap_pop_ignored(display);
  EXPECT_TRUE(app.settle([&] { return window->isClosed(); }));
  EXPECT_EQ(ak::gtk::nativeWindow(*window), nullptr);
  gdk_display_sync(display);
  EXPECT_EQ(logged.text(), "");
}

// Started by the test below: another program destroys GDK's hidden leader window (found by its
// process id, the first window it has) before the presenter starts.
TEST(GtkDestroyedOutsideTest, DISABLED_LeaderDestroyedChild) {
  if (!gtk_init_check(nullptr, nullptr)) ::_exit(2);
  GdkDisplay* display = gdk_display_get_default();
  destroyFromAnotherProgram(gdk_x11_window_get_xid(gdk_display_get_default_group(display)));
  {
    OnScreenApp app;
    auto window = app.window(MakeRect(100, 200, 400, 300));
    if (!app.waitUntilShown(window)) ::_exit(3);
    // What was asked of the leader so far is answered.
    gdk_display_sync(display);
    window->close();
    bool ran = false;
    ns::RunLoop::mainRunLoop()->performBlock([&] { ran = true; });
    if (!app.settle([&] { return ran; })) ::_exit(4);
  }
  std::fflush(nullptr);
  ::_exit(0);
}

TEST(GtkDestroyedOutsideTest, GdksLeaderWindowDestroyedByAnotherProgramEndsNothing) {
  const int status = pltest::runChildTest("GtkDestroyedOutsideTest.DISABLED_LeaderDestroyedChild");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace destroyed_outside_test
