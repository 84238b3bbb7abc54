// tests/support/server_harness.cpp -- process, socket and file helpers for end-to-end tests.
#include "tests/support/server_harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "common/mono_clock.h"

#ifndef NORVD_PATH
// Drives a norvd process end to end from a test. TestServer forks and execs the program with its
// output in temporary files, then polls for a PID file; pid_ stays positive until the child is
// reaped, and wait() and stop() rely on that. TestClient holds one socket in fd_, -1 when closed,
// and is used in order: connect, handshake, then requests. Each packet is a four-byte length, low
// byte first, followed by the payload.
#define NORVD_PATH "norvd"
#endif

namespace norvtest {
namespace {

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// "1:<digits>:\n", the header of a SELECT result.
bool isSelectHeader(const std::string& s) {
  // The shortest match has five characters: in "1:3:\n" the digit scan goes from index 2 to 3 and
  // leaves exactly the colon and newline.
  if (!startsWith(s, "1:") || s.size() < 5) return false;
  size_t i = 2;
  while (i < s.size() && isdigit((unsigned char)s[i])) ++i;
  return i > 2 && s.compare(i, std::string::npos, ":\n") == 0;
}

}  // namespace

TestRoot::TestRoot() : dir_("norvroot") {
  // With an empty path the calls below would aim at /norvdb and /tmp in the filesystem root.
  if (path().empty()) return;
  mkdir((path() + "/norvdb").c_str(), 0755);
  mkdir((path() + "/tmp").c_str(), 0755);
}

std::string norvdPath() { return NORVD_PATH; }

TestServer::~TestServer() {
  if (pid_ > 0) stop(SIGKILL);
  if (!outPath_.empty()) unlink(outPath_.c_str());
  if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool TestServer::start(const std::string& root, const EnvList& env, const std::string& exe) {
  std::string program = exe.empty() ? norvdPath() : exe;
  // The chosen port is free only until someone binds it, so a server that dies reporting a bind
  // failure gets a newly picked port, five attempts in all.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = freeLoopbackPort();
    char outTmpl[] = "/tmp/norvd-out.XXXXXX";
    char errTmpl[] = "/tmp/norvd-err.XXXXXX";
    int outFd = mkstemp(outTmpl), errFd = mkstemp(errTmpl);
    if (outFd < 0 || errFd < 0) return false;
    outPath_ = outTmpl;
    errPath_ = errTmpl;
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(outFd, STDOUT_FILENO);
      dup2(errFd, STDERR_FILENO);
      int nullFd = open("/dev/null", O_RDONLY);
      if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
      // The server starts with only the three standard streams, as from a shell.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      setenv("NORV_HOME", root.c_str(), 1);
      setenv("NORV_TCP_PORT", std::to_string(port).c_str(), 1);
      setenv("NORV_BIND_ADDRESS", "127.0.0.1", 1);
      setenv("NORV_IO_TIMEOUT", "5", 1);
      setenv("NORV_SYNC", "off", 1);  // only the durability tests ask for full
      unsetenv("NORV_DEBUG");
      unsetenv("TALBREN_DEBUG");
      // Applied after the defaults, so the caller's values win. An empty value removes a variable,
      // except the two debug ones, which are set to an empty string.
      for (const auto& kv : env) {
        bool debugVariable = kv.first == "NORV_DEBUG" || kv.first == "TALBREN_DEBUG";
        if (kv.second.empty() && !debugVariable) {
          unsetenv(kv.first.c_str());
        } else {
          setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
      }
      if (chdir(root.c_str()) != 0) _exit(126);
      execl(program.c_str(), program.c_str(), (char*)nullptr);
      _exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    pid_ = pid;
    // Up once the PID file names the child: it is written after the socket listens.
    std::string pidFile = root + "/tmp/norvd.pid";
    long long deadline = nowMs() + 10000;
    bool up = false, died = false;
    while (nowMs() < deadline) {
      // Matching the whole text against this pid keeps a file left by an earlier server from
      // counting as ready.
      if (readFile(pidFile) == std::to_string(pid)) {
        up = true;
        break;
      }
      int status;
      // This reaps the child if it has exited, so pid_ is cleared to stop later calls from
      // signalling a pid the system may have reused.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        died = true;
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (up) {
      usleep(20000);  // the access rules are loaded right after the PID file
      return true;
    }
    if (!died) {
      stop(SIGKILL);
      return false;
    }
    if (stderrText().find("IP Bind") == std::string::npos) return false;  // else: port taken, retry
  }
  return false;
}

// Returns the raw wait status, so exit code 1 comes back as 256. On a timeout the result is -1 and
// pid_ stays set, which is how stop() tells that the child has not been reaped.
int TestServer::wait(int seconds) {
  if (pid_ <= 0) return -1;
  long long deadline = nowMs() + seconds * 1000LL;
  while (nowMs() < deadline) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    usleep(5000);
  }
  return -1;
}

int TestServer::stop(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = wait(10);
  if (status == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  return status;
}

std::string TestServer::stdoutText() const { return readFile(outPath_); }
std::string TestServer::stderrText() const { return readFile(errPath_); }

bool TestServer::sanitizerReported() const {
  std::string err = stderrText();
  return err.find("AddressSanitizer") != std::string::npos ||
         err.find("LeakSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos;
}

TestClient::~TestClient() { close(); }

void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestClient::connect(int port, int timeoutSec) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  // After this time a blocked send or recv fails, so a silent server makes the helpers return
  // false instead of hanging the test.
  timeval tv{timeoutSec, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, (sockaddr*)&a, sizeof a) != 0) {
    close();
    return false;
  }
  return true;
}

bool TestClient::handshake(const std::string& user) {
  if (!recvPacket(&greeting)) return false;
  std::string ack;
  return sendPacket(user + "\n") && recvPacket(&ack) && ack == "-100:\n";
}

bool TestClient::sendRaw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

bool TestClient::sendPacket(const std::string& payload) {
  std::string pkt(4, '\0');
  uint32_t len = uint32_t(payload.size());
  for (int i = 0; i < 4; ++i) pkt[i] = char((len >> (8 * i)) & 0xff);
  return sendRaw(pkt + payload);
}

bool TestClient::recvPacket(std::string* payload) {
  auto readN = [this](char* dst, size_t n) {
    size_t got = 0;
    // TCP may deliver a packet in pieces, so this loops until n bytes arrive; end of stream, a
    // timeout or an error gives false.
    while (got < n) {
      ssize_t r = recv(fd_, dst + got, n - got, 0);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        return false;
      }
      got += size_t(r);
    }
    return true;
  };
  if (fd_ < 0) return false;
  unsigned char prefix[4];
  if (!readN((char*)prefix, 4)) return false;
  uint32_t len = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | uint32_t(prefix[3]) << 24;
  // Checked before allocating, so a corrupt prefix cannot ask for up to 4 GiB; 1048576 bytes is
  // the largest payload accepted.
  if (len > 1 << 20) return false;
  payload->assign(len, '\0');
  return readN(payload->data(), len);
}

std::vector<std::string> TestClient::request(int code, const std::string& arg) {
  if (!sendPacket(std::to_string(code) + ":" + arg + "\n")) return {};
  return reply(code);
}

// Decides from the first packet and the code how many more to read; reading too few would leave
// packets behind for the next request to mistake for its own. Failures keep whatever arrived.
std::vector<std::string> TestClient::reply(int code) {
  std::vector<std::string> packets;
  std::string p;
  if (!recvPacket(&p)) return packets;
  packets.push_back(p);
  auto readThroughEnd = [&] {
    for (;;) {
      if (!recvPacket(&p)) return false;
      packets.push_back(p);
      if (p == "-100:\n") return true;
      if (startsWith(p, "-1:")) return false;
    }
  };
  if (isSelectHeader(packets[0])) {
    // After a SELECT header come two runs, each closed by "-100:\n"; a packet starting with "-1:"
    // in the first means the second is not read.
    if (readThroughEnd()) readThroughEnd();
  } else if ((code == 4 || code == 5 || code == 6) && packets[0] != "-100:\n" &&
             !startsWith(packets[0], "-1:")) {
    readThroughEnd();
  }
  return packets;
}

std::string TestClient::requestText(int code, const std::string& arg) {
  std::string all;
  for (const std::string& p : request(code, arg)) all += p;
  return all;
}

}  // namespace norvtest
