// render_icon: scales the application icon artwork to the hicolor theme's sizes at build
// time, so the package, the desktop entry and the window all use the same images.
//
//   render_icon SOURCE.png OUTPUT_DIR ICON_NAME SIZE...
//
// writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/ICON_NAME.png for every SIZE, square, RGBA.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "Usage: render_icon SOURCE.png OUTPUT_DIR ICON_NAME SIZE...\n";
    return 64;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (source == nullptr) {
    std::cerr << "render_icon: cannot read " << argv[1] << ": " << error->message << "\n";
    return 1;
  }
  if (!gdk_pixbuf_get_has_alpha(source)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    g_object_unref(source);
    source = with_alpha;
  }
  int status = 0;
  for (int i = 4; i < argc && status == 0; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::cerr << "render_icon: " << argv[i] << " is not a size\n";
      status = 64;
      break;
    }
    const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[2]) / dimension / "apps";
    std::filesystem::create_directories(folder);
    const std::string target = (folder / (std::string(argv[3]) + ".png")).string();
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    if (scaled == nullptr || !gdk_pixbuf_save(scaled, target.c_str(), "png", &error, nullptr)) {
      std::cerr << "render_icon: cannot write " << target << ": "
                << (error != nullptr ? error->message : "out of memory") << "\n";
      status = 1;
    }
    if (scaled != nullptr) g_object_unref(scaled);
  }
  g_object_unref(source);
  return status;
}
