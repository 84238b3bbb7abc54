// server/query/tests/statement_test_support.h -- a storage fixture whose statements go through
// the query entry, as a client's would, each answered with its whole reply: a client with
// read and write rights that has selected the fixture's database.
#ifndef NORV_SERVER_QUERY_TESTS_STATEMENT_TEST_SUPPORT_H
#define NORV_SERVER_QUERY_TESTS_STATEMENT_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "server/acl/acl.h"
#include "server/query/query_entry.h"
#include "server/records/query.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {

class StatementTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    setCurrentAccess(ACCESS_RW);
    statementContext.db = db_;
  }
  void TearDown() override {
    statementContext.db = nullptr;
    StorageTest::TearDown();
  }

  // Runs one statement and returns every packet of its reply, joined.
  std::string run(const std::string& sql) {
    std::vector<char> text(sql.begin(), sql.end());
    text.push_back('\0');
    norvParseQuery(text.data(), serverSock_);
    releaseCacheHolds();
    std::string all;
    for (const std::string& packet : replies()) all += packet;
    return all;
  }

  char db_[4] = "db1";  // the database the fixture's client has selected
};

}  // namespace storage_test

#endif
