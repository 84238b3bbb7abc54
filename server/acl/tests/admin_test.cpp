// server/acl/tests/admin_test.cpp -- the administrator test and the lookup of a loopback peer's
// socket owner in the kernel's TCP table, on real loopback connections (a client run as another
// user needs root to switch to it; without root those tests are skipped).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "server/acl/acl.h"
#include "server/acl/peer_uid.h"
#include "server/base/settings.h"

namespace {

// Checks, over real loopback TCP connections, that the uid owning a client's socket can be looked
// up and that isAdmin relies on it. LoopbackPair makes one connection, from this process or from a
// forked child under another uid, and its server-side addresses go to the lookups directly or
// inside a ConnSlot. ScopedUser changes USER and reloads the settings, so that isAdmin compares
// the slot with a known name. A pair has to connect before its addresses or slots mean anything.
const uid_t kNobody = 65534;

// A loopback listener and one accepted connection, with the server side's two addresses as the
// connection loop stores them in its slot.
class LoopbackPair {
 public:
  LoopbackPair() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in addr lets the kernel pick a free port, and getsockname writes that choice back
    // into addr. If a call fails, port_ stays 0, which both connect methods test first.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPair() {
    if (child_ > 0) {
      // Closing the pipe comes before waitpid: the child blocks in read until this end closes, so
      // waiting first would hang.
      close(releaseFd_);
      waitpid(child_, nullptr, 0);
    }
    if (clientFd_ >= 0) close(clientFd_);
    if (serverFd_ >= 0) close(serverFd_);
    if (listenFd_ >= 0) close(listenFd_);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  // Connects from this process, over IPv4 or from an IPv6 socket to the IPv4-mapped address.
  bool connectHere(bool fromIpv6 = false) {
    if (port_ == 0) return false;
    clientFd_ = connectClient(fromIpv6);
    // One thread can connect and then accept, because the kernel completes the handshake from the
    // listen queue.
    return clientFd_ >= 0 && acceptIt();
  }

  // Connects from a child process running as `uid`; the child keeps its socket open until this
  // object goes away.
  bool connectAs(uid_t uid) {
    if (port_ == 0) return false;
    // The child reports one result byte through `ready`; nothing is ever written to `release`,
    // whose closing is the signal to exit.
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return false;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      // The child drops its own copy of the write end, or its read below would never see end of
      // file.
      close(release[1]);
      char ok = 0;
      // The group goes first, since a process that has given up root may no longer change it. If
      // either call fails, ok stays 0 and the parent returns false.
      if (setgid(uid) == 0 && setuid(uid) == 0) {
        int fd = connectClient(false);
        ok = fd >= 0 ? 1 : 0;
      }
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      // _exit skips the exit handlers and destructors of the test process that fork copied.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file below instead
    // of a read that blocks forever.
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char ok = 0;
    bool got = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    return got && acceptIt();
  }

  // The slot borrows both strings, so they must outlive it; the fields not set here are zero.
  ConnSlot slot(const char* host, const char* user) const {
    ConnSlot s{};
    s.host = const_cast<char*>(host);
    s.user = const_cast<char*>(user);
    s.localAddr = local_;
    s.peerAddr = peer_;
    return s;
  }
  const sockaddr_in& local() const { return local_; }
  const sockaddr_in& peer() const { return peer_; }

 private:
  int connectClient(bool fromIpv6) {
    int fd;
    if (fromIpv6) {
      fd = socket(AF_INET6, SOCK_STREAM, 0);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(port_);
      // A mapped address makes an IPv6 socket speak IPv4: the server sees an AF_INET peer while
      // the client's socket is listed in the tcp6 table.
      inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    } else {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port_);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }
  bool acceptIt() {
    serverFd_ = accept(listenFd_, nullptr, nullptr);
    socklen_t len = sizeof local_;
    if (serverFd_ < 0 || getsockname(serverFd_, reinterpret_cast<sockaddr*>(&local_), &len) != 0)
      return false;
    // getsockname may have changed len, so it is set again before the next call.
    len = sizeof peer_;
    return getpeername(serverFd_, reinterpret_cast<sockaddr*>(&peer_), &len) == 0 &&
           peer_.sin_family == AF_INET;
  }

  int listenFd_ = -1, clientFd_ = -1, serverFd_ = -1, releaseFd_ = -1;
  pid_t child_ = -1;
  unsigned short port_ = 0;
  sockaddr_in local_{}, peer_{};
};

// Sets or removes USER for the life of the object.
class ScopedUser {
 public:
  explicit ScopedUser(const char* value) {
    const char* old = getenv("USER");
    hadOld_ = old != nullptr;
    // The value is copied because the setenv below may invalidate the pointer from getenv.
    if (old) old_ = old;
    if (value)
      setenv("USER", value, 1);
    else
      unsetenv("USER");
    // Reloading follows the change to USER so that the settings are read under the new value; the
    // destructor keeps the same order.
    loadSettings();
  }
  ~ScopedUser() {
    if (hadOld_)
      setenv("USER", old_.c_str(), 1);
    else
      unsetenv("USER");
    loadSettings();
  }

 private:
  // Tells an unset USER from an empty one, so the destructor restores the right state.
  bool hadOld_;
  std::string old_;
};

// Runs both lookups even if the first fails, and returns 0 only when both succeed.
int lookupBothWays(const LoopbackPair& pair, uid_t* viaNetlink, uid_t* viaProc) {
  int a = peerUidFromNetlink(&pair.local(), &pair.peer(), viaNetlink);
  int b =
      peerUidFromProcNet(&pair.local(), &pair.peer(), viaProc, "/proc/net/tcp", "/proc/net/tcp6");
  return a == 0 && b == 0 ? 0 : -1;
}

TEST(PeerUidTest, OwnSocketIsFoundBothWays) {
  for (bool fromIpv6 : {false, true}) {
    SCOPED_TRACE(fromIpv6 ? "IPv6 socket to the mapped address" : "IPv4 socket");
    LoopbackPair pair;
    if (!pair.connectHere(fromIpv6)) {
      if (fromIpv6) continue;  // no IPv6 on this machine
      FAIL() << "loopback connection failed";
    }
    // The start value shows that a lookup really wrote its result, unless the test itself runs as
    // uid 12345.
    uid_t viaNetlink = 12345, viaProc = 12345, any = 12345;
    ASSERT_EQ(0, lookupBothWays(pair, &viaNetlink, &viaProc));
    EXPECT_EQ(geteuid(), viaNetlink);
    EXPECT_EQ(geteuid(), viaProc);
    ASSERT_EQ(0, peerSocketUid(&pair.local(), &pair.peer(), &any));
    EXPECT_EQ(geteuid(), any);
  }
}

TEST(PeerUidTest, AnotherUsersSocketShowsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  LoopbackPair pair;
  ASSERT_TRUE(pair.connectAs(kNobody));
  uid_t viaNetlink = 0, viaProc = 0;
  ASSERT_EQ(0, lookupBothWays(pair, &viaNetlink, &viaProc));
  EXPECT_EQ(kNobody, viaNetlink);
  EXPECT_EQ(kNobody, viaProc);
}

TEST(PeerUidTest, UnknownConnectionIsNotFound) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connectHere());
  sockaddr_in wrongPeer = pair.peer();
  // Flipping the lowest bit in host order gives a neighbouring port, for example 40000 becomes
  // 40001, so only the peer's port differs from the live connection.
  wrongPeer.sin_port = htons(static_cast<unsigned short>(ntohs(wrongPeer.sin_port) ^ 1));
  // The reversed direction is the server's own socket, not the peer's.
  sockaddr_in local = pair.local(), peer = pair.peer();
  uid_t uid;
  EXPECT_EQ(-1, peerSocketUid(&pair.local(), &wrongPeer, &uid));
  EXPECT_EQ(-1,
            peerUidFromProcNet(&pair.local(), &wrongPeer, &uid, "/proc/net/tcp", "/proc/net/tcp6"));
  // These addresses belong to the live connection, so the failure comes from the tables that
  // cannot be opened.
  EXPECT_EQ(-1, peerUidFromProcNet(&local, &peer, &uid, "/nonexistent/tcp", "/nonexistent/tcp6"));
  sockaddr_in none{};
  EXPECT_EQ(-1, peerSocketUid(&none, &none, &uid));
}

TEST(IsAdminTest, HostNameAndAdministratorsName) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connectHere());
  static const struct {
    const char* userEnv;  // null: USER unset
    const char* host;
    const char* user;
    int want;
  } kCases[] = {
      {"dbadmin", "localhost", "dbadmin", 1},  {"dbadmin", "localhost", "DBADMIN", 0},
      {"dbadmin", "localhost", "Norv", 0},     {"dbadmin", "LOCALHOST", "dbadmin", 0},
      {"dbadmin", "127.0.0.1", "dbadmin", 0},  {"dbadmin", "far.example.com", "dbadmin", 0},
      {nullptr, "localhost", "Norv", 1},       {nullptr, "localhost", "norv", 0},
      {nullptr, "far.example.com", "Norv", 0}, {"", "localhost", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.userEnv ? c.userEnv : "(unset)") + ": " + c.user + "@" + c.host);
    ScopedUser env(c.userEnv);
    ConnSlot slot = pair.slot(c.host, c.user);
    // This process owns the client socket, so the host and user names decide the result.
    EXPECT_EQ(c.want, isAdmin(&slot));
  }
  ScopedUser env("dbadmin");
  ConnSlot noUser = pair.slot("localhost", nullptr);
  EXPECT_EQ(0, isAdmin(&noUser));
  EXPECT_EQ(0, isAdmin(nullptr));
}

TEST(IsAdminTest, NameClaimedFromAnotherUsersSocketIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  ScopedUser env("dbadmin");
  LoopbackPair pair;
  ASSERT_TRUE(pair.connectAs(kNobody));
  // The same names are accepted in the table above when the socket is our own; here only its owner
  // differs.
  ConnSlot slot = pair.slot("localhost", "dbadmin");
  EXPECT_EQ(0, isAdmin(&slot));
}

TEST(IsAdminTest, ConnectionMissingFromTheKernelTableIsRefused) {
  ScopedUser env("dbadmin");
  ConnSlot slot{};
  slot.host = const_cast<char*>("localhost");
  slot.user = const_cast<char*>("dbadmin");
  slot.localAddr.sin_family = AF_INET;
  slot.localAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Ports 1 and 2 stand for a connection nobody made: with no owner to find, matching names are
  // not enough.
  slot.localAddr.sin_port = htons(1);
  slot.peerAddr = slot.localAddr;
  slot.peerAddr.sin_port = htons(2);
  EXPECT_EQ(0, isAdmin(&slot));
}

}  // namespace
