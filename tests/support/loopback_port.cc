#include "support/loopback_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvora::testing {

int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0: the system picks a free one; closing the socket leaves it with no listener.
  const bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved before close, which may change errno and so hide why bind or getsockname failed.
  const int error = errno;
  ::close(fd);
  if (!found)
    throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(error));
  return ntohs(address.sin_port);
}

std::string ClosedLoopbackUrl() {
  return "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
}

}  // namespace kelvora::testing
