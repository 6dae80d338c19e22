#include "cloud/learner_photos.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/local_sign_out.h"
#include "cloud/photo_fetch.h"
#include "cloud/workspace_save.h"
#include "vault/document_rows.h"
#include "vault/stamp.h"

namespace kelvora {
namespace {

// Follows the document's shape only as far as "students"[*].{id, photo_url, photo_path,
// avatar_url}; every other value is skipped as it streams by.
class PhotoAddressReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit PhotoAddressReader(std::map<std::string, std::string>& out) : out_(out) {}

  // An id is a text or an integer (in decimal); a number with a fraction makes no id, as
  // the page names none by it. A photo address is a text; any other value counts as none.
  bool null() override { return Scalar(std::nullopt, false); }
  bool boolean(bool) override { return Scalar(std::nullopt, false); }
  bool number_integer(number_integer_t value) override {
    return Scalar(std::to_string(value), false);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar(std::to_string(value), false);
  }
  bool number_float(number_float_t, const string_t&) override {
    return Scalar(std::nullopt, false);
  }
  bool binary(binary_t&) override { return Scalar(std::nullopt, false); }
  bool string(string_t& value) override { return Scalar(value, true); }

  bool start_object(std::size_t) override {
    if (in_students_ && depth_ == 2) {
      in_student_ = true;
      id_.reset();
      for (std::string& source : sources_) source.clear();
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) top_key_ = name;
    if (InStudent()) member_ = name;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (in_student_ && depth_ == 2) {
      in_student_ = false;
      Emit();
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && top_key_ == "students") in_students_ = true;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (in_students_ && depth_ == 1) in_students_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool InStudent() const { return in_student_ && depth_ == 3; }

  bool Scalar(const std::optional<std::string>& text, bool is_text) {
    if (!InStudent()) return true;
    const std::string address = is_text ? *text : std::string();
    if (member_ == "id") {
      id_ = text;
    } else if (member_ == "photo_url") {
      sources_[0] = address;
    } else if (member_ == "photo_path") {
      sources_[1] = address;
    } else if (member_ == "avatar_url") {
      sources_[2] = address;
    }
    return true;
  }

  void Emit() {
    if (!id_ || id_->empty()) return;
    for (const std::string& source : sources_) {
      if (!source.empty()) {
        out_[*id_] = source;
        return;
      }
    }
  }

  std::map<std::string, std::string>& out_;
  int depth_ = 0;
  std::string top_key_;
  bool in_students_ = false;
  bool in_student_ = false;
  std::string member_;
  std::optional<std::string> id_;
  std::string sources_[3];  // photo_url, photo_path, avatar_url
};

}  // namespace

std::map<std::string, std::string> PhotoAddressesIn(std::string_view workspace_text) {
  std::map<std::string, std::string> addresses;
  PhotoAddressReader reader(addresses);
  (void)nlohmann::json::sax_parse(workspace_text, &reader);
  return addresses;
}

Result<std::string> LearnerPhotos::AddressOf(const std::string& learner_id) {
  std::string version;
  std::string document;
  {
    auto access = vault_.Lock();
    if (!access) return Fail(access.error());
    // The cut's frame stands only beside the document it was cut from, and every cut draws a
    // new generation: it versions the document without reading it. With no frame the document
    // is read every time.
    if (const auto frame = ReadSavedFrame(access->db())) {
      version = std::to_string(frame->generation);
    }
    std::lock_guard lock(mutex_);
    if (version.empty() || version != indexed_version_) {
      document = ReadCachedDocument(access->db()).value_or("");
    }
  }
  std::lock_guard lock(mutex_);
  if (version.empty() || version != indexed_version_) {
    addresses_ = PhotoAddressesIn(document);
    indexed_version_ = version;
  }
  auto found = addresses_.find(learner_id);
  if (found == addresses_.end()) return Fail("the workspace names no photo for this learner");
  return found->second;
}

Result<LearnerPhoto> LearnerPhotos::Photo(const std::string& learner_id) {
  auto address = AddressOf(learner_id);
  if (!address) return Fail(address.error());
  {
    auto access = vault_.Lock();
    if (!access) return Fail(access.error());
    auto kept = access->db().Prepare(
        "SELECT content_type, bytes FROM learner_photos WHERE learner_id=?1 AND source_url=?2");
    if (!kept) return Fail(kept.error());
    auto row = kept->Query(learner_id, *address);
    if (!row) return Fail(row.error());
    if (*row) return LearnerPhoto{kept->Text(0), kept->Text(1)};
  }
  {
    std::lock_guard lock(mutex_);
    if (failed_addresses_.contains(*address)) return Fail("the photo could not be fetched");
  }

  const SignOutWatch watch(vault_);
  auto fetched = FetchPhoto(settings_, *address);
  if (!fetched) {
    std::lock_guard lock(mutex_);
    failed_addresses_.insert(*address);
    return Fail(fetched.error());
  }
  auto access = vault_.Lock();
  if (!access) return Fail(access.error());
  // A photo fetched for the school of a user who has signed out since is not kept.
  if (watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
  auto store = access->db().Prepare(
      "INSERT OR REPLACE INTO learner_photos(learner_id,source_url,content_type,bytes,fetched_at) "
      "VALUES(?1,?2,?3,CAST(?4 AS BLOB),?5)");
  if (!store) return Fail(store.error());
  if (auto stored =
          store->Run(learner_id, *address, fetched->content_type, fetched->bytes, CurrentStamp());
      !stored) {
    return Fail(stored.error());
  }
  return LearnerPhoto{std::move(fetched->content_type), std::move(fetched->bytes)};
}

}  // namespace kelvora
