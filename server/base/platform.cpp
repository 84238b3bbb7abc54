// server/base/platform.cpp -- sockets, the wait on them, host names, start-up files, signal-safe
// output, the executable path, the wake-up pipe, signal dispositions and the process probe.
#include "server/base/platform.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/socket_io.h"

namespace {
// Wraps system calls so that callers get plain results, in many cases 0 or -1 with errno, and puts
// errno back where clean-up could overwrite it. The state kept between calls is this pair of
// descriptors, read end first, shared by the wake-up functions. createWakePipe must fill it before
// a wake-up has any effect. After that wakeFromSignal writes a byte, a poll that includes the read
// end returns, and drainWakePipe empties the pipe so that the next wait can block again.
int wakeFds[2] = {-1, -1};
}

int executablePath(char* buf, size_t size) {
  // Refused first because `size - 1` would wrap round to a huge count; readlink adds no
  // terminator, so one byte is held back for it.
  if (size == 0) return EINVAL;
  ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n < 0) return errno != 0 ? errno : EIO;
  buf[n] = '\0';
  return 0;
}

bool pathExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

int changeDirectory(const char* path) { return chdir(path); }

void clearFileCreationMask() { umask(0); }

int writeWholeFile(const char* path, const char* text, unsigned mode) {
  int result = -1;
  if (FILE* out = fopen(path, "w")) {
    fputs(text, out);
    fclose(out);
    result = 0;
  }
  // chmod runs even after a failed open and may set errno itself, so the open's errno is put back
  // afterwards.
  int saved = errno;
  chmod(path, (mode_t)mode);
  errno = saved;
  return result;
}

int removeFile(const char* path) { return remove(path); }

FILE* openTextFile(const char* path) {
  FILE* file = fopen(path, "r");
  struct stat info;
  // The check is made on the opened stream, not on the path, so it concerns the very file that
  // will be read. errno is set after fclose, which could change it.
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

void writeTextSafely(int fd, const char* text) { writeSignalSafe(fd, text, strlen(text)); }

void writeNumberSafely(int fd, int value) {
  char digits[16];
  int n = 0;
  // Negating as unsigned keeps the lowest int defined: -2147483648 becomes 2147483648, whose ten
  // digits and sign fit the 16 bytes.
  unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  // Digits come out last first, and the loop runs at least once so that 0 prints "0". For -47 the
  // buffer holds "74-", which is reversed below.
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) digits[n++] = '-';
  char out[16];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  writeSignalSafe(fd, out, size_t(n));
}

// Connections the kernel holds for accept. Well above the 24 clients the server admits: with a
// shorter queue a burst of clients connecting at once waits for the kernel's handshake retries,
// up to half a minute for some.
const int kListenBacklog = 64;

int openListener(int port, const char* bindAddress, const char** stage) {
  *stage = "IP Socket";
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  int one = 1;
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  *stage = "IP Bind";
  // inet_pton returns 0 for malformed text without setting errno, so EINVAL is supplied here for
  // the caller's message.
  if (bindAddress != nullptr && inet_pton(AF_INET, bindAddress, &addr.sin_addr) != 1) {
    close(sock);
    errno = EINVAL;
    return -1;
  }
  // A failed listen is reported under the "IP Bind" stage as well.
  if (bind(sock, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(sock, kListenBacklog) != 0) {
    int saved = errno;
    close(sock);
    errno = saved;
    return -1;
  }
  return sock;
}

int acceptConnection(int listenSock) {
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  int sock;
  do {
    sock = accept(listenSock, (struct sockaddr*)&addr, &len);
  } while (sock < 0 && errno == EINTR);
  return sock;
}

int localAddress(int sock, struct sockaddr_in* addr) {
  socklen_t len = sizeof *addr;
  return getsockname(sock, (struct sockaddr*)addr, &len) == 0 ? 0 : -1;
}

int peerAddress(int sock, struct sockaddr_in* addr) {
  socklen_t len = sizeof *addr;
  return getpeername(sock, (struct sockaddr*)addr, &len) == 0 ? 0 : -1;
}

void tuneClientSocket(int sock) { tuneTcpSocket(sock); }

void closeSocket(int sock) {
  shutDownSocket(sock);
  closeSocketFd(sock);
}

int waitForSockets(struct pollfd* fds, size_t count, int timeoutMs) {
  for (;;) {
    int rc = poll(fds, (nfds_t)count, timeoutMs);
    if (rc >= 0) return rc;
    if (errno == EINTR) continue;  // a recorded signal also wakes the pipe, so nothing is lost
    perror("Error in poll ");
    // The pause is 100,000,000 ns, a tenth of a second. The 0 returned after it looks like a time
    // out to the caller.
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return 0;
  }
}

char* peerHostName(const struct sockaddr_in* peer) {
  if ((ntohl(peer->sin_addr.s_addr) >> 24) == 127) return strdup("localhost");
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes a peer without a name fail here; otherwise getnameinfo would hand back the
  // dotted address as if it were a name.
  if (getnameinfo((const struct sockaddr*)peer, sizeof *peer, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return nullptr;
  }
  // A reverse answer is controlled by whoever owns the address: keep it only when the name
  // leads back to that address.
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Limits the answers to IPv4, which the cast to sockaddr_in below relies on.
  hints.ai_family = AF_INET;
  struct addrinfo* found = nullptr;
  bool confirmed = false;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (struct addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      const struct sockaddr_in* a = (const struct sockaddr_in*)ai->ai_addr;
      if (a->sin_addr.s_addr == peer->sin_addr.s_addr) confirmed = true;
    }
    freeaddrinfo(found);
  }
  if (confirmed) return strdup(name);
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &peer->sin_addr, dotted, sizeof dotted);
  return strdup(dotted);
}

long kernelSocketQuery(const void* request, size_t length, void* reply, size_t capacity) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct timeval bound = {2, 0};  // seconds; the kernel answers at once
  // When the time runs out recv fails with EAGAIN, which the loop below does not retry, so the
  // caller gets -1.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, request, length, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(length)) {
    close(fd);
    return -1;
  }
  ssize_t got;
  do {
    got = recv(fd, reply, capacity, 0);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got;
}

namespace {
// "norv.NNN.dat": the data file of a temporary table.
bool isTmpTableFile(const char* name) {
  // The length is checked first, so the fixed offsets below stay inside the name: "norv.007.dat"
  // passes, "norv.7.dat" does not.
  if (strlen(name) != 12 || strncmp(name, "norv.", 5) != 0 || strcmp(name + 8, ".dat") != 0) {
    return false;
  }
  return isdigit((unsigned char)name[5]) && isdigit((unsigned char)name[6]) &&
         isdigit((unsigned char)name[7]);
}
}  // namespace

void prepareTmpDir(const char* dir) {
  struct stat st;
  // A directory made here is empty, so there is nothing to sweep.
  if (lstat(dir, &st) != 0) {
    mkdir(dir, 0700);
    return;
  }
  DIR* scan = opendir(dir);
  if (scan == nullptr) return;
  while (struct dirent* entry = readdir(scan)) {
    if (!isTmpTableFile(entry->d_name)) continue;
    std::string path = std::string(dir) + "/" + entry->d_name;
    // The name alone is not enough: a directory or a symbolic link that happens to match is left
    // in place.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(scan);
}

long long freeSpaceOf(const char* dir) {
  struct statvfs fs;
  if (statvfs(dir, &fs) != 0) return -1;
  // f_bavail counts units of f_frsize bytes; both are widened before multiplying. 1000 blocks of
  // 4096 bytes give 4096000.
  return (long long)fs.f_bavail * (long long)fs.f_frsize;
}

int descriptorLimit() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return FD_SETSIZE;
  // The limit's type is wider than int, so larger values are cut to INT_MAX before the cast.
  return lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > INT_MAX ? INT_MAX : (int)lim.rlim_cur;
}

int createWakePipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The pipe is moved to the top of the descriptor range, so that client sockets keep the
  // numbers they would have without it (the first client is the listening socket's number + 1).
  struct rlimit lim;
  // With a limit of 1024, `high` is 1022, and the two ends land on 1022 and 1023 if those are
  // free. A limit of 64 or less, or of 65536 or more, gives 0 and leaves the pipe where it was
  // created.
  int high = (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur > 64 && lim.rlim_cur < 65536)
                 ? (int)lim.rlim_cur - 2
                 : 0;
  for (int i = 0; i < 2; ++i) {
    int fd = fds[i];
    if (high > fd) {
      // Takes the lowest free descriptor from `high` upwards; if there is none, the end keeps its
      // first number.
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, high);
      if (moved >= 0) {
        close(fd);
        fd = moved;
      }
    }
    // Non-blocking on both ends: a full pipe cannot stall a signal handler's write, and the read
    // in drainWakePipe fails once the pipe is empty instead of hanging.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    wakeFds[i] = fd;
  }
  return 0;
}

int wakePipeRead() { return wakeFds[0]; }

void wakeFromSignal() {
  if (wakeFds[1] >= 0) {
    // A handler can run between a failed call and the test of its errno, so the value is restored.
    int saved = errno;
    char byte = 1;
    // The result can be dropped: if the pipe is full, its read end is already readable and the
    // wait returns anyway.
    ssize_t ignored = write(wakeFds[1], &byte, 1);
    (void)ignored;
    errno = saved;
  }
}

void wakeLoop() { wakeFromSignal(); }

long processorCount() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count >= 1 ? count : 1;
}

void drainWakePipe() {
  char buf[64];
  // Takes out the bytes of several wake-ups at once, so one drain may stand for more than one
  // recorded event.
  while (wakeFds[0] >= 0 && read(wakeFds[0], buf, sizeof buf) > 0) {
  }
}

void onSignal(int sig, void (*handler)(int)) { signal(sig, handler); }

void recordSignalWith(int sig, void (*handler)(int)) {
  struct sigaction sa;
  // Zeroing leaves sa_flags at 0, and so without SA_RESTART.
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void ignoreSignal(int sig) { signal(sig, SIG_IGN); }

bool processExists(int pid) {
  // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
