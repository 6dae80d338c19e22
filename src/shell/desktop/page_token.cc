/*
 * Joins two random UUIDs into a token, and checks a posted one by gathering all byte differences
 * before judging, so a mismatch's position changes nothing.
 */
#include "shell/desktop/page_token.h"

#include "vault/random_id.h"

namespace kelvora {

std::string NewPageToken() { return NewUuidV4Plain() + NewUuidV4Plain(); }

bool IsPageToken(std::string_view posted, std::string_view page_token) {
  if (page_token.empty() || posted.size() != page_token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    difference |= static_cast<unsigned char>(posted[i] ^ page_token[i]);
  }
  return difference == 0;
}

}  // namespace kelvora
