// server/storage/tests/storage_test_support.h -- fixture and helpers for the storage tests: a
// fresh installation root per test (norvdb/ with database "db1", tmp/), a socket pair standing
// in for the client, field lists, byte-level file reads, a directory listing served in place of
// the system's, and a snapshot of everything outside norvdb/.
#ifndef NORV_SERVER_STORAGE_TESTS_STORAGE_TEST_SUPPORT_H
#define NORV_SERVER_STORAGE_TESTS_STORAGE_TEST_SUPPORT_H

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/storage/dir_scan.h"
#include "server/storage/key_index.h"
#include "server/storage/storage.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "tests/support/temp_dir.h"

namespace storage_test {

namespace fs = std::filesystem;

// Reads a whole file as bytes; empty when it cannot be read.
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline uint32_t word(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

inline std::string leDouble(double d) {
  std::string s(8, '\0');
  memcpy(&s[0], &d, 8);
  return s;
}

// The 64-byte record of one field as it must be on disk.
inline std::string defRecord(const char* table, const char* name, int type, int length, int flags,
                             bool last) {
  std::string r(64, '\0');
  memcpy(&r[0], table, strlen(table));
  memcpy(&r[20], name, strlen(name));
  r.replace(44, 4, le32(type));
  r.replace(48, 4, le32(length));
  r.replace(56, 4, le32(flags));
  r.replace(60, 4, le32(last ? 0 : 1));
  return r;
}

struct FieldSpec {
  const char* name;
  int type;
  int length;
  int flags;
};

// A parser-style column list (zero-filled records from the tracking allocator).
inline FieldDesc* makeFields(std::initializer_list<FieldSpec> specs) {
  FieldDesc* head = nullptr;
  FieldDesc* tail = nullptr;
  for (const FieldSpec& spec : specs) {
    FieldDesc* f = static_cast<FieldDesc*>(NORV_MALLOC(sizeof(FieldDesc)));
    snprintf(f->name, sizeof f->name, "%s", spec.name);
    f->type = spec.type;
    f->length = spec.length;
    f->flags = spec.flags;
    (tail != nullptr ? tail->next : head) = f;
    tail = f;
  }
  return head;
}

inline FieldDesc* makeCharFields(int count, int width) {
  FieldDesc* head = nullptr;
  FieldDesc* tail = nullptr;
  for (int i = 0; i < count; ++i) {
    FieldDesc* f = static_cast<FieldDesc*>(NORV_MALLOC(sizeof(FieldDesc)));
    snprintf(f->name, sizeof f->name, "f%d", i);
    f->type = TYPE_CHAR;
    f->length = width;
    (tail != nullptr ? tail->next : head) = f;
    tail = f;
  }
  return head;
}

inline void freeFields(FieldDesc* f) {
  while (f != nullptr) {
    FieldDesc* next = f->next;
    NORV_FREE(f);
    f = next;
  }
}

inline Value intValue(int32_t v) {
  Value value{};
  value.type = TYPE_INT;
  value.asInt = v;
  return value;
}

inline Value realValue(double v) {
  Value value{};
  value.type = TYPE_REAL;
  value.asReal = v;
  return value;
}

inline Value charValue(const char* text) {
  Value value{};
  value.type = TYPE_CHAR;
  value.asText = const_cast<char*>(text);
  return value;
}

// Path, size and contents of every file under `root`, skipping the sub-tree `skip`.
inline std::map<std::string, std::string> snapshot(const std::string& root,
                                                   const std::string& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out[p] = it->is_regular_file() ? "f:" + fileBytes(p) : "d";
  }
  return out;
}

// A directory that the system-call table serves in place of any real one: opendir succeeds for
// every path and readdir yields `entries` in order, failing with EIO where an entry is "!".
// Stays installed until resetSysIo().
struct FakeDirectory {
  static inline std::vector<std::string> entries;
  static inline size_t next = 0;
  static inline struct dirent entry;

  static DIR* open(const char*) { return reinterpret_cast<DIR*>(&next); }
  static struct dirent* read(DIR*) {
    if (next >= entries.size()) return nullptr;
    const std::string& name = entries[next++];
    if (name == "!") {
      errno = EIO;
      return nullptr;
    }
    snprintf(entry.d_name, sizeof entry.d_name, "%s", name.c_str());
    return &entry;
  }
  static int close(DIR*) { return 0; }
};

inline void fakeDirectory(std::vector<std::string> entries) {
  FakeDirectory::entries = std::move(entries);
  FakeDirectory::next = 0;
  sysIo().opendir = FakeDirectory::open;
  sysIo().readdir = FakeDirectory::read;
  sysIo().closedir = FakeDirectory::close;
}

// A fresh installation root below a fresh base directory, made the working directory for the
// test. The base also holds "outside/" with a file, so tests can show that nothing outside
// norvdb/ changed. The client is one end of a socket pair; replies are read from the other.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(baseDir_.path().empty());
    base_ = baseDir_.path();
    root_ = base_ + "/root";
    fs::create_directories(root_ + "/norvdb/db1");
    fs::create_directories(root_ + "/tmp");
    fs::create_directories(base_ + "/outside");
    writeBytes(base_ + "/outside/keep.txt", "keep");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    resetSysIo();
    initTableCache();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    serverSock_ = pair[0];
    clientSock_ = pair[1];
    struct timeval tv = {5, 0};
    setsockopt(clientSock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    debugMask = 0;
  }

  void TearDown() override {
    resetSysIo();
    clearTableCache();
    close(serverSock_);
    close(clientSock_);
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }

  // Every packet the server side has sent so far (bounded wait per packet).
  std::vector<std::string> replies() {
    std::vector<std::string> out;
    for (;;) {
      // Everything was sent before this call (a socket pair delivers at once), so an empty
      // socket means the replies are complete.
      unsigned char len[4];
      if (recv(clientSock_, len, 1, MSG_DONTWAIT) != 1 || !recvAll(len + 1, 3)) break;
      uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24;
      std::string payload(n, '\0');
      if (n > 0 && !recvAll(&payload[0], n)) break;
      out.push_back(payload);
    }
    return out;
  }

  std::string tablePath(const char* table, const char* suffix, const char* db = "db1") {
    return std::string("norvdb/") + db + "/" + table + "." + suffix;
  }

  // CREATE TABLE through norvCreate; expects success and no reply (the statement's dispatcher
  // sends "1:\n").
  void createTable(const char* table, FieldDesc* fields, const char* db = "db1") {
    ASSERT_EQ(norvCreate(table, fields, db), 0) << errorText();
    freeFields(fields);
    ASSERT_TRUE(replies().empty());
  }

  std::map<std::string, std::string> outsideSnapshot() {
    return snapshot(base_, root_ + "/norvdb");
  }

  TempDir baseDir_{"norvstore"};  // removed with everything in it after the test
  std::string base_;
  std::string root_;
  std::string oldCwd_;
  int serverSock_ = -1;
  int clientSock_ = -1;

 private:
  bool recvAll(void* buf, size_t n) {
    char* at = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t got = recv(clientSock_, at, n, 0);
      if (got <= 0) return false;
      at += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
};

}  // namespace storage_test

#endif
