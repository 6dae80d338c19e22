// Which drops the window takes from the page, and which it leaves to the page.
#include "shell/desktop/window_guards.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace kelvora {
namespace {

// The caller owns the result and must unref it: free_to_formats ends the builder and hands its
// formats over. An empty list still gives a formats object, one without types, so the {} case
// below differs from the null one.
GdkContentFormats* Formats(std::initializer_list<const char*> mime_types) {
  GdkContentFormatsBuilder* builder = gdk_content_formats_builder_new();
  for (const char* mime : mime_types) gdk_content_formats_builder_add_mime_type(builder, mime);
  return gdk_content_formats_builder_free_to_formats(builder);
}

TEST(WindowDrops, FilesFromOtherProgramsAreTakenEverythingElseIsThePages) {
  struct Case {
    std::initializer_list<const char*> mime_types;
    bool from_this_program;
    bool taken;
  };
  // The first and third rows offer the same type and differ only in where the drag began, so both
  // inputs must count in the answer.
  const Case cases[] = {
      {{"text/uri-list"}, false, true},
      {{"text/plain;charset=utf-8", "text/uri-list"}, false, true},
      {{"text/uri-list"}, true, false},  // a link dragged inside the page
      {{"text/plain;charset=utf-8"}, false, false},
      {{"text/html"}, false, false},
      {{"image/png"}, false, false},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    GdkContentFormats* formats = Formats(c.mime_types);
    EXPECT_EQ(ShouldTakeDrop(formats, c.from_this_program), c.taken)
        << gdk_content_formats_to_string(formats) << " local=" << c.from_this_program;
    gdk_content_formats_unref(formats);
  }
  // A drop may come with no formats at all; the answer must then be no.
  EXPECT_FALSE(ShouldTakeDrop(nullptr, false));
}

}  // namespace
}  // namespace kelvora
