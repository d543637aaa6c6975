// IPv4 sockets for the network receivers and their test senders: every socket non-blocking and
// close-on-exec from creation, accepted ones too; readiness through poll(2); errno as the last error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zov::platform {

// The socket library's start and stop, kept as calls for platforms that need them; counted, and
// nothing to do here. startSockets answers whether the library can be used.
bool startSockets();
void stopSockets();

// The error of the last failed socket call on this thread.
int lastSocketError();
// A non-blocking call that found nothing to do yet (or was interrupted): try again later.
bool isWouldBlock(int error);
// An error a datagram socket reports about one datagram (an earlier one refused, a reset) or a passing
// shortage of memory, not about itself: reading may go on.
bool isTransientDatagramError(int error);

// An IPv4 address in host byte order, found for a name or dotted quad; empty names give every address.
struct HostAddress {
  bool found = false;
  uint32_t address = 0;
  std::string error;  // why nothing was found, for the user
  int errorCode = 0;  // the system error that stands for it
};
HostAddress resolveHost(const std::string& host);

class Socket {
 public:
  static constexpr int kInvalid = -1;

  Socket() = default;
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Invalid when the system refuses one.
  static Socket datagram();
  static Socket stream();

  bool valid() const { return fd_ != kInvalid; }
  int descriptor() const { return fd_; }
  void close();

  // Lets a listener bind a port whose earlier connections are still winding down.
  bool reuseAddress();
  // Asks for a receive buffer of bytes and answers whether at least that much was granted, trying
  // the privileged request where the ordinary one was capped.
  bool receiveBuffer(int bytes);
  // The receive buffer the system grants now, in bytes of data (0 when it cannot be read).
  int receiveBufferGranted() const;
  // Datagram sockets: have receiveCountingDrops report how many datagrams the system dropped for want of
  // room in the receive buffer; false where the system cannot say.
  bool countDrops();
  // Lets waitReadable on a stream return only once at least bytes are queued (or the peer closed or
  // failed); 1 is the usual. Fewer wake-ups for the same data.
  bool wakeAtLeast(int bytes);
  // Binds all local addresses (port 0: one the system picks).
  bool bindAny(uint16_t port);
  // Binds one local address (host byte order; 0 is every address).
  bool bindTo(uint32_t address, uint16_t port);
  bool listen(int backlog);
  // A waiting connection, itself non-blocking; invalid when none is waiting or it failed.
  Socket accept();
  // Connects to 127.0.0.1:port, waiting for the connection to complete.
  bool connectLoopback(uint16_t port);
  // Connects to address:port (host byte order), waiting for the connection to complete.
  bool connectTo(uint32_t address, uint16_t port);
  // The port bound locally, 0 when unbound.
  uint16_t localPort() const;

  enum class Readiness { ready, timeout, failed };
  // Waits up to timeoutMs for data (or a connection) to read; 0 only tests.
  Readiness waitReadable(int timeoutMs) const;
  // Waits up to timeoutMs for room to send.
  Readiness waitWritable(int timeoutMs) const;

  // As recv and send: bytes moved, 0 when a stream's peer has closed, -1 with lastSocketError().
  ssize_t receive(void* bytes, size_t count);
  ssize_t send(const void* bytes, size_t count);
  ssize_t sendToLoopback(const void* bytes, size_t count, uint16_t port);
  ssize_t sendTo(const void* bytes, size_t count, uint32_t address, uint16_t port);
  // As receive, for a datagram socket after countDrops(): dropsSoFar becomes the system's count of the
  // datagrams it dropped on this socket, as it stood when this datagram arrived (so drops show on the
  // next datagram after them); left alone where a datagram carries no count (none dropped yet).
  ssize_t receiveCountingDrops(void* bytes, size_t count, uint32_t& dropsSoFar);

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_ = kInvalid;
};

}  // namespace zov::platform
