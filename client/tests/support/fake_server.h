// client/tests/support/fake_server.h -- a small scripted server on 127.0.0.1 that speaks the
// packet framing, for the failures a real norvd never produces (wrong protocol versions,
// malformed rows, connections closed at awkward moments).
//
// It has its own framing code and buffers: the client library under test shares the process and
// owns the one packet buffer of the packet layer.
#ifndef NORV_CLIENT_TESTS_SUPPORT_FAKE_SERVER_H
#define NORV_CLIENT_TESTS_SUPPORT_FAKE_SERVER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeServer;

// One accepted connection, used by a script on the server's thread.
class FakeConn {
 public:
  FakeConn(int fd, FakeServer* server) : fd_(fd), server_(server) {}
  ~FakeConn();
  FakeConn(const FakeConn&) = delete;
  FakeConn& operator=(const FakeConn&) = delete;

  bool send(const std::string& payload);  // one packet: 4 length bytes, then the payload
  bool sendRaw(const std::string& bytes);
  // Receives one packet (logged on the server). False when the peer closed (logged as
  // "<closed>"), on error or after `timeoutMs`.
  bool recv(std::string* payload, int timeoutMs = 5000);
  void close();
  int fd() const { return fd_; }

 private:
  bool readExactly(char* dst, size_t len, long long deadlineMs);
  int fd_;
  FakeServer* server_;
};

class FakeServer {
 public:
  using Script = std::function<void(FakeConn&)>;

  // Listens on a free port of 127.0.0.1 and runs `script` for each connection, one at a time.
  explicit FakeServer(Script script);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  // Waits until `count` scripts have ended. False after `timeoutMs`.
  bool waitScripts(int count, int timeoutMs = 5000);
  // Every packet the server received, in order, with "<closed>" where a peer closed.
  std::vector<std::string> received();
  void log(const std::string& entry);

 private:
  void run();
  Script script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  int scriptsDone_ = 0;
  std::vector<std::string> received_;
  std::thread thread_;
};

// One packet as it travels: 4 length bytes, least significant first, then the payload.
std::string framePacket(const std::string& payload);

// The greeting of this system's server.
extern const char* const NORV_GREETING;  // "0:6:1.0.16 for OS/2\n"

// Sends `greeting`, reads the user line and acknowledges it with "-100:\n". Returns false when
// the client did not send its user line.
bool fakeHandshake(FakeConn& conn, const std::string& greeting = NORV_GREETING);

// A server that greets and then answers each command by its code: the packets listed for the
// code are sent in order ("1:\n" when the code is not listed). Ends at Quit or when the client
// goes away.
FakeServer::Script answerCommands(std::map<int, std::vector<std::string>> replies);

#endif
