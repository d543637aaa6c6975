#include "zov/platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zov::platform {

namespace {

std::atomic<int> socketUsers = 0;

sockaddr_in address(uint32_t host, uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(host);
  where.sin_port = htons(port);
  return where;
}

}  // namespace

bool startSockets() {
  ++socketUsers;
  return true;
}

void stopSockets() { --socketUsers; }

int lastSocketError() { return errno; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = kInvalid;
  }
  return *this;
}

Socket Socket::datagram() { return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

Socket Socket::stream() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)); }

void Socket::close() {
  if (fd_ == kInvalid) return;
  ::close(fd_);
  fd_ = kInvalid;
}

bool Socket::reuseAddress() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool Socket::wakeAtLeast(int bytes) { return ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0; }

bool Socket::receiveBuffer(int bytes) {
  // The kernel reports twice what it granted (its own bookkeeping included), capped by rmem_max.
  auto granted = [this] {
    int value = 0;
    socklen_t size = sizeof value;
    return ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &size) == 0 ? value / 2 : 0;
  };
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  if (granted() >= bytes) return true;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  return granted() >= bytes;
}

bool Socket::bindAny(uint16_t port) {
  const sockaddr_in where = address(INADDR_ANY, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

bool Socket::listen(int backlog) { return ::listen(fd_, backlog) == 0; }

Socket Socket::accept() {
  // An accepted socket does not inherit non-blocking mode on Linux: ask for it here.
  return Socket(::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

bool Socket::connectLoopback(uint16_t port) {
  const sockaddr_in where = address(INADDR_LOOPBACK, port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{fd_, POLLOUT, 0};
  if (::poll(&entry, 1, -1) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  errno = error;
  return error == 0;
}

uint16_t Socket::localPort() const {
  sockaddr_in where{};
  socklen_t size = sizeof where;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size) != 0) return 0;
  return ntohs(where.sin_port);
}

namespace {

Socket::Readiness waitFor(int fd, short events, int timeoutMs) {
  if (fd == Socket::kInvalid) return Socket::Readiness::failed;
  pollfd entry{fd, events, 0};
  const int found = ::poll(&entry, 1, timeoutMs);
  if (found < 0) return Socket::Readiness::failed;
  if (found == 0) return Socket::Readiness::timeout;
  // An error or hang-up counts as ready too: the read or write that follows reports it.
  return Socket::Readiness::ready;
}

}  // namespace

Socket::Readiness Socket::waitReadable(int timeoutMs) const { return waitFor(fd_, POLLIN, timeoutMs); }

Socket::Readiness Socket::waitWritable(int timeoutMs) const { return waitFor(fd_, POLLOUT, timeoutMs); }

ssize_t Socket::receive(void* bytes, size_t count) { return ::recv(fd_, bytes, count, 0); }

ssize_t Socket::send(const void* bytes, size_t count) { return ::send(fd_, bytes, count, MSG_NOSIGNAL); }

ssize_t Socket::sendToLoopback(const void* bytes, size_t count, uint16_t port) {
  const sockaddr_in where = address(INADDR_LOOPBACK, port);
  return ::sendto(fd_, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&where), sizeof where);
}

}  // namespace zov::platform
