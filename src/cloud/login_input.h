// The sign-in form as the page sends it, before any trimming.
#pragma once

#include <string>

namespace kelvora {

struct LoginInput {
  std::string email;
  std::string password;
  std::string device_name;
};

}  // namespace kelvora
