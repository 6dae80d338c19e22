// Learner photos kept inside the program: fetched once by the host (photo_fetch.h), kept in
// the vault's learner_photos table (wiped at sign-out with the rest of the school's data)
// and served to the page under the application's own origin, so the page itself loads
// nothing from the web and no photo lies unencrypted in a cache.
//
// The page names a learner, never an address: the photo's address is the one the cached
// workspace gives that learner (the first non-empty of photo_url, photo_path and
// avatar_url of the entry in "students" whose id reads the same: a text id as it is, an
// integer id in decimal). A kept photo is served while the workspace still names the address
// it came from; a photo that could not be fetched is not asked for again during this run.
//
// Thread-safe: Photo may be called from any number of threads at once; it takes the vault
// lock only around its reads and writes, never while a photo is on the network. It blocks
// on the network, so it is never called on the main thread. The vault and the settings must
// outlive the object.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "cloud/service_settings.h"
#include "vault/result.h"
#include "vault/vault.h"

namespace kelvora {

struct LearnerPhoto {
  std::string content_type;
  std::string bytes;
};

// Every learner's photo address in a workspace document, by id text, read in one streaming
// pass without building the document. A document that is not JSON gives what was read
// before the fault.
std::map<std::string, std::string> PhotoAddressesIn(std::string_view workspace_text);

class LearnerPhotos {
 public:
  LearnerPhotos(VaultHandle& vault, const ServiceSettings& settings)
      : vault_(vault), settings_(settings) {}
  LearnerPhotos(const LearnerPhotos&) = delete;
  LearnerPhotos& operator=(const LearnerPhotos&) = delete;

  // The photo of the learner whose id reads `learner_id`: the kept one, or fetched and kept
  // now. Fails when the workspace names no photo for the learner, the photo cannot be had,
  // or the vault cannot be read.
  Result<LearnerPhoto> Photo(const std::string& learner_id);

 private:
  // The photo address of `learner_id` in the cached workspace as it is now.
  Result<std::string> AddressOf(const std::string& learner_id);

  VaultHandle& vault_;
  const ServiceSettings& settings_;

  std::mutex mutex_;
  std::string indexed_version_;                   // guarded by mutex_
  std::map<std::string, std::string> addresses_;  // guarded by mutex_
  std::set<std::string> failed_addresses_;        // guarded by mutex_
};

}  // namespace kelvora
