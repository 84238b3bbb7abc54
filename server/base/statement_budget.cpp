// server/base/statement_budget.cpp -- the per-statement bounds on temporary bytes and time.
#include "server/base/statement_budget.h"

#include <time.h>

#include "server/base/error_text.h"
#include "server/base/platform.h"
#include "server/base/settings.h"

int budgetTicksLeft = BUDGET_TICK_INTERVAL;

namespace {

const char* const TMP_DIR = "tmp";

int64_t tmpUsed = 0;
int64_t tmpLimit = -1;  // bytes; -1 until known (the default is looked up on the first charge)
bool tmpLimitFromEnv = false;
int64_t deadlineMs = INT64_MAX;  // no bound before the first statement starts
bool timeExpired = false;

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void statementBudgetStart() {
  tmpUsed = 0;
  tmpLimit = settingTmpLimit();
  tmpLimitFromEnv = tmpLimit >= 0;
  deadlineMs = nowMs() + settingStatementTimeoutMs();
  timeExpired = false;
  budgetTicksLeft = BUDGET_TICK_INTERVAL;
}

int statementBudgetChargeTmp(int64_t bytes) {
  if (tmpLimit < 0) {
    int64_t freeBytes = freeSpaceOf(TMP_DIR);
    tmpLimit = freeBytes >= 0 ? freeBytes / 2 : INT64_MAX;
  }
  if (bytes > tmpLimit - tmpUsed) {
    if (tmpLimitFromEnv) {
      return failWith("Statement exceeded its temporary space (NORV_TMP_LIMIT)");
    }
    return failWith("Statement exceeded half the free space of tmp/ (NORV_TMP_LIMIT)");
  }
  tmpUsed += bytes;
  return 0;
}

int statementBudgetCheckTime() {
  if (!timeExpired && nowMs() < deadlineMs) return 0;
  // Once expired, every later tick fails too, so nested loops all unwind.
  timeExpired = true;
  budgetTicksLeft = 1;
  return failWith("Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)");
}

int64_t statementBudgetMsLeft() {
  if (timeExpired) return 0;
  if (deadlineMs == INT64_MAX) return INT64_MAX;
  int64_t left = deadlineMs - nowMs();
  return left > 0 ? left : 0;
}

int64_t statementBudgetTmpUsed() { return tmpUsed; }
