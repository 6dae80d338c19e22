#include "shell/desktop/desktop_app.h"

#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/desktop/app_config.h"
#include "shell/desktop/app_scheme.h"
#include "shell/desktop/command_bridge.h"
#include "shell/desktop/command_runner.h"
#include "shell/desktop/crash_recovery.h"
#include "shell/desktop/gobject_ptr.h"
#include "shell/desktop/icon_resource.h"
#include "shell/desktop/large_stack_thread.h"
#include "shell/desktop/main_window.h"
#include "shell/desktop/navigation_policy.h"
#include "shell/desktop/page_token.h"
#include "shell/desktop/photo_server.h"
#include "shell/desktop/webkit_versions.h"
#include "shell/desktop/window_dialogs.h"
#include "vault/libsecret_store.h"
#include "vault/vault.h"

namespace kelvora {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitContextBuild = 101;

// Everything the running program owns, made in start-up order and destroyed in reverse:
// the window and the bridge go before the command runner, which waits for the commands in
// flight before the vault they use is closed.
class DesktopShell {
 public:
  DesktopShell(const AppConfig& config, const DesktopHooks& hooks, LinkOpener& opener)
      : config_(config), hooks_(hooks), opener_(opener) {}
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  int Run();

 private:
  void ShellError(const std::string& text) {
    std::cerr << "error while running " << config_.product_name << ": " << text << "\n";
    exit_status_ = kExitFailure;
  }

  void SetUp();
  void CreateWindow(GtkApplication* app);
  void Finish();

  static void OnStartup(GApplication*, gpointer self) { static_cast<DesktopShell*>(self)->SetUp(); }
  static void OnActivate(GApplication* app, gpointer self) {
    static_cast<DesktopShell*>(self)->CreateWindow(GTK_APPLICATION(app));
  }
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  const AppConfig& config_;
  const DesktopHooks& hooks_;
  LinkOpener& opener_;

  LibsecretStore secrets_;
  std::optional<VaultHandle> vault_;
  CommandContext context_;
  std::unique_ptr<CommandRunner> runner_;
  std::unique_ptr<PhotoServer> photos_;

  GtkApplication* app_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<CommandBridge> bridge_;
  MainWindow window_;
  std::unique_ptr<WindowDialogs> dialogs_;
  CrashRecovery crash_recovery_;
  int exit_status_ = 0;
};

int DesktopShell::Run() {
  static std::once_flag icons_registered;
  std::call_once(icons_registered, [] { kelvora_icons_register_resource(); });
  if (!gtk_init_check()) {
    ShellError("cannot open a display");
    return exit_status_;
  }
  auto app = GObjectPtr<GtkApplication>::Adopt(
      gtk_application_new(config_.application_id.c_str(), G_APPLICATION_NON_UNIQUE));
  app_ = app.get();
  g_signal_connect(app.get(), "startup", G_CALLBACK(&DesktopShell::OnStartup), this);
  g_signal_connect(app.get(), "activate", G_CALLBACK(&DesktopShell::OnActivate), this);

  // Registering runs the set-up step (the "startup" signal), so a vault that cannot be
  // opened stops the program before a window exists or a command can arrive.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
    ShellError(error->message);
    g_error_free(error);
    return exit_status_;
  }
  if (exit_status_ != 0) return exit_status_;

  // Command-line arguments are not the program's: GApplication sees only the program name.
  const char* program = g_get_prgname() != nullptr ? g_get_prgname() : "kelvora-desktop";
  char* argv[] = {const_cast<char*>(program), nullptr};
  const int status = g_application_run(G_APPLICATION(app.get()), 1, argv);
  Finish();
  app_ = nullptr;
  if (exit_status_ == 0 && status != 0) ShellError("the event loop ended with an error");
  return exit_status_;
}

void DesktopShell::SetUp() {
  auto folder = hooks_.data_folder ? Result<std::filesystem::path>(*hooks_.data_folder)
                                   : DefaultVaultFolder();
  auto db = folder ? OpenVaultConnections(*folder, secrets_)
                   : Result<VaultConnections>(Fail(folder.error()));
  if (!db) {
    std::cerr << "local database: " << db.error() << "\n";
    exit_status_ = kExitFailure;
    return;
  }
  vault_.emplace(std::move(*db));
  context_ = CommandContext{&*vault_, &secrets_, config_.service};
}

void DesktopShell::CreateWindow(GtkApplication* app) {
  if (!vault_ || window_.window != nullptr) return;
  runner_ = std::make_unique<CommandRunner>(hooks_.commands.value_or(AllCommands()), context_);

  web_context_ = GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new());
  photos_ = std::make_unique<PhotoServer>(*vault_, config_.service, config_.page_policy);
  content_ = GObjectPtr<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
  // The bridge script goes in first, so the link script and the page find it in place. Both
  // hold this run's page token; no call or message without it is served.
  const std::string page_token = NewPageToken();
  bridge_ =
      std::make_unique<CommandBridge>(content_.get(), *runner_, page_token, config_.page_policy);
  RegisterAppScheme(web_context_.get(), config_.assets, &config_.page_policy, photos_.get(),
                    bridge_.get());
  window_ = CreateMainWindow(app, config_, web_context_.get(), content_.get());
  bridge_->Watch(window_.view);
  // Set before the page loads, so before any command can ask for a dialog.
  dialogs_ = std::make_unique<WindowDialogs>(window_.window, window_.view);
  context_.dialogs = dialogs_.get();
  opener_.Attach(content_.get(), window_.view, page_token);
  InstallNavigationPolicy(window_.view, opener_);

  g_signal_connect(window_.view, "load-changed", G_CALLBACK(&DesktopShell::OnLoadChanged), this);
  g_signal_connect(window_.view, "web-process-terminated",
                   G_CALLBACK(&DesktopShell::OnWebProcessTerminated), this);
  ShowMainWindow(window_, config_);
}

void DesktopShell::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  if (event == WEBKIT_LOAD_FINISHED && shell->hooks_.on_page_loaded) {
    shell->hooks_.on_page_loaded(shell->window_.window, view);
  }
}

void DesktopShell::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (shell->crash_recovery_.ReloadAfterCrashAt(CrashRecovery::Clock::now())) {
    ShowWindowNotice(shell->window_,
                     "The page stopped unexpectedly and was loaded again. Everything already "
                     "saved is kept; check the last entry you were making.");
    ReloadMainPage(shell->window_, shell->config_);
    return;
  }
  shell->ShellError(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "the web view's process ran out of memory twice within a minute"
                        : "the web view's process crashed twice within a minute");
  g_application_quit(G_APPLICATION(shell->app_));
}

void DesktopShell::Finish() {
  if (bridge_) bridge_->Close();
  // A command waiting for a dialog's answer is answered now: the main loop that would have
  // shown the dialog has stopped.
  if (dialogs_) dialogs_->Close();
  // Waits for every command already accepted; their outcomes are then delivered to the
  // closed bridge, which has finished their requests and drops them, so nothing is left
  // waiting in the main loop.
  runner_.reset();
  // Waits for the photo fetches under way; later photo requests are answered at once.
  if (photos_) photos_->Close();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

int RunDesktop(const DesktopHooks& hooks) {
  const ConfigOverrides overrides{hooks.assets, hooks.cloud_url, hooks.trusted_roots_pem};
  Result<AppConfig> config = Fail("it was not built");
  auto built = RunOnLargeStack("kelvora-context", kContextStackBytes, [&]() noexcept {
    try {
      config = BuildAppConfig(overrides);
    } catch (const std::exception& fault) {
      config = Fail(fault.what());
    } catch (...) {
      config = Fail("an unknown fault");
    }
  });
  if (!built) {
    std::cerr << built.error() << "\n";
    return kExitFailure;
  }
  if (!config) {
    std::cerr << "failed to build the generated application context during creation: "
              << config.error() << "\n";
    return kExitContextBuild;
  }

  LinkOpener opener(hooks.open_with_system ? hooks.open_with_system
                                           : OpenWithSystem(&LaunchDefaultHandler));
  DesktopShell shell(*config, hooks, opener);
  return shell.Run();
}

}  // namespace kelvora
