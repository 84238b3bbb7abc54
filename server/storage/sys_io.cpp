// server/storage/sys_io.cpp -- the storage engine's system-call table and its retrying helpers.
#include "server/storage/sys_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// Each libc call gets a plain function of fixed signature, and these fill a constant table that is
// copied into a changeable one. sysIo() hands out the changeable table by reference, and the
// helpers further down call through it too, so a swapped entry also takes effect inside them. Two
// loops, readAll and writeAll, carry the four transfer functions, with the sign of the offset
// choosing between positioned and sequential calls.
int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realClose(int fd) { return ::close(fd); }
ssize_t realRead(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t realPread(int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }
ssize_t realWrite(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_t realPwrite(int fd, const void* buf, size_t n, off_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
off_t realLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int realFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int realFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int realStat(const char* path, struct stat* st) { return ::stat(path, st); }
int realUnlink(const char* path) { return ::unlink(path); }
int realMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int realRmdir(const char* path) { return ::rmdir(path); }
mode_t realUmask(mode_t mask) { return ::umask(mask); }
DIR* realOpendir(const char* path) { return ::opendir(path); }
struct dirent* realReaddir(DIR* dir) {
  return ::readdir(dir);
}
int realClosedir(DIR* dir) { return ::closedir(dir); }
int realFsync(int fd) { return ::fsync(fd); }
int realFdatasync(int fd) { return ::fdatasync(fd); }
int realRename(const char* from, const char* to) { return ::rename(from, to); }

const SysIo kRealSysIo = {realOpen,    realClose,    realRead,      realPread,     realWrite,
                          realPwrite,  realLseek,    realFtruncate, realFstat,     realStat,
                          realUnlink,  realMkdir,    realRmdir,     realUmask,     realOpendir,
                          realReaddir, realClosedir, realFsync,     realFdatasync, realRename};

// A copy rather than a reference, so swapping entries leaves kRealSysIo intact for resetSysIo() to
// restore from.
SysIo currentSysIo = kRealSysIo;

}  // namespace

SysIo& sysIo() { return currentSysIo; }

void resetSysIo() { currentSysIo = kRealSysIo; }

namespace {

// The retry loop of ioReadAll and ioPreadAll; offset < 0 reads at the file position.
ssize_t readAll(int fd, void* buf, size_t n, off_t offset) {
  char* at = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    // Each pass asks just for what is missing: with n = 10 and offset = 100, a first pread of 4
    // bytes is followed by one for 6 bytes at 104.
    ssize_t got =
        offset < 0 ? currentSysIo.read(fd, at + done, n - done)
                   : currentSysIo.pread(fd, at + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      // An interrupted call moved no bytes, so done stands and the same request is repeated.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file: without this exit the loop would spin, as done would stop growing.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t ioReadAll(int fd, void* buf, size_t n) { return readAll(fd, buf, n, -1); }

// A negative offset is refused here because readAll would take it as a request to read at the file
// position.
ssize_t ioPreadAll(int fd, void* buf, size_t n, off_t offset) {
  return offset < 0 ? -1 : readAll(fd, buf, n, offset);
}

namespace {

// The retry loop of ioWriteAll and ioPwriteAll; offset < 0 writes at the file position.
int writeAll(int fd, const void* buf, size_t n, off_t offset) {
  const char* at = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t put = offset < 0 ? currentSysIo.write(fd, at + done, n - done)
                             : currentSysIo.pwrite(fd, at + done, n - done,
                                                   offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // No progress on a non-empty request counts as failure, since retrying might never end. errno
    // is not set here.
    if (put == 0) return -1;
    done += static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace

int ioWriteAll(int fd, const void* buf, size_t n) { return writeAll(fd, buf, n, -1); }

int ioPwriteAll(int fd, const void* buf, size_t n, off_t offset) {
  return offset < 0 ? -1 : writeAll(fd, buf, n, offset);
}

off_t ioFileSize(int fd) {
  struct stat st;
  if (currentSysIo.fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int ioSyncDirectory(const char* path) {
  // O_DIRECTORY makes the open fail when path names something other than a directory.
  int fd = currentSysIo.open(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  int synced = currentSysIo.fsync(fd);
  // close may overwrite errno, so the value fsync left is kept for the caller.
  int err = errno;
  currentSysIo.close(fd);
  errno = err;
  return synced;
}
