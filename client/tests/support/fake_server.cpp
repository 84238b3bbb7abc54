// client/tests/support/fake_server.cpp -- the scripted test server.
#include "fake_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "common/mono_clock.h"

// A scripted TCP server runs on one background thread, which accepts a connection, runs the script
// on it to its end, counts it and only then accepts the next. Packets that a script receives go
// into a log, which shares a mutex with the count so that the test's thread can read both.
// Destroying the server waits for a running script to finish.
const char* const NORV_GREETING = "0:6:1.0.16 for OS/2\n";

namespace {}  // namespace

FakeConn::~FakeConn() { close(); }

void FakeConn::close() {
  // The :: picks the system call over this method. Setting fd_ to -1 makes the destructor's later
  // call harmless.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FakeConn::sendRaw(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could kill the
    // whole test process. A short send is continued by the loop.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return true;
}

std::string framePacket(const std::string& payload) {
  uint32_t len = (uint32_t)payload.size();
  std::string packet;
  // A length of 260 becomes the bytes 4, 1, 0, 0.
  for (int i = 0; i < 4; ++i) packet += char((len >> (8 * i)) & 0xff);
  return packet + payload;
}

bool FakeConn::send(const std::string& payload) { return sendRaw(framePacket(payload)); }

bool FakeConn::readExactly(char* dst, size_t len, long long deadlineMs) {
  size_t got = 0;
  while (got < len) {
    // The deadline is fixed, so data arriving in small pieces cannot stretch the wait.
    long long left = deadlineMs - nowMs();
    if (left <= 0) return false;
    struct pollfd pfd = {fd_, POLLIN, 0};
    int rc = poll(&pfd, 1, (int)left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    ssize_t n = ::recv(fd_, dst + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A close and a receive error are logged alike, while a timeout above logs nothing.
    if (n <= 0) {
      server_->log("<closed>");
      return false;
    }
    got += (size_t)n;
  }
  return true;
}

bool FakeConn::recv(std::string* payload, int timeoutMs) {
  if (fd_ < 0) return false;
  long long deadline = nowMs() + timeoutMs;
  unsigned char prefix[4];
  if (!readExactly((char*)prefix, 4, deadline)) return false;
  // The top byte is widened to unsigned first, as shifting it by 24 could otherwise reach the sign
  // bit of an int.
  uint32_t len = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | (uint32_t)prefix[3] << 24;
  // Lengths above 1048576 are refused before any memory is set aside.
  if (len > 1 << 20) return false;
  std::string text(len, '\0');
  if (len > 0 && !readExactly(&text[0], len, deadline)) return false;
  server_->log(text);
  if (payload) *payload = text;
  return true;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reports.
  addr.sin_port = 0;
  socklen_t alen = sizeof addr;
  if (listenFd_ < 0 || bind(listenFd_, (struct sockaddr*)&addr, sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0 || getsockname(listenFd_, (struct sockaddr*)&addr, &alen) != 0)
    abort();
  port_ = ntohs(addr.sin_port);
  // The thread starts last, when the socket it polls is already listening.
  thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
  // An idle run() notices the flag within about 50 ms; the socket is closed only after the join.
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

void FakeServer::run() {
  while (!stop_) {
    struct pollfd pfd = {listenFd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      // The inner block closes the connection before the script is counted, so a waiter finds it
      // closed and its log entries complete.
      FakeConn conn(fd, this);
      script_(conn);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++scriptsDone_;
    done_.notify_all();
  }
}

bool FakeServer::waitScripts(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is never reset, so `count` means all scripts since the start.
  return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return scriptsDone_ >= count; });
}

std::vector<std::string> FakeServer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void FakeServer::log(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(entry);
}

bool fakeHandshake(FakeConn& conn, const std::string& greeting) {
  if (!conn.send(greeting)) return false;
  std::string user;
  if (!conn.recv(&user)) return false;
  return conn.send("-100:\n");
}

FakeServer::Script answerCommands(std::map<int, std::vector<std::string>> replies) {
  return [replies](FakeConn& conn) {
    if (!fakeHandshake(conn)) return;
    std::string packet;
    while (conn.recv(&packet)) {
      // atoi stops at the colon, leaving the command code.
      int code = atoi(packet.c_str());
      if (code == 1) {
        std::string more;
        conn.recv(&more, 2000);  // logs "<closed>" once the client has closed
        return;
      }
      auto it = replies.find(code);
      if (it == replies.end()) {
        conn.send("1:\n");
        continue;
      }
      for (const std::string& reply : it->second) conn.send(reply);
    }
  };
}
