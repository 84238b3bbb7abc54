// server/storage/sys_io.h -- every system call the storage engine makes.
//
// The engine reaches the file system only through sysIo(). Tests may swap entries to inject
// faults (a write that fails half-way, a seek that fails) and put the table back with
// resetSysIo(); the server never changes it.
//
// ioReadAll and ioWriteAll retry interrupted and short transfers, so call sites see either the
// whole transfer, a short count at end of file (reads), or a failure.
#ifndef NORV_SERVER_STORAGE_SYS_IO_H
#define NORV_SERVER_STORAGE_SYS_IO_H

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct SysIo {
  int (*open)(const char* path, int flags, mode_t mode);  // libc open is variadic; this is not
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  mode_t (*umask)(mode_t mask);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The table in force.
SysIo& sysIo();
// Puts every entry back to the real system call.
void resetSysIo();

// Reads up to n bytes, retrying interruptions and short reads until n bytes, end of file or an
// error. Returns the bytes read (fewer than n only at end of file), or -1 on an error, also
// one that struck after part of the bytes arrived: a failed read never passes for end of file.
ssize_t ioReadAll(int fd, void* buf, size_t n);
// Writes all n bytes, retrying interruptions and short writes. Returns 0 when every byte was
// written, -1 otherwise (a write that stops part-way counts as failed).
int ioWriteAll(int fd, const void* buf, size_t n);
// ioReadAll at a given offset, leaving the file position alone.
ssize_t ioPreadAll(int fd, void* buf, size_t n, off_t offset);
// ioWriteAll at a given offset, leaving the file position alone.
int ioPwriteAll(int fd, const void* buf, size_t n, off_t offset);
// Size of the open file in bytes, or -1.
off_t ioFileSize(int fd);
// fsync of the directory at `path` (so that a new, renamed or removed entry lasts); 0 or -1.
int ioSyncDirectory(const char* path);

#endif
