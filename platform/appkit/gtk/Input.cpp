#include "platform/appkit/gtk/Input.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <cstdlib>

#include "platform/appkit/Application.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/gtk/NativeWindow.h"
#include "platform/appkit/gtk/Presenter.h"
#include "platform/appkit/gtk/Screens.h"
#include "platform/runloop/Clock.h"

namespace ak::gtk {

namespace {

unsigned long modifierFlags(guint state) {
  unsigned long flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= ShiftKeyMask;
  // Ctrl-key equivalents are what users here expect of Command.
  if (state & GDK_CONTROL_MASK) flags |= CommandKeyMask;
  if (state & GDK_MOD1_MASK) flags |= AlternateKeyMask;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) flags |= ControlKeyMask;
  if (state & GDK_LOCK_MASK) flags |= AlphaShiftKeyMask;
  return flags;
}

struct KeyInfo {
  unsigned short code;
  char32_t character;  // 0: the key's own Unicode character
};

KeyInfo keyInfo(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return {kVK_Return, U'\r'};
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return {kVK_Tab, U'\t'};
    case GDK_KEY_Escape:
      return {kVK_Escape, 0x1b};
    case GDK_KEY_BackSpace:
      return {kVK_Delete, 0x7f};
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return {kVK_ForwardDelete, DeleteFunctionKey};
    case GDK_KEY_Left:
      return {kVK_LeftArrow, LeftArrowFunctionKey};
    case GDK_KEY_Right:
      return {kVK_RightArrow, RightArrowFunctionKey};
    case GDK_KEY_Up:
      return {kVK_UpArrow, UpArrowFunctionKey};
    case GDK_KEY_Down:
      return {kVK_DownArrow, DownArrowFunctionKey};
    case GDK_KEY_Home:
      return {115, HomeFunctionKey};
    case GDK_KEY_End:
      return {119, EndFunctionKey};
    case GDK_KEY_Page_Up:
      return {116, PageUpFunctionKey};
    case GDK_KEY_Page_Down:
      return {121, PageDownFunctionKey};
    case GDK_KEY_space:
      return {kVK_Space, U' '};
    default:
      break;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
    static const unsigned short codes[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    return {codes[keyval - GDK_KEY_F1], F1FunctionKey + (keyval - GDK_KEY_F1)};
  }
  // The positions of the letter, digit and punctuation keys, by their unshifted symbol.
  static const char kLayout[] = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.";
  const guint lower = gdk_keyval_to_lower(keyval);
  if (lower < 0x80 && lower > 0x20) {
    for (unsigned short i = 0; i < sizeof kLayout - 1; ++i)
      if (kLayout[i] == static_cast<char>(lower)) return {i, 0};
    if (lower == '`') return {50, 0};
  }
  return {0xffff, 0};
}

std::optional<long> mediaKeyCode(guint keyval) {
  switch (keyval) {
    case GDK_KEY_AudioPlay:
    case GDK_KEY_AudioPause:
      return kMediaKeyPlay;
    case GDK_KEY_AudioNext:
      return kMediaKeyNext;
    case GDK_KEY_AudioPrev:
      return kMediaKeyPrevious;
    case GDK_KEY_AudioForward:
      return kMediaKeyFast;
    case GDK_KEY_AudioRewind:
      return kMediaKeyRewind;
    default:
      return std::nullopt;
  }
}

std::string utf8(char32_t c) {
  gchar buffer[8];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The subtype of the application-defined events text goes through.
constexpr short kTextInputSubtype = 0x5047;

double timestamp() {
  return ns::Clock::now();
}

void post(const ns::Ref<Event>& e) {
  Application::sharedApplication()->postEvent_atStart(e, false);
}

ns::Ref<Window> windowOf(Native* n) {
  return n->window.lock();
}

Input* gInput = nullptr;

}  // namespace

Point basePoint(const Native* n, double x, double y) {
  auto w = n->window.lock();
  return MakePoint(x, (w ? w->frame().size.height : 0) - y);
}

Input::Input(std::function<Native*(const Window*)> find, std::function<double()> screensHeight)
    : find_(std::move(find)), screensHeight_(std::move(screensHeight)) {
  gInput = this;
  monitor_ = Event::addLocalMonitorForEventsMatchingMask_handler(
      EventMaskFromType(EventType::ApplicationDefined), [this](const ns::Ref<Event>& e) -> ns::Ref<Event> {
        if (e->subtype() != kTextInputSubtype) return e;
        applyTextAction(e);
        return nullptr;
      });
}

Input::~Input() {
  Event::removeMonitor(monitor_);
  if (lastPress_) gdk_event_free(lastPress_);
  if (gInput == this) gInput = nullptr;
}

void Input::connect(Native& n) {
  g_signal_connect(n.area, "button-press-event", G_CALLBACK(onButton), &n);
  g_signal_connect(n.area, "button-release-event", G_CALLBACK(onButton), &n);
  g_signal_connect(n.area, "motion-notify-event", G_CALLBACK(onMotion), &n);
  g_signal_connect(n.area, "scroll-event", G_CALLBACK(onScroll), &n);
  g_signal_connect(n.area, "leave-notify-event", G_CALLBACK(onCrossing), &n);
  g_signal_connect(n.area, "enter-notify-event", G_CALLBACK(onCrossing), &n);
  g_signal_connect(n.toplevel, "key-press-event", G_CALLBACK(onKey), &n);
  g_signal_connect(n.toplevel, "key-release-event", G_CALLBACK(onKey), &n);
  g_signal_connect(n.im, "commit", G_CALLBACK(onCommit), &n);
  g_signal_connect(n.im, "preedit-changed", G_CALLBACK(onPreedit), &n);
  g_signal_connect(n.im, "preedit-end", G_CALLBACK(onPreedit), &n);
}

// Where the system saw the pointer, whatever the window's frame says by the time the event is
// read.
Point Input::onScreen(double xRoot, double yRoot) {
  return frameOfX11Rect(MakeRect(xRoot, yRoot, 0, 0), gInput ? gInput->screensHeight_() : screensHeight())
      .origin;
}

gboolean Input::onButton(GtkWidget*, GdkEventButton* e, Native* n) {
  // The platform counts clicks itself; GDK's synthesised double-press events are left out.
  if (e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return TRUE;
  auto w = windowOf(n);
  if (!w) return TRUE;
  const bool down = e->type == GDK_BUTTON_PRESS;
  if (down && e->button == 1) {
    // A press on the edge of a resizable window starts the system's resize.
    if (auto edge = resizeEdge(*w, e->x, e->y)) {
      XTrap trap;
      gtk_window_begin_resize_drag(GTK_WINDOW(n->toplevel), *edge, static_cast<gint>(e->button),
                                   static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
      return TRUE;
    }
  }
  if (down) {
    gint interval = 400, distance = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &interval, "gtk-double-click-distance",
                 &distance, nullptr);
    const bool same = e->button == n->lastButton && e->time - n->lastPressTime <= guint32(interval) &&
                      std::abs(e->x - n->lastX) <= distance && std::abs(e->y - n->lastY) <= distance;
    n->clickCount = same ? n->clickCount + 1 : 1;
    n->lastButton = e->button;
    n->lastPressTime = e->time;
    n->lastX = e->x;
    n->lastY = e->y;
    n->buttonsDown |= 1u << e->button;
    gtk_widget_grab_focus(n->area);
    if (gInput) {
      if (gInput->lastPress_) gdk_event_free(gInput->lastPress_);
      gInput->lastPress_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
    }
  } else {
    n->buttonsDown &= ~(1u << e->button);
  }
  EventType type;
  switch (e->button) {
    case 1:
      type = down ? EventType::LeftMouseDown : EventType::LeftMouseUp;
      break;
    case 3:
      type = down ? EventType::RightMouseDown : EventType::RightMouseUp;
      break;
    default:
      type = down ? EventType::OtherMouseDown : EventType::OtherMouseUp;
      break;
  }
  auto event = Event::
      mouseEventWithType_location_modifierFlags_timestamp_windowNumber_context_eventNumber_clickCount_pressure(
          type, basePoint(n, e->x, e->y), modifierFlags(e->state), timestamp(), n->number, nullptr, 0,
          n->clickCount, down ? 1.0f : 0.0f);
  event->setLocationInScreenInternal(onScreen(e->x_root, e->y_root));
  post(event);
  return TRUE;
}

std::optional<GdkWindowEdge> Input::resizeEdge(const Window& w, double x, double y) {
  constexpr double kBand = 4;
  if (!(w.styleMask() & ResizableWindowMask) || w.isInFullScreen()) return std::nullopt;
  const double width = w.frame().size.width, height = w.frame().size.height;
  const bool left = x < kBand, right = x >= width - kBand, top = y < kBand, bottom = y >= height - kBand;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return std::nullopt;
}

gboolean Input::onMotion(GtkWidget*, GdkEventMotion* e, Native* n) {
  EventType type = EventType::MouseMoved;
  if (e->state & GDK_BUTTON1_MASK) {
    type = EventType::LeftMouseDragged;
  } else if (e->state & GDK_BUTTON3_MASK) {
    type = EventType::RightMouseDragged;
  } else if (e->state & (GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) {
    type = EventType::OtherMouseDragged;
  }
  auto event = Event::
      mouseEventWithType_location_modifierFlags_timestamp_windowNumber_context_eventNumber_clickCount_pressure(
          type, basePoint(n, e->x, e->y), modifierFlags(e->state), timestamp(), n->number, nullptr, 0, 0,
          type == EventType::MouseMoved ? 0.0f : 1.0f);
  event->setLocationInScreenInternal(onScreen(e->x_root, e->y_root));
  post(event);
  return TRUE;
}

gboolean Input::onCrossing(GtkWidget*, GdkEventCrossing* e, Native* n) {
  // Tracking areas follow the pointer's movements; leaving is one more movement, outside.
  if (e->mode != GDK_CROSSING_NORMAL || n->buttonsDown) return TRUE;
  post(
      Event::
          mouseEventWithType_location_modifierFlags_timestamp_windowNumber_context_eventNumber_clickCount_pressure(
              EventType::MouseMoved, basePoint(n, e->x, e->y), modifierFlags(e->state), timestamp(),
              n->number, nullptr, 0, 0, 0));
  return TRUE;
}

// GDK's deltas are in notches, smooth ones too (a touchpad's fractions of one): they go on as
// lines, which each scroll view turns into its own step as GTK's scrolled windows do.
gboolean Input::onScroll(GtkWidget*, GdkEventScroll* e, Native* n) {
  double dx = 0, dy = 0;
  switch (e->direction) {
    case GDK_SCROLL_SMOOTH:
      dx = e->delta_x;
      dy = e->delta_y;
      break;
    case GDK_SCROLL_UP:
      dy = -1;
      break;
    case GDK_SCROLL_DOWN:
      dy = 1;
      break;
    case GDK_SCROLL_LEFT:
      dx = -1;
      break;
    case GDK_SCROLL_RIGHT:
      dx = 1;
      break;
  }
  // A positive delta moves the content down, towards its top.
  post(Event::scrollWheelEvent(basePoint(n, e->x, e->y), modifierFlags(e->state), timestamp(), n->number, -dx,
                               -dy, false));
  return TRUE;
}

ns::Ref<Event> Input::keyEvent(Native* n, const GdkEventKey* e, EventType type, const std::string& characters,
                               bool repeat) {
  const KeyInfo info = keyInfo(e->keyval);
  std::string ignoring = characters;
  if (info.character == 0) {
    const gunichar plain = gdk_keyval_to_unicode(gdk_keyval_to_lower(e->keyval));
    if (plain) ignoring = utf8(plain);
  }
  return Event::
      keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode(
          type, {}, modifierFlags(e->state), timestamp(), n->number, nullptr, characters, ignoring, repeat,
          info.code);
}

std::string Input::keyCharacters(const GdkEventKey* e) {
  const KeyInfo info = keyInfo(e->keyval);
  if (info.character) return utf8(info.character);
  const gunichar c = gdk_keyval_to_unicode(e->keyval);
  if (!c) return {};
  // Control turns letters into their control characters as the platform's Control would;
  // here Control is Command, so the characters stay the letters.
  return utf8(c);
}

gboolean Input::onKey(GtkWidget*, GdkEventKey* e, Native* n) {
  const bool press = e->type == GDK_KEY_PRESS;
  if (auto media = mediaKeyCode(e->keyval)) {
    // A held media key gives one down and one up.
    if (press && !n->heldMediaKeys.insert(e->keyval).second) return TRUE;
    if (!press && !n->heldMediaKeys.erase(e->keyval)) return TRUE;
    const long state = press ? kMediaKeyDown : kMediaKeyUp;
    post(Event::otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
        EventType::SystemDefined, {}, modifierFlags(e->state), timestamp(), n->number, nullptr,
        kMediaKeySubtype, (*media << 16) | (state << 8), -1));
    return TRUE;
  }
  if (e->is_modifier) {
    // The input method follows modifiers too (its Unicode entry ends on their release).
    gtk_im_context_filter_keypress(n->im, e);
    unsigned long flags = modifierFlags(e->state);
    unsigned long bit = 0;
    switch (e->keyval) {
      case GDK_KEY_Shift_L:
      case GDK_KEY_Shift_R:
        bit = ShiftKeyMask;
        break;
      case GDK_KEY_Control_L:
      case GDK_KEY_Control_R:
        bit = CommandKeyMask;
        break;
      case GDK_KEY_Alt_L:
      case GDK_KEY_Alt_R:
        bit = AlternateKeyMask;
        break;
      case GDK_KEY_Super_L:
      case GDK_KEY_Super_R:
        bit = ControlKeyMask;
        break;
      default:
        break;
    }
    // GDK's state is the one before this key.
    flags = press ? flags | bit : flags & ~bit;
    post(
        Event::
            keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode(
                EventType::FlagsChanged, {}, flags, timestamp(), n->number, nullptr, {}, {}, false, 0));
    return TRUE;
  }
  // F10 opens the menu bar's first menu: GTK's own handler does that once ak validated them.
  if (press && e->keyval == GDK_KEY_F10 && !(e->state & gtk_accelerator_get_default_mod_mask()) && n->bar &&
      n->bar->prepareToOpen())
    return FALSE;
  const bool repeat = press && !n->heldKeys.insert(e->hardware_keycode).second;
  if (!press) n->heldKeys.erase(e->hardware_keycode);
  n->filtering = e;
  n->committedDuringFilter = false;
  const bool consumed = gtk_im_context_filter_keypress(n->im, e);
  n->filtering = nullptr;
  if (consumed) return TRUE;
  if (!press) {
    post(keyEvent(n, e, EventType::KeyUp, keyCharacters(e), false));
    return TRUE;
  }
  post(keyEvent(n, e, EventType::KeyDown, keyCharacters(e), repeat));
  return TRUE;
}

void Input::onCommit(GtkIMContext*, const gchar* text, Native* n) {
  std::string committed = withoutFunctionKeyCharacters(sanitize(text ? text : ""));
  if (committed.empty()) return;
  if (n->filtering && n->filtering->type == GDK_KEY_PRESS && !n->committedDuringFilter) {
    // The key typed this text: it reaches the first responder as a key down, keyDown turns
    // it into text, and key equivalents of plain keys keep working.
    n->committedDuringFilter = true;
    post(keyEvent(n, n->filtering, EventType::KeyDown, committed, false));
    return;
  }
  postText(n, InsertText, committed, 0);
}

void Input::onPreedit(GtkIMContext* im, Native* n) {
  gchar* text = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
  std::string preedit = sanitize(text ? text : "");
  g_free(text);
  postText(n, SetMarkedText, preedit, cursor);
}

void Input::postText(Native* n, TextAction action, const std::string& text, long cursor) {
  if (!gInput) return;
  const long id = ++gInput->nextText_;
  gInput->texts_[id] = {n->number, action, text, cursor};
  post(Event::otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
      EventType::ApplicationDefined, {}, 0, timestamp(), n->number, nullptr, kTextInputSubtype, id, 0));
}

void Input::applyTextAction(const ns::Ref<Event>& e) {
  auto it = texts_.find(e->data1());
  if (it == texts_.end()) return;
  PendingText pending = std::move(it->second);
  texts_.erase(it);
  auto app = Application::sharedApplication();
  auto window = app->keyWindow();
  if (!window) window = app->windowWithWindowNumber(pending.window);
  if (!window) return;
  auto responder = window->firstResponder();
  if (!responder) return;
  auto text = std::dynamic_pointer_cast<TextView>(responder);
  if (pending.action == InsertText) {
    responder->insertText(pending.text);
    return;
  }
  if (!text) return;
  // Preedit is marked text; the characters before the cursor are counted in UTF-16 units.
  glong units = 0;
  if (gunichar2* u16 = g_utf8_to_utf16(pending.text.c_str(), -1, nullptr, &units, nullptr)) g_free(u16);
  glong cursorUnits = 0;
  {
    gchar* prefix = g_utf8_substring(pending.text.c_str(), 0, pending.cursor);
    if (gunichar2* u16 = g_utf8_to_utf16(prefix, -1, nullptr, &cursorUnits, nullptr)) g_free(u16);
    g_free(prefix);
  }
  // An empty preedit takes the marked text away; the commit that may follow inserts the result.
  if (pending.text.empty() && !text->hasMarkedText()) return;
  text->setMarkedText_selectedRange_replacementRange(pending.text, {static_cast<std::size_t>(cursorUnits), 0},
                                                     {ns::NotFound, 0});
  placeCandidateWindow(*window, *text);
}

void Input::placeCandidateWindow(Window& window, TextView& text) {
  auto* n = find_(&window);
  if (!n) return;
  const Rect r = text.firstRectForCharacterRange(text.selectedRange());
  // Screen rectangle to the area's coordinates (from the top left).
  const Rect base = window.convertRectFromScreen(r);
  GdkRectangle area{
      static_cast<int>(base.origin.x), static_cast<int>(window.frame().size.height - MaxY(base)),
      std::max(1, static_cast<int>(base.size.width)), std::max(1, static_cast<int>(base.size.height))};
  gtk_im_context_set_cursor_location(n->im, &area);
}

}  // namespace ak::gtk
