#pragma once
// Toplevels of ours another program destroys (XDestroyWindow), and the trap our own requests to
// toplevels go inside (GTK types: include it only in the presenter's files).
#include <gtk/gtk.h>

#include <functional>

namespace ak::gtk {

struct Native;

// Our requests that may reach a toplevel another program destroyed go inside one: GDK drops
// their errors whichever X error handler reads them (its pop does not wait for the server).
class XTrap {
 public:
  XTrap();
  ~XTrap();
  // Ends the trap once the server has answered every request made inside it (a round trip):
  // whether one of them failed.
  bool endFailed();
  XTrap(const XTrap&) = delete;
  XTrap& operator=(const XTrap&) = delete;

 private:
  void endRange();

  void* display_ = nullptr;  // GdkDisplay*
  unsigned long first_ = 0;  // the serial of the first request made inside it
};

// Watches for the destruction of our toplevels by another program: its DestroyNotify is taken
// before GDK reads it, the window's widgets are taken down first, and the window then closes as
// its close button closes it. A dialog of GTK's own (the file chooser's) is taken down too, and
// ends as its window's close ends it.
class DestroyedToplevels {
 public:
  // `find` answers the GTK side of the window whose toplevel has the X id; nullptr for none.
  explicit DestroyedToplevels(std::function<Native*(unsigned long xid)> find);
  ~DestroyedToplevels();
  DestroyedToplevels(const DestroyedToplevels&) = delete;
  DestroyedToplevels& operator=(const DestroyedToplevels&) = delete;

  // Installs the X error filter for our windows and GDK's leader window once the display is
  // open; a second call changes nothing.
  static void tolerateErrors();
  // Adds a realized toplevel to the windows whose errors the filter drops ("realize" handler).
  static void noteToplevel(GtkWidget* toplevel);
  // The X id of the toplevel while it is realized on X11; 0 otherwise.
  static unsigned long xidOf(GtkWidget* toplevel);

  // The toplevel with the X id was destroyed: answers whether it was one of ours (taken down).
  bool destroyed(unsigned long xid);

 private:
  static void takeDown(Native& n);

  std::function<Native*(unsigned long xid)> find_;
};

}  // namespace ak::gtk
