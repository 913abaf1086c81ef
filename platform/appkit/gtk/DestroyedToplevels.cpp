#include "platform/appkit/gtk/DestroyedToplevels.h"

#include <map>
#include <set>
#include <vector>

#include "platform/appkit/Window.h"
#include "platform/appkit/gtk/NativeWindow.h"
#include "platform/core/NoDestructor.h"
#include "platform/runloop/RunLoop.h"

// Last: Xlib's macros (Above, Below...) would clash with names in the headers above.
#ifdef GDK_WINDOWING_X11
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>
// Xlibint.h's own, which nothing here needs.
#undef min
#undef max
#endif

namespace ak::gtk {

namespace {

#ifdef GDK_WINDOWING_X11
// Xlib's converters of errors and events from the wire.
using WireToError = Bool (*)(::Display*, XErrorEvent*, xError*);
using WireToEvent = Bool (*)(::Display*, XEvent*, xEvent*);

// What the filter of X errors knows. The X connection is the main thread's alone.
struct ErrorFilter {
  ::Display* display = nullptr;
  GdkDisplay* gdkDisplay = nullptr;
  // The X ids of our toplevels and of GDK's hidden leader window (which gets no DestroyNotify).
  std::set<unsigned long> windows;
  // Whether another program has destroyed a window of ours, and the serial of the last request of
  // ours the server had processed then.
  bool destroyedOutside = false;
  unsigned long destroyedAfter = 0;
  // The requests made inside our traps, [first, end): end 0 while the trap is pushed.
  struct Range {
    unsigned long first = 0, end = 0;
  };
  std::vector<Range> traps;
  int badPicture = -1;  // Render's BadPicture; -1 without Render
  std::map<int, WireToError> previousErrorProcs;
  WireToEvent previousDestroyProc = nullptr;
};

ErrorFilter& errorFilter() {
  static ns::NoDestructor<ErrorFilter> filter;
  return *filter;
}

bool insideOurTrap(const ErrorFilter& f, unsigned long serial) {
  for (const auto& range : f.traps)
    if (serial >= range.first && (range.end == 0 || serial < range.end)) return true;
  return false;
}

// Another program may destroy one of our windows (XDestroyWindow), or GDK's leader window (which
// it finds by our process id), at any time. What GTK, GDK, cairo or we ask of the window until
// its DestroyNotify is read fails, and so does what is asked of a pixmap, picture or GC made on
// it meanwhile. GDK's X error handler ends the run for an error outside its error traps, and
// while any of its traps is pushed (GDK's own, or ours, whose pop may wait for the server) it
// stands in for every other handler. So errors are sorted here, as Xlib converts them and before
// any handler sees them: one about a toplevel of ours, or about a resource of our own client
// named by a request the server processed after another program destroyed a window of ours, is
// dropped (the request did nothing). Errors of requests made inside our own traps (XTrap) go on
// to GDK, which drops them and tells the trap.
Bool onWireError(::Display* display, XErrorEvent* error, xError* wire) {
  ErrorFilter& f = errorFilter();
  const int code = error->error_code;
  auto previous = f.previousErrorProcs.find(code);
  const auto keep = [&] {
    return previous != f.previousErrorProcs.end() && previous->second ? previous->second(display, error, wire)
                                                                      : True;
  };
  if (display != f.display || insideOurTrap(f, error->serial)) return keep();
  if ((code == BadWindow || code == BadDrawable) && f.windows.count(error->resourceid)) return False;
  const bool ours = (error->resourceid & ~display->resource_mask) == display->resource_base;
  if (ours && f.destroyedOutside && error->serial > f.destroyedAfter) return False;
  return keep();
}

// A DestroyNotify as Xlib reads it, before the errors of requests processed after it: a window of
// GDK's that GDK itself has not destroyed was destroyed by another program.
Bool onWireDestroyNotify(::Display* display, XEvent* event, xEvent* wire) {
  ErrorFilter& f = errorFilter();
  const Bool kept = f.previousDestroyProc ? f.previousDestroyProc(display, event, wire) : True;
  if (display != f.display || f.destroyedOutside || event->type != DestroyNotify) return kept;
  GdkWindow* window = gdk_x11_window_lookup_for_display(f.gdkDisplay, event->xdestroywindow.window);
  if (window && !gdk_window_is_destroyed(window) &&
      gdk_window_get_window_type(window) != GDK_WINDOW_FOREIGN &&
      gdk_window_get_window_type(window) != GDK_WINDOW_ROOT) {
    f.destroyedOutside = true;
    f.destroyedAfter = event->xany.serial;
  }
  return kept;
}
#endif

// A dialog of GTK's own (the file chooser's, or one it runs) whose toplevel another program
// destroyed: GTK would destroy the widget under whoever shows it (the native chooser keeps
// pointing at it). It is taken down here, so that GDK then forgets its window without a word and
// GTK hears nothing, and it ends as its window's close ends it, on a pass of its own.
void takeDownDialog(unsigned long xid) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window =
      display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_window_lookup_for_display(display, xid) : nullptr;
  gpointer widget = nullptr;
  if (window && !gdk_window_is_destroyed(window)) gdk_window_get_user_data(window, &widget);
  if (!widget || !GTK_IS_DIALOG(widget) || !gtk_widget_is_toplevel(GTK_WIDGET(widget))) return;
  {
    XTrap trap;
    gtk_widget_hide(GTK_WIDGET(widget));
    gtk_widget_unrealize(GTK_WIDGET(widget));
  }
  // Whoever runs the dialog may let it go first.
  auto* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, widget);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        if (gpointer dialog = g_weak_ref_get(static_cast<GWeakRef*>(data))) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
          g_object_unref(dialog);
        }
        return G_SOURCE_REMOVE;
      },
      weak,
      +[](gpointer data) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
      });
#else
  (void)xid;
#endif
}

// Another program destroyed a toplevel of ours (XDestroyWindow): its DestroyNotify is taken
// before GDK reads it. GDK would destroy the GdkWindow under the widgets, with its frame clock,
// and GTK then complain as it takes them down; here they are taken down first, while what they
// hang on is still there.
GdkFilterReturn onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
#ifdef GDK_WINDOWING_X11
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type == DestroyNotify) {
    if (static_cast<DestroyedToplevels*>(data)->destroyed(e->xdestroywindow.window)) return GDK_FILTER_REMOVE;
    takeDownDialog(e->xdestroywindow.window);
  }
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
    ErrorFilter& f = errorFilter();
    if (f.display == gdk_x11_display_get_xdisplay(display)) {
      // Ranges whose every answer has been read are done with.
      const unsigned long read = LastKnownRequestProcessed(f.display);
      std::erase_if(f.traps, [read](const ErrorFilter::Range& r) { return r.end != 0 && r.end <= read + 1; });
      first_ = XNextRequest(f.display);
      f.traps.push_back({first_, 0});
    }
  }
#endif
}

XTrap::~XTrap() {
#ifdef GDK_WINDOWING_X11
  if (display_) {
    endRange();
    gdk_x11_display_error_trap_pop_ignored(static_cast<GdkDisplay*>(display_));
  }
#endif
}

bool XTrap::endFailed() {
  bool failed = false;
#ifdef GDK_WINDOWING_X11
  if (display_) {
    endRange();
    failed = gdk_x11_display_error_trap_pop(static_cast<GdkDisplay*>(display_)) != 0;
  }
#endif
  display_ = nullptr;
  return failed;
}

void XTrap::endRange() {
#ifdef GDK_WINDOWING_X11
  ErrorFilter& f = errorFilter();
  if (!first_ || !f.display) return;
  // The innermost open range of this trap (nested traps end first).
  for (auto r = f.traps.rbegin(); r != f.traps.rend(); ++r)
    if (r->first == first_ && r->end == 0) {
      r->end = XNextRequest(f.display);
      break;
    }
#endif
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
  ErrorFilter& f = errorFilter();
  if (f.display || !display || !GDK_IS_X11_DISPLAY(display)) return;
  f.gdkDisplay = display;
  f.display = gdk_x11_display_get_xdisplay(display);
  if (GdkWindow* leader = gdk_display_get_default_group(display))
    f.windows.insert(gdk_x11_window_get_xid(leader));
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (XQueryExtension(f.display, "RENDER", &opcode, &firstEvent, &firstError))
    f.badPicture = firstError + 1;  // BadPictFormat, then BadPicture
  for (int code : {BadWindow, BadPixmap, BadDrawable, BadGC, f.badPicture})
    if (code > 0) f.previousErrorProcs[code] = XESetWireToError(f.display, code, onWireError);
  f.previousDestroyProc = XESetWireToEvent(f.display, DestroyNotify, onWireDestroyNotify);
#endif
}

void DestroyedToplevels::noteToplevel(GtkWidget* toplevel) {
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* window = gtk_widget_get_window(toplevel); window && GDK_IS_X11_WINDOW(window))
    errorFilter().windows.insert(gdk_x11_window_get_xid(window));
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
