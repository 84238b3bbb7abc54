// server/base/statement_budget.cpp -- the per-statement bounds on temporary bytes and time.
#include "server/base/statement_budget.h"

#include <stdlib.h>
#include <time.h>

#include "server/base/error_text.h"
#include "server/base/platform.h"

int budgetTicksLeft = BUDGET_TICK_INTERVAL;

namespace {

constexpr int64_t DEFAULT_TIMEOUT_MS = 30000;  // milliseconds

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

// A positive byte count with an optional K, M or G suffix, or -1.
int64_t parseBytes(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || !(value > 0)) return -1;
  double scale = 1;
  switch (*end) {
    case 'k':
    case 'K':
      scale = 1024.0;
      end++;
      break;
    case 'm':
    case 'M':
      scale = 1024.0 * 1024;
      end++;
      break;
    case 'g':
    case 'G':
      scale = 1024.0 * 1024 * 1024;
      end++;
      break;
    default:
      break;
  }
  if (*end != 0) return -1;
  double bytes = value * scale;
  return bytes >= 9.0e18 ? INT64_MAX : int64_t(bytes);
}

// Positive seconds as milliseconds, or -1.
int64_t parseSeconds(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != 0 || !(value > 0)) return -1;
  double ms = value * 1000.0;
  return ms >= 9.0e15 ? int64_t(9e15) : (ms < 1 ? 1 : int64_t(ms));
}

}  // namespace

void statementBudgetStart() {
  tmpUsed = 0;
  tmpLimit = parseBytes(getenv("NORV_TMP_LIMIT"));
  tmpLimitFromEnv = tmpLimit >= 0;
  int64_t timeout = parseSeconds(getenv("NORV_STATEMENT_TIMEOUT"));
  deadlineMs = nowMs() + (timeout > 0 ? timeout : DEFAULT_TIMEOUT_MS);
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
