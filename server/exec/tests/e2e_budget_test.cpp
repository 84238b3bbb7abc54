// server/exec/tests/e2e_budget_test.cpp -- statement budgets through a real norvd: a cartesian
// join past its temporary-space limit or its time limit is answered by an error line naming
// the variable, leaves tmp/ empty, and the client waiting behind it is answered right after.
#include <chrono>
#include <string>

#include "server/exec/tests/e2e_support.h"

namespace exece2e {
namespace {

class BudgetTest : public ExecServerTest {};

const char* const CARTESIAN = "select t1.a from t t1, t t2, t t3, t t4, t t5, t t6, t t7 limit 1";

TEST_F(BudgetTest, CartesianJoinEndsAtItsBudgetAndTheNextClientIsServed) {
  static const struct {
    const char* variable;
    const char* value;
  } kCases[] = {
      {"NORV_TMP_LIMIT", "1M"},
      {"NORV_STATEMENT_TIMEOUT", "0.3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variable);
    server_.stop();
    startServer({{c.variable, c.value}});
    client_->queryText("drop table t");
    ok("create table t (a int)");
    for (int i = 0; i < 10; i++) ok("insert into t values (" + std::to_string(i) + ")");

    norvtest::TestClient other;
    ASSERT_TRUE(other.connect(server_.port, 20));
    ASSERT_TRUE(other.handshake("bob"));
    ASSERT_EQ("1:\n", other.requestText(2, "shop"));

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_->sendPacket(std::string("3:") + CARTESIAN + "\n"));
    // Sent while the join runs: the server takes it up once the join has given up.
    ASSERT_TRUE(other.sendPacket("3:select a from t where a = 7\n"));
    std::string reply;
    ASSERT_TRUE(client_->recvPacket(&reply));
    EXPECT_EQ(0u, reply.find("-1:")) << reply;
    EXPECT_NE(std::string::npos, reply.find(c.variable)) << reply;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 15.0);

    std::string header;
    ASSERT_TRUE(other.recvPacket(&header));
    EXPECT_EQ("1:1:\n", header);
    std::string row;
    ASSERT_TRUE(other.recvPacket(&row));
    EXPECT_EQ("1:7\n", row);
    EXPECT_EQ(std::vector<std::string>{}, tmpFiles());
    // The connection that hit the limit goes on too.
    EXPECT_EQ(Rows{"3"}, rows("select a from t where a = 3"));
  }
}

TEST_F(BudgetTest, JoinsAndSortsWithinTheBudgetAnswerAsUsual) {
  server_.stop();
  startServer({{"NORV_TMP_LIMIT", "64K"}});
  ok("create table t (a int, b char(4))");
  for (int i = 0; i < 20; i++)
    ok("insert into t values (" + std::to_string(i % 4) + ", 'v" + std::to_string(i) + "')");
  EXPECT_EQ(Rows({"3", "2", "1", "0"}), rows("select distinct a from t order by a desc"));
  EXPECT_EQ(20u * 5u, rows("select x.b from t x, t y where x.a = y.a").size());
  // A sort over more rows than the limit allows fails the same way.
  std::string error = select("select x.b, y.b from t x, t y, t z order by x.b").error;
  EXPECT_NE(std::string::npos, error.find("NORV_TMP_LIMIT")) << error;
}

// The sorted rows go straight into the reply, but they cost the temporary space their sorted
// copy did: a sort whose stripped rows fit and whose copy would not still fails, before any
// part of the reply. A LIMIT that keeps a few rows costs only those.
TEST_F(BudgetTest, SortedRowsCostWhatTheirSortedCopyDid) {
  server_.stop();
  startServer({{"NORV_TMP_LIMIT", "45K"}});
  ok("create table t (a int, b char(100))");
  for (int i = 0; i < 300; i++)  // 107 bytes a stripped record: about 32 KB of them
    ok("insert into t values (" + std::to_string(i) + ", 'v" + std::to_string(i % 7) + "')");
  std::vector<std::string> reply = client_->query("select a, b from t order by b, a");
  ASSERT_EQ(1u, reply.size()) << reply.front();
  EXPECT_EQ(0u, reply[0].find("-1:")) << reply[0];
  EXPECT_NE(std::string::npos, reply[0].find("NORV_TMP_LIMIT")) << reply[0];
  Rows first = rows("select a, b from t order by b, a limit 3");
  ASSERT_EQ(3u, first.size());
  EXPECT_EQ(0u, first[2].find("14")) << first[2];  // 0, 7, 14: the rows of "v0"
  EXPECT_EQ(300u, rows("select distinct a, b from t").size());
  EXPECT_EQ(std::vector<std::string>{}, tmpFiles());
}

}  // namespace
}  // namespace exece2e
