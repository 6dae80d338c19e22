#include "system_dialog_steps.h"

// clang-format off
#include <gtest/gtest.h>
#include <X11/keysym.h>
// clang-format on

#include <cctype>

#include "page_driver.h"

namespace kelvora::e2e {

DialogAnswer::DialogAnswer(std::string type_name, std::function<bool(GtkWindow*)> ready,
                           std::function<bool(GtkWindow*)> keys)
    : type_name_(std::move(type_name)), ready_(std::move(ready)), keys_(std::move(keys)) {
  source_ = g_timeout_add(200, &DialogAnswer::OnTick, this);
}

DialogAnswer::~DialogAnswer() {
  if (source_ != 0) g_source_remove(source_);
}

gboolean DialogAnswer::OnTick(gpointer self) {
  auto* answer = static_cast<DialogAnswer*>(self);
  GListModel* toplevels = gtk_window_get_toplevels();
  const guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);  // the list keeps its own reference
    if (answer->type_name_ != G_OBJECT_TYPE_NAME(window)) continue;
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
    answer->account_ = answer->type_name_ + " shown";
    if (!answer->ready_(window)) continue;
    answer->account_ = answer->type_name_ + " shown and ready";
    answer->source_ = 0;
    answer->keys_sent_ = answer->keys_(window);
    answer->answered_ = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool DialogAnswer::WaitAnswered(std::chrono::seconds patience) {
  return kelvora::testing::SpinUntil([this] { return answered_; }, patience) && keys_sent_;
}

std::string SelectedPrinter(GtkWindow* print_dialog) {
  GObject* printer = nullptr;
  g_object_get(print_dialog, "selected-printer", &printer, nullptr);
  if (printer == nullptr) return {};
  char* name = nullptr;
  g_object_get(printer, "name", &name, nullptr);
  std::string text = name == nullptr ? "" : name;
  g_free(name);
  g_object_unref(printer);
  return text;
}

bool TypeKeys(GtkWindow* window, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    bool sent = false;
    if (std::isupper(byte)) {
      sent = kelvora::testing::PressKeyWithShift(window, std::tolower(byte));
    } else if (c == '_') {
      sent = kelvora::testing::PressKeyWithShift(window, XK_minus);
    } else {
      sent = kelvora::testing::PressKey(window, byte);
    }
    if (!sent) return false;
  }
  return true;
}

}  // namespace kelvora::e2e
