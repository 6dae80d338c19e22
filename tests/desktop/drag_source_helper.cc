// A separate program that offers a file for dragging, so a test can drag a file from
// another program onto the desktop window (tests/desktop/desktop_window_test.cc).
//
//   drag_source_helper READY_FILE
//
// Shows a 300 x 200 window whose whole area is a drag source for READY_FILE as a file
// list, writes READY_FILE once the window is on screen, and ends when the drag ends or
// after 30 seconds.
#include <gtk/gtk.h>

#include <fstream>

namespace {

const char* ready_path = nullptr;
GMainLoop* loop = nullptr;

void OnMapped(GtkWidget*, gpointer) {
  g_timeout_add_once(
      300, [](gpointer) { std::ofstream(ready_path) << "ready\n"; }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  ready_path = argv[1];
  gtk_init();
  loop = g_main_loop_new(nullptr, FALSE);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Kelvora test drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  GtkWidget* label = gtk_label_new("a file to drag");
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), label);

  GFile* file = g_file_new_for_path(ready_path);
  GdkContentProvider* content =
      gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, gdk_file_list_new_from_array(&file, 1));
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_content(source, content);
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(
      source, "drag-end",
      G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean, gpointer) { g_main_loop_quit(loop); }),
      nullptr);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));

  g_signal_connect(window, "map", G_CALLBACK(OnMapped), nullptr);
  gtk_window_present(GTK_WINDOW(window));
  g_timeout_add_once(
      30000, [](gpointer) { g_main_loop_quit(loop); }, nullptr);
  g_main_loop_run(loop);
  g_object_unref(content);
  g_object_unref(file);
  return 0;
}
