// server/storage/owned.h -- owning handles for storage's own resources: a directory scan and a
// file descriptor, each released when its handle goes, on every path. (The handle of a
// temporary table, which exec holds too, is tmp_table.h's TmpTablePtr.)
//
// A handle releases exactly what the explicit call would, so a caller that needs the release at
// a given point (for the order of trace lines or of file removals) calls reset() there.
#ifndef NORV_SERVER_STORAGE_OWNED_H
#define NORV_SERVER_STORAGE_OWNED_H

#include <memory>

#include "server/storage/dir_scan.h"
#include "server/storage/sys_io.h"

struct DirScanRelease {
  void operator()(DirScan* scan) const { closeDirScan(scan); }
};
using DirScanPtr = std::unique_ptr<DirScan, DirScanRelease>;

// An open file descriptor, closed through the storage engine's system-call table.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) sysIo().close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

#endif
