// common/tests/socket_io_test.cpp -- the return conventions of the socket calls, and their
// resumption after a signal, over a socket pair.
#include "common/socket_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/mono_clock.h"
#include "common/tests/socket_pair.h"

namespace {

TEST(SocketIoTest, ReceiveAndSendTellDataNotNowEndAndFailureApart) {
  SocketPair sp;
  char buf[8];
  EXPECT_EQ(SOCKET_WOULD_BLOCK, receiveNoWait(sp.b, buf, sizeof buf));
  EXPECT_EQ(0, waitForSocket(sp.b, POLLIN, nowMs() + 20));  // nothing came before the deadline
  EXPECT_EQ(0, waitForSocket(sp.b, POLLIN, nowMs() - 1));   // a passed deadline does not wait

  EXPECT_EQ(3, sendNoWait(sp.a, "abc", 3));
  EXPECT_EQ(POLLIN, waitForSocket(sp.b, POLLIN, 0) & POLLIN);
  EXPECT_EQ(3, receiveNoWait(sp.b, buf, sizeof buf));
  EXPECT_EQ(0, memcmp(buf, "abc", 3));

  close(sp.a);
  sp.a = -1;
  EXPECT_EQ(0, receiveNoWait(sp.b, buf, sizeof buf));
  EXPECT_EQ(0, receiveWaiting(sp.b, buf, sizeof buf));
  // A vanished peer fails the send instead of raising a broken-pipe signal that ends the test.
  EXPECT_EQ(SOCKET_FAILED, sendNoWait(sp.b, "x", 1));
  EXPECT_EQ(EPIPE, errno);
  EXPECT_EQ(SOCKET_FAILED, receiveNoWait(-1, buf, sizeof buf));
  EXPECT_EQ(EBADF, errno);
}

TEST(SocketIoTest, SendThatFindsTheSocketFullSaysNotNow) {
  SocketPair sp;
  static char chunk[65536];
  ssize_t n;
  while ((n = sendNoWait(sp.a, chunk, sizeof chunk)) > 0) {
  }
  EXPECT_EQ(SOCKET_WOULD_BLOCK, n);
  EXPECT_EQ(0, waitForSocket(sp.a, POLLOUT, nowMs() + 20));
}

void noteSignal(int) {}

// A signal that lands while a call waits must not look like a failure: the client's blocking
// receive and the bounded wait both go back to waiting and still see the bytes that come later.
TEST(SocketIoTest, WaitsResumeAfterASignal) {
  struct sigaction action, previous;
  memset(&action, 0, sizeof action);
  action.sa_handler = noteSignal;  // no SA_RESTART: the kernel hands the call EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  for (bool blockingReceive : {true, false}) {
    SCOPED_TRACE(blockingReceive ? "receiveWaiting" : "waitForSocket");
    SocketPair sp;
    std::atomic<long> result{-100};
    std::thread waiter([&] {
      char buf[8];
      if (blockingReceive) {
        result = receiveWaiting(sp.b, buf, sizeof buf);
      } else {
        result = waitForSocket(sp.b, POLLIN, nowMs() + 10000) & POLLIN;
      }
    });
    for (int hit = 0; hit < 3; ++hit) {
      usleep(20000);
      pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    usleep(20000);
    EXPECT_EQ(-100, result.load());  // still waiting after the signals
    ASSERT_EQ(2, sendNoWait(sp.a, "ok", 2));
    waiter.join();
    EXPECT_EQ(blockingReceive ? 2 : POLLIN, result.load());
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(SocketIoTest, ConnectTellsAnUnknownHostFromARefusal) {
  int sock = openTcpSocket();
  ASSERT_GE(sock, 0);
  EXPECT_EQ(SOCKET_UNKNOWN_HOST, connectTcpSocket(sock, "no-such-host.invalid", 1));
  closeSocketFd(sock);

  // A port nobody listens on: bind one, learn its number, and close it again.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, bind(probe, (struct sockaddr*)&addr, sizeof addr));
  ASSERT_EQ(0, getsockname(probe, (struct sockaddr*)&addr, &len));
  close(probe);
  sock = openTcpSocket();
  ASSERT_GE(sock, 0);
  EXPECT_EQ(SOCKET_FAILED, connectTcpSocket(sock, "127.0.0.1", ntohs(addr.sin_port)));
  EXPECT_EQ(ECONNREFUSED, errno);
  closeSocketFd(sock);
}

}  // namespace
