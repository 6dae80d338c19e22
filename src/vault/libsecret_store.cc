/*
 * Keeps named secrets in the desktop's Secret Service through libsecret's blocking password calls.
 * All three operations address an entry by the same two attributes, the fixed service name and the
 * caller's account name, so what Write stores is what Lookup and Delete find. Each call collects
 * its GError in a raw pointer and hands it at once to an owner that frees it on every return path.
 * The class holds no state of its own; the only shared object is the constant schema.
 */
#include "vault/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace kelvora {
namespace {

// The static schema is built on the first call and lives until the program ends, so the returned
// pointer stays valid. The entry with a null name ends the attribute list.
const SecretSchema* Schema() {
  // Matching by attributes only, so entries written by other tools under the same
  // service and account are found too.
  static const SecretSchema schema = {"com.kelvora.desktop.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Text returned by a lookup comes from libsecret's own allocation, so it goes back through
// secret_password_free, which also overwrites it before releasing it.
struct SecretTextDeleter {
  void operator()(gchar* text) const noexcept { secret_password_free(text); }
};
using SecretText = std::unique_ptr<gchar, SecretTextDeleter>;

// An error without a message, or a failure reported with no error object, still yields a text to
// show.
std::string ErrorText(const ErrorPtr& error) {
  return error && error->message ? error->message : "The credential store failed.";
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::Lookup(std::string_view account) {
  // The views need not end in a NUL, which the C calls require, hence the copies. The nullptr
  // closing each argument list ends the attribute pairs.
  const std::string service(kSecretService), name(account);
  GError* raw_error = nullptr;
  SecretText value(secret_password_lookup_sync(Schema(), nullptr, &raw_error, "service",
                                               service.c_str(), "account", name.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return Fail(ErrorText(error));
  // With the error ruled out, a null value means there is no such entry, which callers must be
  // able to tell from a store that failed.
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(value.get());
}

Result<void> LibsecretStore::Write(std::string_view account, std::string_view value) {
  const std::string service(kSecretService), name(account), text(value);
  // The label is only what keyring tools display, for example "Kelvora Desktop: database_key";
  // lookups go by the attributes.
  const std::string label = service + ": " + name;
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw_error,
      "service", service.c_str(), "account", name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!stored || error) return Fail(ErrorText(error));
  return {};
}

Result<void> LibsecretStore::Delete(std::string_view account) {
  const std::string service(kSecretService), name(account);
  GError* raw_error = nullptr;
  // FALSE without an error means there was no such entry: nothing is left, which is success.
  secret_password_clear_sync(Schema(), nullptr, &raw_error, "service", service.c_str(), "account",
                             name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return Fail(ErrorText(error));
  return {};
}

}  // namespace kelvora
