#include "shell/desktop/photo_server.h"

#include <memory>

#include "shell/assets/photo_request.h"
#include "shell/desktop/app_scheme.h"

namespace kelvora {
namespace {

// Photos of one card or list come a few at a time; more fetches at once would only queue
// behind each other on the line.
constexpr int kFetchThreads = 4;

}  // namespace

struct PhotoServer::Job {
  WebKitURISchemeRequest* request;  // referenced until finished
  std::string learner_id;
};

PhotoServer::PhotoServer(VaultHandle& vault, const ServiceSettings& settings,
                         const std::string& content_policy)
    : photos_(vault, settings), content_policy_(content_policy) {
  pool_ = g_thread_pool_new(&PhotoServer::RunJob, this, kFetchThreads, FALSE, nullptr);
}

PhotoServer::~PhotoServer() { Close(); }

void PhotoServer::Close() {
  open_ = false;
  if (pool_ != nullptr) {
    g_thread_pool_free(pool_, FALSE, TRUE);  // runs what is queued, then waits for it
    pool_ = nullptr;
  }
}

void PhotoServer::Serve(WebKitURISchemeRequest* request, std::string learner_id) {
  if (!open_ || pool_ == nullptr) {
    FinishSchemeRequest(request, NoPhotoAnswer(content_policy_));
    return;
  }
  auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(learner_id)};
  g_thread_pool_push(pool_, job, nullptr);
}

void PhotoServer::RunJob(gpointer data, gpointer server_data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  auto* server = static_cast<PhotoServer*>(server_data);
  struct Finished {
    WebKitURISchemeRequest* request;
    PageResponse answer;
  };
  auto* finished = new Finished{job->request, NoPhotoAnswer(server->content_policy_)};
  if (server->open_) {
    if (auto photo = server->photos_.Photo(job->learner_id)) {
      finished->answer =
          PhotoAnswer(photo->content_type, std::move(photo->bytes), server->content_policy_);
    }
  }
  // Always queued on the main loop, never run here: WebKit is touched on the main thread only.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Finished> done(static_cast<Finished*>(data));
        FinishSchemeRequest(done->request, std::move(done->answer));
        g_object_unref(done->request);
        return G_SOURCE_REMOVE;
      },
      finished);
}

}  // namespace kelvora
