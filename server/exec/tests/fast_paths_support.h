// server/exec/tests/fast_paths_support.h -- a private working directory with tmp/ for tests
// that build temporary tables, raw records put into them, and their files read back.
#ifndef NORV_SERVER_EXEC_TESTS_FAST_PATHS_SUPPORT_H
#define NORV_SERVER_EXEC_TESTS_FAST_PATHS_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/storage/storage.h"
#include "tests/support/temp_dir.h"

namespace exectest {

// Runs each test in a new directory holding an empty tmp/, and goes back afterwards.
class TmpDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(mkdir("tmp", 0700), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(saved_), 0); }

 private:
  TempDir dir_{"norv-exec"};  // removed with its contents after the test
  char saved_[4096];
};

// Files left in tmp/.
inline size_t tmpDirEntries() {
  size_t n = 0;
  DIR* dir = opendir("tmp");
  if (!dir) return 0;
  while (struct dirent* e = readdir(dir))
    if (e->d_name[0] != '.') n++;
  closedir(dir);
  return n;
}

// A temporary table of the shape's fields whose data file holds exactly these records.
inline CacheEntry* tmpTableWith(CacheEntry* shape, const std::vector<std::string>& records) {
  CacheEntry* table = createTmpTable(shape, nullptr, nullptr);
  if (!table) return nullptr;
  for (const std::string& rec : records) {
    if (write(table->dataFd, rec.data(), rec.size()) != ssize_t(rec.size())) break;
  }
  initTable(table);
  return table;
}

// The bytes of a temporary table's data file.
inline std::string tmpFileBytes(CacheEntry* table) {
  std::string path = std::string("tmp/") + table->table + ".dat";
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "missing " + path;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  return bytes;
}

// Builds an order list: each call appends one key on table.field.
class OrderList {
 public:
  ~OrderList() {
    while (head) {
      OrderDesc* next = head->next;
      NORV_FREE(head);
      head = next;
    }
  }
  OrderList& add(const char* table, const char* field, int direction) {
    OrderDesc* o = static_cast<OrderDesc*>(NORV_MALLOC(sizeof(OrderDesc)));
    snprintf(o->table, sizeof o->table, "%s", table);
    snprintf(o->field, sizeof o->field, "%s", field);
    o->direction = direction;
    *tail = o;
    tail = &o->next;
    return *this;
  }
  OrderDesc* head = nullptr;

 private:
  OrderDesc** tail = &head;
};

}  // namespace exectest

#endif
