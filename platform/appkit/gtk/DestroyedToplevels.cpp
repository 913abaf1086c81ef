#include "platform/appkit/gtk/DestroyedToplevels.h"

#include <set>

#include "platform/appkit/Window.h"
#include "platform/appkit/gtk/NativeWindow.h"
#include "platform/core/NoDestructor.h"
#include "platform/runloop/RunLoop.h"

// Last: Xlib's macros (Above, Below...) would clash with names in the headers above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ak::gtk {

namespace {

#ifdef GDK_WINDOWING_X11
// The X ids of our toplevels and of GDK's hidden leader window, and GDK's handler of X errors.
std::set<unsigned long>& ownWindowIds() {
  static ns::NoDestructor<std::set<unsigned long>> ids;
  return *ids;
}
XErrorHandler gdkErrorHandler = nullptr;

// Another program may destroy one of our toplevels, or GDK's leader window (which it finds by our
// process id), at any time: a request made of it before the destruction is read answers
// BadWindow or BadDrawable, for which GDK's handler ends the run. This filter is the process's
// handler only while no GDK error trap is pushed (each push puts GDK's own in its place until
// the last pop). So it drops those errors when they are read outside GDK's traps, whoever made
// the request: GTK and GDK (the first configure, drawing, the leader's properties at start) or
// we. Our own requests to toplevels also go inside a trap (XTrap), whose errors GDK drops
// whichever handler reads them. Not covered: an error of an untrapped request of GTK's or GDK's
// that is read while a trap is pushed (a trap's pop may wait for the server) reaches GDK's
// handler alone and ends the run; taking a destroyed toplevel's widgets down at its
// DestroyNotify (below) keeps GTK from making new requests to it.
int onXError(::Display* display, XErrorEvent* error) {
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
      ownWindowIds().count(error->resourceid))
    return 0;
  return gdkErrorHandler ? gdkErrorHandler(display, error) : 0;
}
#endif

// Another program destroyed a toplevel of ours (XDestroyWindow): its DestroyNotify is taken
// before GDK reads it. GDK would destroy the GdkWindow under the widgets, with its frame clock,
// and GTK then complain as it takes them down; here they are taken down first, while what they
// hang on is still there.
GdkFilterReturn onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
#ifdef GDK_WINDOWING_X11
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type == DestroyNotify && static_cast<DestroyedToplevels*>(data)->destroyed(e->xdestroywindow.window))
    return GDK_FILTER_REMOVE;
#else
  (void)xevent;
  (void)data;
#endif
  return GDK_FILTER_CONTINUE;
}

}  // namespace

XTrap::XTrap() {
#ifdef GDK_WINDOWING_X11
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
    display_ = display;
    gdk_x11_display_error_trap_push(display);
  }
#endif
}

XTrap::~XTrap() {
#ifdef GDK_WINDOWING_X11
  if (display_) gdk_x11_display_error_trap_pop_ignored(static_cast<GdkDisplay*>(display_));
#endif
}

bool XTrap::endFailed() {
  bool failed = false;
#ifdef GDK_WINDOWING_X11
  if (display_) failed = gdk_x11_display_error_trap_pop(static_cast<GdkDisplay*>(display_)) != 0;
#endif
  display_ = nullptr;
  return failed;
}

DestroyedToplevels::DestroyedToplevels(std::function<Native*(unsigned long xid)> find)
    : find_(std::move(find)) {
  gdk_window_add_filter(nullptr, onXEvent, this);
}

DestroyedToplevels::~DestroyedToplevels() {
  gdk_window_remove_filter(nullptr, onXEvent, this);
}

void DestroyedToplevels::tolerateErrors() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (gdkErrorHandler || !GDK_IS_X11_DISPLAY(display)) return;
  if (GdkWindow* leader = gdk_display_get_default_group(display))
    ownWindowIds().insert(gdk_x11_window_get_xid(leader));
  gdkErrorHandler = XSetErrorHandler(onXError);
#endif
}

void DestroyedToplevels::noteToplevel(GtkWidget* toplevel) {
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* window = gtk_widget_get_window(toplevel); window && GDK_IS_X11_WINDOW(window))
    ownWindowIds().insert(gdk_x11_window_get_xid(window));
#else
  (void)toplevel;
#endif
}

unsigned long DestroyedToplevels::xidOf(GtkWidget* toplevel) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_realized(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_window_get_xid(window);
#else
  (void)toplevel;
#endif
  return 0;
}

bool DestroyedToplevels::destroyed(unsigned long xid) {
  Native* n = xid ? find_(xid) : nullptr;
  if (!n) return false;
  takeDown(*n);
  return true;
}

// Nothing is left to show the window in, so it then closes as its close button closes it,
// without asking (on a pass of its own: this runs inside GDK's event reading).
void DestroyedToplevels::takeDown(Native& n) {
  n.destroyedOutside = true;
  {
    XTrap trap;
    gtk_im_context_set_client_window(n.im, nullptr);
    gtk_widget_hide(n.toplevel);
    gtk_widget_unrealize(n.toplevel);
  }
  ns::RunLoop::mainRunLoop()->performBlock([weak = n.window] {
    if (auto w = weak.lock()) w->close();
  });
}

}  // namespace ak::gtk
