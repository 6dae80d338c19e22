// Answers the page's photo requests (shell/assets/photo_request.h) from the host's kept
// learner photos (cloud/learner_photos.h). A photo not kept yet is fetched on a worker
// thread, so the window never waits on the network; the answer is finished back on the main
// thread. Every request ends in exactly one finish call: the photo, or the 404 answer.
//
// Serve and Close are called on the main thread only. Close waits for the fetches under way
// and makes every later request answer 404; call it before the vault goes away.
#pragma once

#include <glib.h>
#include <webkit/webkit.h>

#include <atomic>
#include <string>

#include "cloud/learner_photos.h"

namespace kelvora {

class PhotoServer {
 public:
  // `vault`, `settings` and `content_policy` must outlive the server.
  PhotoServer(VaultHandle& vault, const ServiceSettings& settings,
              const std::string& content_policy);
  ~PhotoServer();
  PhotoServer(const PhotoServer&) = delete;
  PhotoServer& operator=(const PhotoServer&) = delete;

  void Serve(WebKitURISchemeRequest* request, std::string learner_id);
  void Close();

 private:
  struct Job;
  static void RunJob(gpointer job, gpointer server);

  LearnerPhotos photos_;
  const std::string& content_policy_;
  GThreadPool* pool_ = nullptr;
  std::atomic<bool> open_{true};
};

}  // namespace kelvora
