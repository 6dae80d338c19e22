// Learner photos fetched by the host over HTTPS from a loopback photo server, kept in a real
// vault, and the addresses they may come from.
#include "cloud/learner_photos.h"

#include <gtest/gtest.h>

#include "cloud/local_sign_out.h"
#include "cloud/photo_fetch.h"
#include "cloud/workspace_save.h"
#include "support/fake_cloud.h"
#include "support/test_certificates.h"
#include "support/vault_fixture.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::FakeCloud;
using testing::ScriptedReply;

// Only the leading signature is genuine. The rest is plain text, so these samples pass only as
// long as the code judges a photo by its first bytes and does not decode it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "a tiny picture";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "a tiny picture";

// The claimed type is set apart from the bytes, so a test can make the two disagree.
ScriptedReply Image(std::string bytes, const char* claimed_type = "image/png") {
  ScriptedReply reply;
  reply.headers = {{"Content-Type", claimed_type}};
  reply.body = std::move(bytes);
  return reply;
}

// Scripts photo replies on an HTTPS loopback server and writes students into the fixture's vault.
// Each test builds its own LearnerPhotos over both and tells a kept photo from a fetched one by
// counting the requests that reached the server.
class LearnerPhotosTest : public testing::VaultFixture {
 protected:
  void SetUp() override {
    VaultFixture::SetUp();
    // The cloud and its photo host are one loopback server; "localhost" names the same
    // server under another host name, as a tracker's host would.
    settings_.base_url = server_.BaseUrl();
    // Makes the test's own root trusted for the fetches; a server whose certificate comes from
    // another root is refused, as a test below shows.
    settings_.trusted_roots_pem = authority_.CertificatePem();
    server_.SetReply("/photos/ada.png", Image(kPng));
    server_.SetReply("/photos/17.jpg", Image(kJpeg, "application/octet-stream"));
    server_.SetReply("/photos/pixel.png", Image(kPng));
    // The body begins as a proper PNG, so its size is the only ground for refusing it.
    ScriptedReply oversize = Image(kPng);
    oversize.filler_bytes = kMaxPhotoBytes;
    server_.SetReply("/photos/huge.png", oversize);
    server_.SetReply(
        "/photos/drawing.svg",
        Image(R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)",
              "image/svg+xml"));
    // Claims image/png by default while carrying HTML, so only a look at the bytes can refuse it.
    server_.SetReply("/photos/page.png", Image("<!doctype html><p>not a picture</p>"));
    // The target is a good photo on the same server. If redirects were followed this fetch would
    // succeed, and the count for ada.png would give it away.
    server_.SetReply("/photos/moved.png", ScriptedReply::Redirect(302, "/photos/ada.png"));
    server_.SetReply("/photos/gone.png", ScriptedReply::Json(404, "{}"));
  }

  std::string At(const std::string& path) { return server_.BaseUrl() + path; }

  // Stands in for a refresh: a later call replaces the students of the earlier one. The vault lock
  // is released on return, before a test asks for photos. A failed ASSERT leaves only this helper,
  // and the calling test runs on.
  void SaveStudents(const json& students) {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto saved = SaveWorkspace(
        access->db(), json{{"user", {{"school_id", "s0"}, {"id", "u0"}}}, {"students", students}});
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  int RequestsFor(const std::string& path) {
    int count = 0;
    for (const auto& request : server_.Requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  // Returns -1 when the query fails, which no expected count equals, so a broken query cannot pass
  // for an empty table.
  std::int64_t KeptPhotos() {
    auto access = vault_->Lock();
    auto select = access->db().Prepare("SELECT count(*) FROM learner_photos");
    if (!select || !select->Step().value_or(false)) return -1;
    return select->Int64(0);
  }

  // Must stay declared before server_: members are initialised in declaration order, and the
  // server's certificate is issued by this authority.
  testing::TestCertificateAuthority authority_{"Kelvora Test Root"};
  FakeCloud server_{authority_.IssueLoopbackIdentity()};
  ServiceSettings settings_;
};

TEST_F(LearnerPhotosTest, AFetchedPhotoIsKeptInTheVaultAndServedFromThereAfterwards) {
  // The second learner has a numeric id, asked for below as "17", and an empty photo_path that is
  // passed over in favour of avatar_url.
  SaveStudents(
      json::array({{{"id", "ada"}, {"photo_url", At("/photos/ada.png")}},
                   {{"id", 17}, {"photo_path", ""}, {"avatar_url", At("/photos/17.jpg")}}}));
  LearnerPhotos photos(*vault_, settings_);
  // The second round has to be answered without the network, which the request counts of 1 after
  // the loop confirm.
  for (int round = 0; round < 2; ++round) {
    auto ada = photos.Photo("ada");
    ASSERT_TRUE(ada.has_value()) << ada.error();
    EXPECT_EQ(ada->content_type, "image/png");
    EXPECT_EQ(ada->bytes, kPng);
    auto numbered = photos.Photo("17");
    ASSERT_TRUE(numbered.has_value()) << numbered.error();
    EXPECT_EQ(numbered->content_type, "image/jpeg");  // by its bytes, not by what was claimed
    EXPECT_EQ(numbered->bytes, kJpeg);
  }
  EXPECT_EQ(RequestsFor("/photos/ada.png"), 1);
  EXPECT_EQ(RequestsFor("/photos/17.jpg"), 1);
  EXPECT_EQ(KeptPhotos(), 2);
  // No cookie, no Referer, no Authorization goes with a photo request.
  for (const auto& request : server_.Requests()) {
    EXPECT_FALSE(request.Header("Authorization").has_value());
    EXPECT_FALSE(request.Header("Referer").has_value());
    EXPECT_FALSE(request.Header("Cookie").has_value());
  }

  // A program started afresh serves the kept copy without asking the network.
  LearnerPhotos restarted(*vault_, settings_);
  // This object has fetched nothing itself, so with the count still at 1 the photo can only have
  // come from the vault.
  EXPECT_TRUE(restarted.Photo("ada").has_value());
  EXPECT_EQ(RequestsFor("/photos/ada.png"), 1);

  // Sign-out removes them with the rest of the school's data.
  MemorySecretStore secrets;
  ASSERT_TRUE(LocalSignOut(*vault_, secrets).has_value());
  EXPECT_EQ(KeptPhotos(), 0);
}

TEST_F(LearnerPhotosTest, ANewAddressInTheWorkspaceIsFetchedAgain) {
  SaveStudents(json::array({{{"id", "ada"}, {"photo_url", At("/photos/ada.png")}}}));
  LearnerPhotos photos(*vault_, settings_);
  ASSERT_TRUE(photos.Photo("ada").has_value());
  // Same learner, other address. The copy kept for ada.png must not be served for 17.jpg, and the
  // LearnerPhotos object already in use has to notice the change.
  SaveStudents(json::array({{{"id", "ada"}, {"photo_url", At("/photos/17.jpg")}}}));
  auto changed = photos.Photo("ada");
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(changed->bytes, kJpeg);
  SaveStudents(json::array({{{"id", "ada"}}}));
  EXPECT_FALSE(photos.Photo("ada").has_value());  // the workspace names no photo any more
}

// None of these gives a photo; the tracker's host is never even asked, and a photo that
// failed is not asked for again in the same run.
TEST_F(LearnerPhotosTest, PhotosThatCannotBeHadFailAndAreNotAskedForAgain) {
  const std::string tracker = server_.BaseUrlFor("localhost") + "/photos/pixel.png";
  struct Case {
    const char* learner;
    std::string address;
    const char* path_asked;  // the server's path, when the request may leave at all
  };
  const Case cases[] = {
      {"tracked", tracker, nullptr},
      {"huge", At("/photos/huge.png"), "/photos/huge.png"},
      {"svg", At("/photos/drawing.svg"), "/photos/drawing.svg"},
      {"page", At("/photos/page.png"), "/photos/page.png"},
      {"moved", At("/photos/moved.png"), "/photos/moved.png"},
      {"gone", At("/photos/gone.png"), "/photos/gone.png"},
      {"relative", "/photos/ada.png", nullptr},
      {"plain", "http://127.0.0.1:1/photos/ada.png", nullptr},
      {"credentials", "https://user:secret@" + server_.BaseUrl().substr(8) + "/photos/ada.png",
       nullptr},
      {"data", "data:image/png;base64,iVBORw0KGgo=", nullptr},
  };
  json students = json::array();
  for (const Case& c : cases) students.push_back({{"id", c.learner}, {"photo_url", c.address}});
  SaveStudents(students);
  LearnerPhotos photos(*vault_, settings_);
  // The first round makes each request that is allowed to leave and the second must make none, so
  // the counts stay at 1.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      auto photo = photos.Photo(c.learner);
      EXPECT_FALSE(photo.has_value()) << c.learner;
      if (c.path_asked != nullptr) {
        EXPECT_EQ(RequestsFor(c.path_asked), 1) << c.learner;
      }
    }
  }
  EXPECT_EQ(RequestsFor("/photos/pixel.png"), 0);
  // The moved, relative and credentials cases would all end at this path if a redirect were
  // followed, a relative address completed or a user name accepted.
  EXPECT_EQ(RequestsFor("/photos/ada.png"), 0);
  EXPECT_FALSE(photos.Photo("nobody").has_value());
  EXPECT_EQ(KeptPhotos(), 0);
}

// The impostor shares the cloud's host name and differs only in port, which the address rule
// allows, so the certificate is what stops the fetch. The TLS handshake fails before any HTTP
// request is sent, hence the empty request list.
TEST_F(LearnerPhotosTest, AnUntrustedCertificateGivesNoPhoto) {
  testing::TestCertificateAuthority stranger("Some Other Root");
  FakeCloud impostor(stranger.IssueLoopbackIdentity());
  impostor.SetReply("/photos/ada.png", Image(kPng));
  SaveStudents(
      json::array({{{"id", "ada"}, {"photo_url", impostor.BaseUrl() + "/photos/ada.png"}}}));
  LearnerPhotos photos(*vault_, settings_);
  EXPECT_FALSE(photos.Photo("ada").has_value());
  EXPECT_TRUE(impostor.Requests().empty());
}

TEST(PhotoAddresses, ComeFromTheCloudsOwnDomainOnly) {
  const struct {
    const char* cloud;
    const char* photo;
    bool allowed;
  } cases[] = {
      {"https://cloud.kelvora.com", "https://cloud.kelvora.com/p/1.png", true},
      {"https://cloud.kelvora.com", "https://photos.kelvora.com/p/1.png", true},
      {"https://cloud.kelvora.com", "https://kelvora.com/p/1.png", true},
      {"https://cloud.kelvora.com", "https://a.b.kelvora.com:8443/p/1.png", true},
      {"https://cloud.kelvora.com", "https://PHOTOS.Kelvora.com/p/1.png", true},
      {"https://cloud.kelvora.com", "https://tracker.example/p/1.png", false},
      {"https://cloud.kelvora.com", "https://evilkelvora.com/p/1.png", false},
      {"https://cloud.kelvora.com", "https://kelvora.com.evil.example/p/1.png", false},
      {"https://cloud.kelvora.com", "http://photos.kelvora.com/p/1.png", false},
      {"https://cloud.kelvora.com", "https://user@photos.kelvora.com/p/1.png", false},
      {"https://cloud.kelvora.com", "ftp://photos.kelvora.com/p/1.png", false},
      {"https://cloud.kelvora.com", "/p/1.png", false},
      {"https://cloud.kelvora.com", "", false},
      {"https://kelvora.com", "https://photos.kelvora.com/p/1.png", false},
      {"https://kelvora.com", "https://kelvora.com/p/1.png", true},
      {"https://127.0.0.1:8787", "https://127.0.0.1:9000/p/1.png", true},
      {"https://127.0.0.1:8787", "https://localhost:8787/p/1.png", false},
      {"https://127.0.0.1:8787", "https://0.0.1/p/1.png", false},
      {"http://127.0.0.1:8787", "http://127.0.0.1:9000/p/1.png", true},
      {"http://127.0.0.1:8787", "http://10.0.0.1/p/1.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPhotoAddress(c.photo, c.cloud), c.allowed) << c.photo << " for " << c.cloud;
  }
}

TEST(PhotoAddresses, AreReadFromTheStudentsListInOnePass) {
  // Each student probes one rule: the fields are tried in the order photo_url, photo_path,
  // avatar_url, and an empty or non-string one falls through to the next, as for b and c.
  const std::string document = R"({
    "students": [
      {"id": "a", "photo_url": "https://x/a.png", "photo_path": "/a", "avatar_url": "https://x/av"},
      {"id": "b", "photo_url": "", "photo_path": "https://x/b.png"},
      {"id": "c", "photo_url": 5, "avatar_url": "https://x/c.png"},
      {"id": 42, "photo_url": "https://x/42.png"},
      {"id": 1.5, "photo_url": "https://x/f.png"},
      {"id": "", "photo_url": "https://x/empty.png"},
      {"id": "d"},
      {"id": {"nested": "e"}, "photo_url": "https://x/obj.png"},
      {"id": "f", "extra": {"id": "g", "photo_url": "https://x/inner.png"}, "photo_url": "https://x/f.png"},
      "not an object",
      {"photo_url": "https://x/no-id.png"}
    ],
    "academic": {"students": [{"id": "h", "photo_url": "https://x/h.png"}]},
    "classes": [{"id": "i", "photo_url": "https://x/i.png"}]
  })";
  // An integer id becomes its decimal text, while fractional, empty, object and missing ids drop
  // the entry. The object nested in f neither adds g nor replaces f's address, and students or
  // classes elsewhere in the document are not read.
  const std::map<std::string, std::string> expected = {{"a", "https://x/a.png"},
                                                       {"b", "https://x/b.png"},
                                                       {"c", "https://x/c.png"},
                                                       {"42", "https://x/42.png"},
                                                       {"f", "https://x/f.png"}};
  EXPECT_EQ(PhotoAddressesIn(document), expected);
  // Unreadable text gives an empty map, the same as a document without students, so a caller
  // cannot tell the two apart.
  EXPECT_TRUE(PhotoAddressesIn("not json").empty());
  EXPECT_TRUE(PhotoAddressesIn("null").empty());
}

TEST(PhotoTypes, OnlyPngJpegGifAndWebpByTheirBytes) {
  EXPECT_EQ(PhotoTypeOf(kPng), "image/png");
  EXPECT_EQ(PhotoTypeOf(kJpeg), "image/jpeg");
  EXPECT_EQ(PhotoTypeOf("GIF89a...."), "image/gif");
  EXPECT_EQ(PhotoTypeOf("GIF87a...."), "image/gif");
  // The explicit length keeps the zero bytes of the RIFF size field, where a plain literal would
  // end. WEBP stands at offset 8, after the four letters and the four size bytes.
  EXPECT_EQ(PhotoTypeOf(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  // An empty result means the type is not accepted. SVG is refused although it is an image, since
  // it can carry script, and the first four bytes of the PNG signature alone are not enough.
  for (const char* other :
       {"<svg xmlns='http://www.w3.org/2000/svg'/>", "<?xml version='1.0'?><svg/>",
        "<!doctype html>", "", "\x89PNG", "BM...."}) {
    EXPECT_EQ(PhotoTypeOf(other), "") << other;
  }
  // RIFF is a container shared with WAV sound, so the first four bytes do not settle the type and
  // the letters at offset 8 must be checked too.
  EXPECT_EQ(PhotoTypeOf(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), "");
}

}  // namespace
}  // namespace kelvora
