// server/query/tests/statement_test_support.h -- a storage fixture whose statements go through
// the query entry, as a client's would, each answered with its whole reply.
#ifndef NORV_SERVER_QUERY_TESTS_STATEMENT_TEST_SUPPORT_H
#define NORV_SERVER_QUERY_TESTS_STATEMENT_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "server/query/query_entry.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {

class StatementTest : public StorageTest {
 protected:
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
};

}  // namespace storage_test

#endif
