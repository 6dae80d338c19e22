/*
 * Lets a worker thread put a question to the person through a dialog shown on the main thread.
 * PrintPage and ChooseFileToSave go through AskOnMainThread, which hands a step to the main
 * context and blocks on an Answer; the step shows the dialog, and its outcome, often reported
 * later by a signal handler, sets that Answer. Shared holds the state both sides use and is kept
 * alive by the calls still holding it. Close fails the answers still waiting, and dialog_open
 * keeps print and save dialogs from overlapping.
 */
#include "shell/desktop/window_dialogs.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/desktop/gobject_ptr.h"

namespace kelvora {
namespace {

constexpr char kWindowClosed[] = "The window was closed before the dialog was answered.";
constexpr char kDialogOpen[] = "A print or save dialog is already open. Answer it first.";

// One call's answer: set once (on the main thread, or by Close), awaited on the worker.
template <typename T>
class Answer {
 public:
  void Set(Result<T> value) {
    {
      std::lock_guard lock(mutex_);
      // The first answer stands. A dialog answered after Close has already failed the call changes
      // nothing.
      if (value_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }
  Result<T> Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer set before the wait began as well as spurious wakeups.
    ready_.wait(lock, [this] { return value_.has_value(); });
    // The value is moved out, so Wait may be called once per Answer.
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Result<T>> value_;
};

// The folder a dialog opens in when the person has chosen none yet in this run.
std::string DefaultFolder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

// The local folder of a file given by its URI, or the empty text.
std::string FolderOfUri(const char* uri) {
  if (uri == nullptr) return {};
  auto file = GObjectPtr<GFile>::Adopt(g_file_new_for_uri(uri));
  auto parent = GObjectPtr<GFile>::Adopt(g_file_get_parent(file.get()));
  // The root of a file system has no parent.
  if (!parent) return {};
  // Null for a place without a local path, which then counts as no folder.
  char* path = g_file_get_path(parent.get());
  std::string folder = path == nullptr ? "" : path;
  g_free(path);
  return folder;
}

}  // namespace

// Held by shared_ptr, so a call still queued on the main context can check `closed` after the
// WindowDialogs object is gone. The window and view are plain pointers without a reference, so
// steps must not touch them once closed.
struct WindowDialogs::Shared {
  Shared(GtkWindow* window_in, WebKitWebView* view_in)
      : window(window_in), view(view_in), main_context(g_main_context_ref_thread_default()) {}
  ~Shared() { g_main_context_unref(main_context); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  bool IsClosed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  GtkWindow* const window;
  WebKitWebView* const view;
  // The default context of the constructing thread, which is why WindowDialogs must be made on the
  // main thread. The reference taken there is released in the destructor.
  GMainContext* const main_context;

  std::mutex mutex;
  bool closed = false;                                // guarded by mutex
  // One entry for each call that is waiting; running it sets that call's answer to the closed
  // failure.
  std::list<std::function<void()>> fail_when_closed;  // guarded by mutex

  // Main thread only.
  bool dialog_open = false;
  // Empty until a print dialog has been accepted once.
  GObjectPtr<GtkPrintSettings> print_settings;
  std::string save_folder;
};

namespace {

using Shared = WindowDialogs::Shared;

// Runs `step` on the main thread and waits for the answer it (or Close) gives.
template <typename T>
Result<T> AskOnMainThread(
    const std::shared_ptr<Shared>& shared,
    std::function<void(const std::shared_ptr<Shared>&, const std::shared_ptr<Answer<T>>&)> step) {
  auto answer = std::make_shared<Answer<T>>();
  // A list iterator stays valid while other calls insert and erase their own entries.
  std::list<std::function<void()>>::iterator entry;
  {
    // The check and the insertion share one lock, so Close either finds this entry or has already
    // made the call fail here.
    std::lock_guard lock(shared->mutex);
    if (shared->closed) return Fail(kWindowClosed);
    entry = shared->fail_when_closed.insert(shared->fail_when_closed.end(),
                                            [answer] { answer->Set(Fail(kWindowClosed)); });
  }
  struct Call {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Answer<T>> answer;
    std::function<void(const std::shared_ptr<Shared>&, const std::shared_ptr<Answer<T>>&)> step;
  };
  g_main_context_invoke_full(
      shared->main_context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        // Close may have run between queuing and now; the window and view may then be gone, so the
        // step is skipped.
        if (call->shared->IsClosed()) {
          call->answer->Set(Fail(kWindowClosed));
        } else {
          call->step(call->shared, call->answer);
        }
        return G_SOURCE_REMOVE;
      },
      new Call{shared, answer, std::move(step)},
      [](gpointer data) { delete static_cast<Call*>(data); });
  // Must not be reached on the main thread: the save dialog's response comes through the very loop
  // this would block.
  Result<T> result = answer->Wait();
  {
    std::lock_guard lock(shared->mutex);
    // Close() may have taken the list already; the entry is then gone with it.
    if (!shared->closed) shared->fail_when_closed.erase(entry);
  }
  return result;
}

// ---- Printing -------------------------------------------------------------------------------

struct PrintJob {
  std::shared_ptr<Answer<bool>> answer;
  // Empty means that no failure was reported, which is how OnPrintFinished tells the two outcomes
  // apart.
  std::string failure;
};

// Keeps the message without answering, because WebKit emits "finished" after "failed" too, and the
// answer is given there.
void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PrintJob*>(data)->failure = error != nullptr ? error->message : "unknown error";
}

void OnPrintFinished(WebKitPrintOperation*, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  if (job->failure.empty()) {
    job->answer->Set(true);
  } else {
    job->answer->Set(Fail("The page could not be printed: " + job->failure));
  }
}

// Settings for a new print: the person's last choices, with the job's own file name in the
// folder last printed to (or the documents folder), for a print to a file.
GObjectPtr<GtkPrintSettings> SettingsForPrint(const Shared& shared, const std::string& file_name) {
  // Works on a copy, so this job's file name and folder do not alter the kept settings before the
  // dialog is accepted.
  auto settings = GObjectPtr<GtkPrintSettings>::Adopt(
      shared.print_settings ? gtk_print_settings_copy(shared.print_settings.get())
                            : gtk_print_settings_new());
  std::string folder =
      FolderOfUri(gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI));
  if (folder.empty()) folder = DefaultFolder();
  gtk_print_settings_unset(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI);
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.c_str());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_BASENAME, file_name.c_str());
  return settings;
}

void ShowPrintDialog(const std::shared_ptr<Shared>& shared, const std::string& file_name,
                     const std::shared_ptr<Answer<bool>>& answer) {
  if (shared->dialog_open) {
    answer->Set(Fail(kDialogOpen));
    return;
  }
  auto operation =
      GObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(shared->view));
  auto settings = SettingsForPrint(*shared, file_name);
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  // The job lives as long as the operation, which keeps itself alive while it prints.
  auto* job = new PrintJob{answer, {}};
  g_signal_connect(operation.get(), "failed", G_CALLBACK(&OnPrintFailed), job);
  // This connection alone frees the job. "failed" borrows the same pointer, so giving it a destroy
  // function as well would free the job twice.
  g_signal_connect_data(
      operation.get(), "finished", G_CALLBACK(&OnPrintFinished), job,
      [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, G_CONNECT_DEFAULT);

  // The print dialog runs its own loop and returns once it is answered.
  shared->dialog_open = true;
  // Other queued steps can run inside the dialog's loop; they find dialog_open set and are
  // refused.
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation.get(), shared->window);
  shared->dialog_open = false;
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // A cancelled dialog starts no print, so no "finished" signal would come to release the
    // worker.
    answer->Set(false);
    return;
  }
  // The answer is left to OnPrintFinished, as printing may still be going on. The getter lends its
  // object, so a reference is taken to keep it.
  shared->print_settings =
      GObjectPtr<GtkPrintSettings>::Ref(webkit_print_operation_get_print_settings(operation.get()));
}

// ---- Saving ---------------------------------------------------------------------------------

struct SaveCall {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Answer<std::optional<std::filesystem::path>>> answer;
};

void OnSaveResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* call = static_cast<SaveCall*>(data);
  call->shared->dialog_open = false;
  if (response != GTK_RESPONSE_ACCEPT) {
    // Cancelling is a success without a path, not a failure.
    call->answer->Set(std::optional<std::filesystem::path>());
  } else {
    auto file = GObjectPtr<GFile>::Adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    char* path = file ? g_file_get_path(file.get()) : nullptr;
    if (path == nullptr) {
      call->answer->Set(
          Fail("The chosen place is not a folder on this computer. Choose a folder "
               "on this computer and export again."));
    } else {
      std::filesystem::path chosen(path);
      g_free(path);
      // Remembered for the next save dialog; a cancelled or refused choice leaves the earlier
      // folder in place.
      call->shared->save_folder = chosen.parent_path().string();
      call->answer->Set(std::optional<std::filesystem::path>(std::move(chosen)));
    }
  }
  // Destroying the dialog does not drop the reference from its creation, so that is released
  // separately. `call` is freed with the signal connection and must not be used after this.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

void ShowSaveDialog(const std::shared_ptr<Shared>& shared, const std::string& title,
                    const std::string& file_name,
                    const std::shared_ptr<Answer<std::optional<std::filesystem::path>>>& answer) {
  if (shared->dialog_open) {
    answer->Set(Fail(kDialogOpen));
    return;
  }
  // This reference is kept past the end of the function, since showing the dialog does not block;
  // OnSaveResponse releases it.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), shared->window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  const std::string folder = shared->save_folder.empty() ? DefaultFolder() : shared->save_folder;
  auto start = GObjectPtr<GFile>::Adopt(g_file_new_for_path(folder.c_str()));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.get(), nullptr);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), file_name.c_str());
  GtkFileFilter* csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "CSV files");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), csv);
  // The chooser holds its own reference to the filter.
  g_object_unref(csv);

  // Stays set after this function returns, until OnSaveResponse clears it.
  shared->dialog_open = true;
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(&OnSaveResponse), new SaveCall{shared, answer},
      [](gpointer data, GClosure*) { delete static_cast<SaveCall*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

WindowDialogs::WindowDialogs(GtkWindow* window, WebKitWebView* view)
    : shared_(std::make_shared<Shared>(window, view)) {}

WindowDialogs::~WindowDialogs() { Close(); }

// Gives true once the print has finished, false when the person cancelled, and a failure
// otherwise.
Result<bool> WindowDialogs::PrintPage(const std::string& file_name) {
  return AskOnMainThread<bool>(shared_, [file_name](const std::shared_ptr<Shared>& shared,
                                                    const std::shared_ptr<Answer<bool>>& answer) {
    ShowPrintDialog(shared, file_name, answer);
  });
}

Result<std::optional<std::filesystem::path>> WindowDialogs::ChooseFileToSave(
    const std::string& title, const std::string& file_name) {
  using Chosen = std::optional<std::filesystem::path>;
  return AskOnMainThread<Chosen>(shared_,
                                 [title, file_name](const std::shared_ptr<Shared>& shared,
                                                    const std::shared_ptr<Answer<Chosen>>& answer) {
                                   ShowSaveDialog(shared, title, file_name, answer);
                                 });
}

// Can be called again, as the destructor does: the second run finds an empty list.
void WindowDialogs::Close() {
  std::list<std::function<void()>> waiting;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    // Taken out under the lock but run after it, so workers woken by their answers do not have to
    // wait for this mutex in AskOnMainThread.
    waiting.swap(shared_->fail_when_closed);
  }
  for (auto& fail : waiting) fail();
}

}  // namespace kelvora
