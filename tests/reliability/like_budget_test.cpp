// tests/reliability/like_budget_test.cpp -- LIKE patterns that cost a lot per row end with an
// answer, and the client waiting behind them is served right after.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace {

using norvtest::TestRoot;
using norvtest::TestServer;
using reltest::Row;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

class LikeBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root_.file("norvdb/w").c_str(), 0700));
    ASSERT_TRUE(server_.start(root_.path())) << server_.stderrText();
    owner_ = reltest::openClient(server_.port, "w");
    other_ = reltest::openClient(server_.port, "w");
    ASSERT_TRUE(owner_ && other_);
    ASSERT_EQ("1:\n", owner_->queryText("create table small (k int)"));
    ASSERT_EQ("1:\n", owner_->queryText("insert into small values (7)"));
  }
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }

  // Sends `sql` from the owner, then a query from the other client, which waits behind it.
  // Returns the owner's reply joined; checks the other client's answer; prints the time taken.
  std::string costlyThenOther(const std::string& sql, const char* label) {
    double start = reltest::nowSeconds();
    EXPECT_TRUE(owner_->sendPacket("3:" + sql + "\n"));
    EXPECT_TRUE(other_->sendPacket("3:select k from small\n"));
    std::string reply;
    for (const std::string& p : owner_->reply(3)) reply += p;
    double ownerDone = reltest::nowSeconds();
    std::vector<Row> rows;
    EXPECT_TRUE(reltest::parseRows(other_->reply(3), &rows));
    EXPECT_EQ(std::vector<Row>{{"7"}}, rows);
    printf("%s: answered in %.3f s, the waiting client %.3f s later\n", label, ownerDone - start,
           reltest::nowSeconds() - ownerDone);
    return reply;
  }

  TestRoot root_;
  TestServer server_;
  std::unique_ptr<norvtest::TestClient> owner_, other_;
};

// Many pieces over a wide field cost more than one evaluation may spend: the statement fails
// at its first row instead of holding the server for every row.
TEST_F(LikeBudgetTest, EvaluationPastItsBudgetFailsTheStatement) {
  ASSERT_EQ("1:\n", owner_->queryText("create table wide (s char(4000))"));
  for (int i = 0; i < 50; i++)
    ASSERT_EQ("1:\n", owner_->queryText("insert into wide values ('" + repeat("a", 4000) + "')"));
  const std::string pattern = repeat("%_", 2000) + "b";
  EXPECT_EQ("1:1:\n-1:Evaluation of LIKE clause failed\n",
            costlyThenOther("select s from wide where s like '" + pattern + "'",
                            "2000 \"%_\" + \"b\" over 50 rows of 4000 \"a\""));
  // The same pattern where it is cheap keeps its answer.
  ASSERT_EQ("1:\n", owner_->queryText("insert into wide values ('" + repeat("a", 20) + "b')"));
  std::vector<Row> rows;
  ASSERT_TRUE(reltest::parseRows(
      owner_->query("select s from wide where s like '" + repeat("%_", 10) + "b'"), &rows));
  EXPECT_EQ(std::vector<Row>{{repeat("a", 20) + "b"}}, rows);
}

// One evaluation that would run well past the statement's time limit is stopped by the limit
// inside the match, not only between rows, and the statement fails with the limit's own line.
TEST(LikeTimeLimitTest, LongMatchStopsAtTheStatementTimeLimit) {
  TestRoot root;
  TestServer server;
  ASSERT_EQ(0, mkdir(root.file("norvdb/w").c_str(), 0700));
  ASSERT_TRUE(server.start(root.path(), {{"NORV_STATEMENT_TIMEOUT", "0.02"}}))
      << server.stderrText();
  auto client = reltest::openClient(server.port, "w");
  ASSERT_TRUE(client);
  ASSERT_EQ("1:\n", client->queryText("create table wide (s char(4000))"));
  ASSERT_EQ("1:\n", client->queryText("insert into wide values ('" + repeat("a", 4000) + "')"));
  EXPECT_EQ("1:1:\n-1:Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)\n",
            client->queryText("select s from wide where s like '" + repeat("%_", 2000) + "b'"));
  EXPECT_EQ("1:\n", client->queryText("insert into wide values ('b')"));
  server.stop();
  EXPECT_FALSE(server.sanitizerReported()) << server.stderrText();
}

// 5000 "%" then "b" over 2,000 rows of 199 "a": no row matches, and the answer comes quickly.
TEST_F(LikeBudgetTest, ManyPercentSignsOverManyRows) {
  ASSERT_EQ("1:\n", owner_->queryText("create table r (s char(199))"));
  const std::string insert = "insert into r values ('" + repeat("a", 199) + "')";
  for (int i = 0; i < 2000; i++) ASSERT_EQ("1:\n", owner_->queryText(insert));
  std::string reply = costlyThenOther("select s from r where s like '" + repeat("%", 5000) + "b'",
                                      "5000 \"%\" + \"b\" over 2000 rows");
  EXPECT_EQ(0u, reply.find("1:1:\n-100:\n")) << reply.substr(0, 200);
}

}  // namespace
