#pragma once
// GDK's input over the windows as ak's events: the pointer, keys (through the input method),
// modifiers, media keys as system-defined events, and text typed or composed (GTK types:
// include it only in the presenter's files).
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/appkit/Event.h"
#include "platform/appkit/Geometry.h"

namespace ak {
class TextView;
class Window;
}  // namespace ak

namespace ak::gtk {

struct Native;

// Base coordinates (from the bottom left, points) of a point in the window's drawing area.
Point basePoint(const Native* n, double x, double y);

class Input {
 public:
  // `find` answers a window's GTK side while it has one; `screensHeight` the height of all
  // screens together, over which the pointer's place on the screens is read.
  Input(std::function<Native*(const Window*)> find, std::function<double()> screensHeight);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Connects the window's input: the drawing area's pointer, the toplevel's keys and the input
  // method's text.
  void connect(Native& n);

  // The last press in any window (a GdkEvent*; nullptr before one), which a menu it opens takes
  // the grab with.
  const void* lastPress() const { return lastPress_; }

 private:
  // Text typed or composed goes through application-defined events so that it keeps its place
  // among the queued key events.
  enum TextAction : long { InsertText = 1, SetMarkedText = 2 };
  struct PendingText {
    long window = 0;
    TextAction action = InsertText;
    std::string text;
    long cursor = 0;
  };

  static gboolean onButton(GtkWidget*, GdkEventButton* e, Native* n);
  static std::optional<GdkWindowEdge> resizeEdge(const Window& w, double x, double y);
  static gboolean onMotion(GtkWidget*, GdkEventMotion* e, Native* n);
  static gboolean onCrossing(GtkWidget*, GdkEventCrossing* e, Native* n);
  static gboolean onScroll(GtkWidget*, GdkEventScroll* e, Native* n);
  static ns::Ref<Event> keyEvent(Native* n, const GdkEventKey* e, EventType type,
                                 const std::string& characters, bool repeat);
  static std::string keyCharacters(const GdkEventKey* e);
  static gboolean onKey(GtkWidget*, GdkEventKey* e, Native* n);
  static void onCommit(GtkIMContext*, const gchar* text, Native* n);
  static void onPreedit(GtkIMContext* im, Native* n);
  static void postText(Native* n, TextAction action, const std::string& text, long cursor);
  // Screen coordinates (from the bottom left) of a point of the root window.
  static Point onScreen(double xRoot, double yRoot);
  void applyTextAction(const ns::Ref<Event>& e);
  void placeCandidateWindow(Window& window, TextView& text);

  std::function<Native*(const Window*)> find_;
  std::function<double()> screensHeight_;
  GdkEvent* lastPress_ = nullptr;
  std::map<long, PendingText> texts_;
  long nextText_ = 0;
  ns::Ref<ns::Object> monitor_;
};

}  // namespace ak::gtk
