/*
 * Exercises Socket against the real system over loopback: descriptor flags, reads that do not
 * block, a port conflict and ownership after moves. Ports are picked by the system and read back
 * with localPort, so the tests need no fixed port.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "zov/platform/Socket.h"

namespace {

using zov::platform::Socket;

bool nonBlockingAndCloseOnExec(const Socket& socket) {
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
  ASSERT_TRUE(client.connectLoopback(listener.localPort()));
  // accept does not wait, so the test first waits up to ten seconds for the connection to reach
  // the listener.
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
  // The peer's close makes the stream readable, which ends this wait without any data.
  ASSERT_EQ(accepted.waitReadable(10000), Socket::Readiness::ready);
  EXPECT_EQ(accepted.receive(&byte, 1), 0) << "the peer's close reads as 0 bytes";
}

TEST(Socket, SecondDatagramBindFailsWithTheSystemError) {
  Socket first = Socket::datagram();
  ASSERT_TRUE(first.bindAny(0));
  Socket second = Socket::datagram();
  // Neither socket asked for reuseAddress, so the port the first one holds is refused.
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
  // Assigning an empty socket closes the descriptor b owned.
  b = Socket();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
}

}  // namespace
