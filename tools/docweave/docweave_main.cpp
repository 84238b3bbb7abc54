// tools/docweave/docweave_main.cpp -- docweave: IPF help text on standard input, HTML on
// standard output, the table of contents on standard error. No arguments.
//
// Exit status 0 at the end of the input; 1 after a one-line message on standard error when
// reading, memory or writing failed.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "tools/docweave/ipf_convert.h"

namespace {

long readFd(void* ctx, char* buf, size_t cap) {
  int fd = *static_cast<int*>(ctx);
  for (;;) {
    ssize_t n = ::read(fd, buf, cap);
    if (n < 0 && errno == EINTR) continue;
    return long(n);
  }
}

int writeFd(void* ctx, const char* data, size_t len) {
  int fd = *static_cast<int*>(ctx);
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    len -= size_t(n);
  }
  return 0;
}

}  // namespace

int main() {
  int inFd = 0;
  int outFd = 1;
  int errFd = 2;
  IpfJob job = {};
  job.input = {readFd, &inFd};
  job.document = {writeFd, &outFd};
  job.contents = {writeFd, &errFd};
  if (ipfConvert(&job) < 0) {
    fprintf(stderr, "docweave: %s\n", job.error);
    return 1;
  }
  return 0;
}
