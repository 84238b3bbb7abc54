// server/base/tests/error_text_test.cpp -- which failure's text a statement keeps, that the
// process's own error text outside a statement always shows the latest, and that statements on
// two threads keep their own text and budget.
#include "server/base/error_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "server/base/settings.h"
#include "server/base/statement_budget.h"

namespace {

TEST(ErrorTextTest, AStatementKeepsItsFirstFailureUnlessTheCallerRewordsIt) {
  ErrorText statement;
  statement.keepFirst = true;
  {
    ErrorTextScope scope(&statement);
    EXPECT_EQ(-1, failWith("Couldn't read data file for %s", "t"));
    EXPECT_EQ(-1, failWith("Seek into key table failed!"));  // a clean-up failing afterwards
    setErrorText("later");
    failText("later still").echo("%s", "");
    EXPECT_STREQ("Couldn't read data file for t", errorText());
    EXPECT_EQ(-1, failReplacing("Data write failed"));  // the caller's own wording of it
    EXPECT_STREQ("Data write failed", errorText());
    failTextReplacing("Error on data write").echo("%s", "");
    EXPECT_STREQ("Error on data write", errorText());
    clearErrorText();
    setErrorText("next statement's %d", 1);
    EXPECT_STREQ("next statement's 1", errorText());
  }
  EXPECT_STREQ("next statement's 1", statement.text);

  // Outside a statement every failure replaces the one before; the statement's text is left.
  failWith("first");
  failWith("second");
  EXPECT_STREQ("second", errorText());
  EXPECT_STREQ("next statement's 1", statement.text);
}

// Two statements at once on two threads: the one past its time fails with its own text, the
// other is neither stopped nor given that text.
TEST(ErrorTextTest, StatementsOnTwoThreadsKeepTheirOwnTextAndBudget) {
  loadSettings();  // as the server does before any statement thread starts
  std::atomic<int> inScope{0};
  auto runStatement = [&inScope](bool expired, std::string* text, int* result) {
    ErrorText error;
    error.keepFirst = true;
    ErrorTextScope errorScope(&error);
    StatementBudget budget;
    StatementBudgetScope budgetScope(&budget);
    statementBudgetStart();
    if (expired) budget.deadlineMs = 0;
    ++inScope;
    while (inScope.load() < 2) std::this_thread::yield();  // both scopes stand at once
    *result = 0;
    for (int i = 0; i < 4 * BUDGET_TICK_INTERVAL && *result == 0; ++i) {
      *result = statementBudgetTick();
    }
    *text = errorText();
  };
  std::string lateText, onTimeText;
  int late = 0, onTime = 0;
  std::thread other([&] { runStatement(true, &lateText, &late); });
  runStatement(false, &onTimeText, &onTime);
  other.join();
  EXPECT_EQ(-1, late);
  EXPECT_EQ("Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)", lateText);
  EXPECT_EQ(0, onTime);
  EXPECT_EQ("", onTimeText);
}

}  // namespace
