#include "shell/desktop/window_guards.h"

namespace kelvora {
namespace {

gboolean OnDropAccept(GtkDropTarget*, GdkDrop* drop, gpointer) {
  return ShouldTakeDrop(gdk_drop_get_formats(drop), gdk_drop_get_drag(drop) != nullptr);
}

// The files are neither read nor passed on: the interface handles no drops.
gboolean OnDrop(GtkDropTarget*, const GValue*, double, double, gpointer) { return TRUE; }

// Zoom hot keys are off: the page is always shown at 100 %.
void OnZoomChanged(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

}  // namespace

bool ShouldTakeDrop(GdkContentFormats* offered, bool from_this_program) {
  if (from_this_program || offered == nullptr) return false;
  // Files arrive as text/uri-list (or, where the file portal runs, as portal files);
  // GTK reads either as a file list.
  GdkContentFormats* readable =
      gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(offered));
  const bool has_files = gdk_content_formats_contain_gtype(readable, GDK_TYPE_FILE_LIST);
  gdk_content_formats_unref(readable);
  return has_files;
}

void InstallWindowGuards(GtkWindow* window, WebKitWebView* view) {
  GtkDropTarget* drops = gtk_drop_target_new(
      GDK_TYPE_FILE_LIST,
      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drops), GTK_PHASE_CAPTURE);
  g_signal_connect(drops, "accept", G_CALLBACK(OnDropAccept), nullptr);
  g_signal_connect(drops, "drop", G_CALLBACK(OnDrop), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(drops));

  // WebKitGTK binds no zoom keys or Ctrl + scroll of its own (Ctrl+plus, minus, 0 and the
  // wheel reach the page as ordinary events); the level is pinned in case anything else,
  // a later WebKit included, tries to change it.
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(OnZoomChanged), nullptr);
}

}  // namespace kelvora
