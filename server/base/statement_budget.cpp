// server/base/statement_budget.cpp -- the per-statement bounds on temporary bytes and time.
#include "server/base/statement_budget.h"

#include <stdlib.h>

#include "common/mono_clock.h"
#include "server/base/error_text.h"
#include "server/base/platform.h"

namespace {

StatementBudget processBudget;  // charged and ticked outside statements

}  // namespace

StatementBudget* activeBudget = &processBudget;

namespace {

constexpr int64_t DEFAULT_TIMEOUT_MS = 30000;  // milliseconds

const char* const TMP_DIR = "tmp";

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
  StatementBudget* budget = activeBudget;
  budget->tmpUsed = 0;
  budget->tmpLimit = parseBytes(getenv("NORV_TMP_LIMIT"));
  budget->tmpLimitFromEnv = budget->tmpLimit >= 0;
  int64_t timeout = parseSeconds(getenv("NORV_STATEMENT_TIMEOUT"));
  budget->deadlineMs = nowMs() + (timeout > 0 ? timeout : DEFAULT_TIMEOUT_MS);
  budget->timeExpired = false;
  budget->ticksLeft = BUDGET_TICK_INTERVAL;
}

int statementBudgetChargeTmp(int64_t bytes) {
  StatementBudget* budget = activeBudget;
  if (budget->tmpLimit < 0) {
    int64_t freeBytes = freeSpaceOf(TMP_DIR);
    budget->tmpLimit = freeBytes >= 0 ? freeBytes / 2 : INT64_MAX;
  }
  if (bytes > budget->tmpLimit - budget->tmpUsed) {
    if (budget->tmpLimitFromEnv) {
      return failWith("Statement exceeded its temporary space (NORV_TMP_LIMIT)");
    }
    return failWith("Statement exceeded half the free space of tmp/ (NORV_TMP_LIMIT)");
  }
  budget->tmpUsed += bytes;
  return 0;
}

int statementBudgetCheckTime() {
  StatementBudget* budget = activeBudget;
  if (!budget->timeExpired && nowMs() < budget->deadlineMs) return 0;
  // Once expired, every later tick fails too, so nested loops all unwind.
  budget->timeExpired = true;
  budget->ticksLeft = 1;
  return failWith("Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)");
}

int64_t statementBudgetTmpUsed() { return activeBudget->tmpUsed; }
