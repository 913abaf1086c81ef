// Open and save panels on GtkFileChooserNative (a GtkFileChooserDialog where no desktop portal
// runs). The chooser never runs a loop of its own: its answer arrives through GLib's context,
// which the main run loop turns, and ends the panel exactly once.
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

#include "platform/appkit/SavePanel.h"
#include "platform/appkit/gtk/GtkInternal.h"
#include "platform/core/Log.h"

namespace ak::gtk {

std::optional<std::vector<std::string>> pathsOfChosenURIs(const std::vector<std::string>& uris) {
  if (uris.empty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    const bool file = scheme && g_ascii_strcasecmp(scheme, "file") == 0;
    g_free(scheme);
    if (!file) return std::nullopt;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
    g_free(host);
    if (!path) return std::nullopt;
    std::string chosen = path;
    g_free(path);
    // Paths are text in ak: one that is not UTF-8 cannot be named without changing it.
    if (!local || chosen.empty() ||
        !g_utf8_validate(chosen.c_str(), static_cast<gssize>(chosen.size()), nullptr))
      return std::nullopt;
    paths.push_back(std::move(chosen));
  }
  return paths;
}

namespace {

std::vector<std::string> urisOf(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* uris = gtk_file_chooser_get_uris(chooser);
  for (GSList* u = uris; u; u = u->next) out.emplace_back(static_cast<const char*>(u->data));
  g_slist_free_full(uris, g_free);
  return out;
}

class NativeChooser : public FileChooser {
 public:
  NativeChooser(const ns::Ref<SavePanel>& panel, GtkWindow* parent, const Rect& area, PanelDone done)
      : done_(std::move(done)), open_(panel->isOpenPanel()), parent_(parent), area_(area) {
    auto open = std::dynamic_pointer_cast<OpenPanel>(panel);
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (open) {
      action = open->canChooseDirectories() && !open->canChooseFiles() ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
    }
    // The chooser has no line of its own for the panel's message: it joins the title.
    std::string title = panel->title();
    if (title.empty()) title = open ? "Open" : "Save";
    if (!panel->message().empty()) title += ": " + panel->message();
    GList* before = gtk_window_list_toplevels();
    native_ = gtk_file_chooser_native_new(
        title.c_str(), parent, action, panel->prompt().empty() ? nullptr : panel->prompt().c_str(), nullptr);
    // Where no desktop portal shows it, the chooser is a dialog the native chooser made just now:
    // it is fitted to the screen as it is realized.
    GList* after = gtk_window_list_toplevels();
    for (GList* t = after; t; t = t->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && !g_list_find(before, t->data)) dialog_ = GTK_WINDOW(t->data);
    g_list_free(before);
    g_list_free(after);
    if (dialog_) g_signal_connect(dialog_, "realize", G_CALLBACK(onDialogRealize), this);
    auto* chooser = GTK_FILE_CHOOSER(native_);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native_), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (auto dir = panel->directoryURL(); dir && dir->isFileURL()) {
      std::error_code ec;
      if (std::filesystem::is_directory(dir->path(), ec))
        gtk_file_chooser_set_current_folder(chooser, dir->path().c_str());
    }
    if (open) {
      gtk_file_chooser_set_select_multiple(chooser, open->allowsMultipleSelection());
      gtk_file_chooser_set_create_folders(chooser, FALSE);
    } else {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_create_folders(chooser, panel->canCreateDirectories());
      gtk_file_chooser_set_current_name(chooser, panel->nameFieldStringValue().c_str());
    }
    const auto& types = panel->allowedFileTypes();
    if (!types.empty() && action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name;
      for (const auto& type : types) {
        // Extensions match in either case, as the system's panel does.
        std::string pattern = "*.";
        for (char c : type) {
          const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
          if (lower == upper) {
            pattern += c;
          } else {
            pattern += std::string("[") + lower + upper + "]";
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        name += (name.empty() ? "" : ", ") + std::string("*.") + type;
      }
      gtk_file_filter_set_name(filter, name.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    g_signal_connect(native_, "response", G_CALLBACK(onResponse), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_));
  }

  ~NativeChooser() override {
    if (dialog_) g_signal_handlers_disconnect_by_data(dialog_, this);
    g_signal_handlers_disconnect_by_data(native_, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native_));
    g_object_unref(native_);
  }

  void cancel() override {
    if (finished_) return;
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_));
    finish(std::nullopt);
  }

  bool isFinished() const override { return finished_; }

 private:
  // The dialog is no larger than the area (the file chooser asks for its own default size, or the
  // one it kept from an earlier run, as it shows) and, realized, stands in it, centred on the
  // parent. Without a window manager nothing else would keep it on the screen; a manager that
  // places dialogs itself does as it does.
  static void onDialogRealize(GtkWidget* dialog, NativeChooser* self) {
    const Rect& area = self->area_;
    if (area.size.width < 1 || area.size.height < 1) return;
    const int areaX = static_cast<int>(area.origin.x), areaY = static_cast<int>(area.origin.y);
    const int areaWidth = static_cast<int>(area.size.width), areaHeight = static_cast<int>(area.size.height);
    GdkGeometry most{};
    most.max_width = areaWidth;
    most.max_height = areaHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &most, GDK_HINT_MAX_SIZE);
    // The size GTK is about to ask for, within that.
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
    width = std::min(width, areaWidth);
    height = std::min(height, areaHeight);
    int x = areaX + (areaWidth - width) / 2, y = areaY + (areaHeight - height) / 2;
    if (GdkWindow* parent = self->parent_ ? gtk_widget_get_window(GTK_WIDGET(self->parent_)) : nullptr) {
      int px = 0, py = 0;
      gdk_window_get_origin(parent, &px, &py);
      x = px + (gdk_window_get_width(parent) - width) / 2;
      y = py + (gdk_window_get_height(parent) - height) / 2;
    }
    x = std::clamp(x, areaX, areaX + areaWidth - width);
    y = std::clamp(y, areaY, areaY + areaHeight - height);
    gtk_window_move(GTK_WINDOW(dialog), x, y);
  }

  static void onResponse(GtkNativeDialog*, gint response, NativeChooser* self) {
    if (self->finished_) return;
    if (response != GTK_RESPONSE_ACCEPT) {
      // Cancel, Escape, or the chooser's window closed by the window manager.
      self->finish(std::nullopt);
      return;
    }
    auto paths = pathsOfChosenURIs(urisOf(GTK_FILE_CHOOSER(self->native_)));
    if (!paths) {
      ns::LogWarning(
          "AppKit: the file chooser answered a place that is no local file with a UTF-8 path; cancelled");
      self->finish(std::nullopt);
      return;
    }
    PanelAnswer answer;
    answer.ok = true;
    if (self->open_) {
      answer.paths = *paths;
    } else {
      const std::filesystem::path path(paths->front());
      answer.folder = path.parent_path().string();
      answer.name = path.filename().string();
      // The chooser asked before replacing.
      answer.confirmReplace = true;
    }
    self->finish(answer);
  }

  void finish(std::optional<PanelAnswer> answer) {
    finished_ = true;
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(answer));
  }

  GtkFileChooserNative* native_ = nullptr;
  GtkWindow* dialog_ = nullptr;  // the native chooser's own, when it shows one
  PanelDone done_;
  bool open_ = false;
  GtkWindow* parent_ = nullptr;
  Rect area_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<FileChooser> showFileChooser(const ns::Ref<SavePanel>& panel, void* parentToplevel,
                                             const Rect& area, PanelDone done) {
  return std::make_unique<NativeChooser>(panel, parentToplevel ? GTK_WINDOW(parentToplevel) : nullptr, area,
                                         std::move(done));
}

}  // namespace ak::gtk
