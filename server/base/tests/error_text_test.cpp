// server/base/tests/error_text_test.cpp -- which failure's text a statement keeps, and that the
// process's own error text outside a statement always shows the latest.
#include "server/base/error_text.h"

#include <gtest/gtest.h>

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

}  // namespace
