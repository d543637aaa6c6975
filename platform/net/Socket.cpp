/*
 * Wraps IPv4 sockets in a move-only owner of one descriptor, taking hosts and ports in host byte
 * order. Sockets never block on a read or write: a caller waits for readiness, makes the call, and
 * on -1 asks lastSocketError and the error tests whether to go on. Connecting is the exception and
 * waits for its outcome. Failures leave their reason in errno, so it must be read before another
 * system call changes it.
 */
#include "zov/platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool isTransientDatagramError(int error) {
  return isWouldBlock(error) || error == ECONNREFUSED || error == ECONNRESET || error == ENOBUFS || error == ENOMEM;
}

HostAddress resolveHost(const std::string& host) {
  // An empty host skips the lookup and gives address 0, which binds every local address.
  if (host.empty()) return {true, INADDR_ANY, {}, 0};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM means the reason is in errno; the other results have texts of their own.
  if (result != 0 || !found)
    return {false, 0, result == EAI_SYSTEM ? std::string(strerror(errno)) : gai_strerror(result), EADDRNOTAVAIL};
  // The hints ask for AF_INET only, which makes this cast valid. The first address found is taken,
  // and copied out before the list is freed.
  const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return {true, address, {}, 0};
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak. The source is then left
    // invalid, so its destructor does not close the one handed over.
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
  // Marks the socket closed, so a second close or the destructor cannot close a descriptor number
  // the system has since given to something else.
  fd_ = kInvalid;
}

bool Socket::reuseAddress() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool Socket::wakeAtLeast(int bytes) { return ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0; }

int Socket::receiveBufferGranted() const {
  // The kernel reports twice what it granted (its own bookkeeping included), capped by rmem_max.
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &size) == 0 ? value / 2 : 0;
}

bool Socket::receiveBuffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  // setsockopt succeeds even when the kernel caps the size, so success is judged by reading the
  // size back.
  if (receiveBufferGranted() >= bytes) return true;
  // Past rmem_max only a privileged process may go; where it is not one this changes nothing.
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  return receiveBufferGranted() >= bytes;
}

bool Socket::countDrops() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

bool Socket::bindAny(uint16_t port) { return bindTo(INADDR_ANY, port); }

bool Socket::bindTo(uint32_t host, uint16_t port) {
  const sockaddr_in where = address(host, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

bool Socket::listen(int backlog) { return ::listen(fd_, backlog) == 0; }

Socket Socket::accept() {
  // An accepted socket does not inherit non-blocking mode on Linux: ask for it here.
  return Socket(::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

bool Socket::connectLoopback(uint16_t port) { return connectTo(INADDR_LOOPBACK, port); }

bool Socket::connectTo(uint32_t host, uint16_t port) {
  const sockaddr_in where = address(host, port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) return true;
  // On a non-blocking stream EINPROGRESS means the handshake has started; any other error is
  // final.
  if (errno != EINPROGRESS) return false;
  pollfd entry{fd_, POLLOUT, 0};
  // Waits without a time limit until the connection is made or has failed.
  if (::poll(&entry, 1, -1) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  // Writable only says the attempt is over. SO_ERROR tells how it ended, and goes into errno so
  // that lastSocketError reports it as for a direct failure.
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
  // poll ignores a negative descriptor and would sit out the timeout, forever when that is -1.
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

// MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising SIGPIPE,
// which would end the process by default.
ssize_t Socket::send(const void* bytes, size_t count) { return ::send(fd_, bytes, count, MSG_NOSIGNAL); }

ssize_t Socket::sendToLoopback(const void* bytes, size_t count, uint16_t port) {
  return sendTo(bytes, count, INADDR_LOOPBACK, port);
}

ssize_t Socket::sendTo(const void* bytes, size_t count, uint32_t host, uint16_t port) {
  const sockaddr_in where = address(host, port);
  return ::sendto(fd_, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&where), sizeof where);
}

ssize_t Socket::receiveCountingDrops(void* bytes, size_t count, uint32_t& dropsSoFar) {
  iovec piece{bytes, count};
  // Room for one control message with a 32-bit count, padding included, aligned because it is read
  // through cmsghdr pointers.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t length = ::recvmsg(fd_, &message, 0);
  if (length < 0) return length;
  // The count comes beside the data as a control message. Without one the loop finds nothing and
  // dropsSoFar keeps its value.
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SO_RXQ_OVFL)
      std::memcpy(&dropsSoFar, CMSG_DATA(item), sizeof dropsSoFar);
  }
  return length;
}

}  // namespace zov::platform
