/*
 * Exercises the socket wrapper against the real system over loopback, each test in one thread.
 * Listeners and receivers bind port 0 and the peers ask localPort for the number picked, so no
 * fixed port has to be free. Waits for something expected allow ten seconds, while a zero timeout
 * checks that nothing is there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "zov/platform/Socket.h"

namespace {

using zov::platform::Socket;

bool nonBlockingAndCloseOnExec(const Socket& socket) {
  // Non-blocking is a file status flag and close-on-exec a descriptor flag, so each needs its own
  // query.
  return (::fcntl(socket.descriptor(), F_GETFL) & O_NONBLOCK) && (::fcntl(socket.descriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST(Socket, EverySocketIsNonBlockingAndCloseOnExecAcceptedOnesToo) {
  Socket listener = Socket::stream();
  ASSERT_TRUE(listener.valid());
  ASSERT_TRUE(listener.bindAny(0));
  ASSERT_TRUE(listener.listen(1));
  EXPECT_TRUE(nonBlockingAndCloseOnExec(listener));
  EXPECT_FALSE(listener.accept().valid()) << "nothing waiting: no wait either";

  Socket client = Socket::stream();
  // Returns before accept is called: the kernel completes the handshake for a listening socket and
  // queues the connection.
  ASSERT_TRUE(client.connectLoopback(listener.localPort()));
  ASSERT_EQ(listener.waitReadable(10000), Socket::Readiness::ready);
  Socket accepted = listener.accept();
  ASSERT_TRUE(accepted.valid());
  EXPECT_TRUE(nonBlockingAndCloseOnExec(accepted));
  EXPECT_TRUE(nonBlockingAndCloseOnExec(Socket::datagram()));

  char byte = 0;
  EXPECT_EQ(accepted.receive(&byte, 1), -1) << "a silent peer never blocks a read";
  EXPECT_EQ(zov::platform::lastSocketError(), EAGAIN);
  EXPECT_EQ(accepted.waitReadable(0), Socket::Readiness::timeout);
  client.close();
  ASSERT_EQ(accepted.waitReadable(10000), Socket::Readiness::ready);
  EXPECT_EQ(accepted.receive(&byte, 1), 0) << "the peer's close reads as 0 bytes";
}

TEST(Socket, SecondDatagramBindFailsWithTheSystemError) {
  Socket first = Socket::datagram();
  ASSERT_TRUE(first.bindAny(0));
  Socket second = Socket::datagram();
  // Neither socket asked for reuseAddress, so the port belongs to the first alone.
  EXPECT_FALSE(second.bindAny(first.localPort()));
  EXPECT_EQ(zov::platform::lastSocketError(), EADDRINUSE);
  EXPECT_EQ(Socket().waitReadable(0), Socket::Readiness::failed);
}

TEST(Socket, MovingHandsTheDescriptorOverAndClosesOnce) {
  Socket a = Socket::datagram();
  const int fd = a.descriptor();
  Socket b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.descriptor(), fd);
  // Assigning an empty socket closes the descriptor b held.
  b = Socket();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
}

TEST(Socket, DatagramsTheSystemDroppedForWantOfRoomAreCounted) {
  Socket receiver = Socket::datagram();
  ASSERT_TRUE(receiver.bindTo(0x7F000001, 0));
  ASSERT_TRUE(receiver.countDrops());
  receiver.receiveBuffer(1);  // the system's least
  const int granted = receiver.receiveBufferGranted();
  ASSERT_GT(granted, 0);
  Socket sender = Socket::datagram();
  const std::vector<char> datagram(8192, 'x');
  // Far more than the buffer holds, nothing read meanwhile: the system keeps the first and drops the rest.
  const int sent = 4 * granted / 8192 + 8;
  // The added 8 keeps the count up when the buffer is smaller than a datagram: a grant of 1152
  // bytes gives 4 * 1152 / 8192 + 8 = 8.
  for (int i = 0; i < sent; ++i)
    ASSERT_EQ(sender.sendTo(datagram.data(), datagram.size(), 0x7F000001, receiver.localPort()), 8192);
  std::vector<char> into(65536);
  uint32_t drops = 0;
  int read = 0;
  while (receiver.receiveCountingDrops(into.data(), into.size(), drops) == 8192) ++read;
  // The loop must have ended because the queue was empty, not through another error.
  EXPECT_TRUE(zov::platform::isWouldBlock(zov::platform::lastSocketError()));
  EXPECT_GT(read, 0);
  // A datagram carries the count as it stood when it arrived: the next one after the drops tells them.
  ASSERT_EQ(sender.sendTo(datagram.data(), datagram.size(), 0x7F000001, receiver.localPort()), 8192);
  ASSERT_EQ(receiver.waitReadable(10000), Socket::Readiness::ready);
  ASSERT_EQ(receiver.receiveCountingDrops(into.data(), into.size(), drops), 8192);
  // The last datagram is in neither sent nor read: with 8 sent and 1 read, the count must be 7.
  EXPECT_EQ(static_cast<int>(drops), sent - read) << "every datagram is either read or counted";
}

TEST(Socket, HostsResolveToAddressesAndAnUnknownOneSaysWhy) {
  struct Case {
    const char* host;
    uint32_t address;
  } cases[] = {{"", 0}, {"127.0.0.1", 0x7F000001}, {"127.0.0.2", 0x7F000002}, {"localhost", 0x7F000001}};
  for (const Case& c : cases) {
    const zov::platform::HostAddress found = zov::platform::resolveHost(c.host);
    EXPECT_TRUE(found.found) << c.host;
    EXPECT_EQ(found.address, c.address) << c.host;
  }
  const zov::platform::HostAddress unknown = zov::platform::resolveHost("no-such-host.invalid");
  // The .invalid domain is reserved and never resolves.
  EXPECT_FALSE(unknown.found);
  EXPECT_FALSE(unknown.error.empty());
  EXPECT_NE(unknown.errorCode, 0);
}

}  // namespace
