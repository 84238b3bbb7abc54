// server/base/statement_budget.cpp -- the per-statement bounds on temporary bytes and time.
#include "server/base/statement_budget.h"

#include "common/mono_clock.h"
#include "server/base/error_text.h"
#include "server/base/platform.h"
#include "server/base/settings.h"

namespace {

// Charged and ticked outside statements, which only the loop thread runs. A plain global, so
// that activeBudget's first value is a constant: a thread-local pointer with a constant first
// value is reached from other files without a call.
StatementBudget processBudget;

}  // namespace

thread_local StatementBudget* activeBudget = &processBudget;
thread_local const StatementStop* statementStop = nullptr;

namespace {

const char* const TMP_DIR = "tmp";

}  // namespace

void statementBudgetStart() {
  StatementBudget* budget = activeBudget;
  budget->tmpUsed = 0;
  budget->tmpLimit = settingTmpLimit();
  budget->tmpLimitFromEnv = budget->tmpLimit >= 0;
  budget->deadlineMs = nowMs() + settingStatementTimeoutMs();
  budget->timeExpired = false;
  budget->ticksLeft = BUDGET_TICK_INTERVAL;
  budget->stop = statementStop;
  budget->number = statementStop != nullptr ? statementStop->running.load() : 0;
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
  const StatementStop* stop = budget->stop;
  if (stop != nullptr && (stop->all.load(std::memory_order_relaxed) ||
                          stop->wanted.load(std::memory_order_relaxed) == budget->number)) {
    budget->ticksLeft = 1;
    return failWith("Statement cancelled");
  }
  if (!budget->timeExpired && nowMs() < budget->deadlineMs) return 0;
  // Once expired, every later tick fails too, so nested loops all unwind.
  budget->timeExpired = true;
  budget->ticksLeft = 1;
  return failWith("Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)");
}

int64_t statementBudgetMsLeft() {
  const StatementBudget* budget = activeBudget;
  if (budget->timeExpired) return 0;
  if (budget->deadlineMs == INT64_MAX) return INT64_MAX;
  int64_t left = budget->deadlineMs - nowMs();
  return left > 0 ? left : 0;
}

int64_t statementBudgetTmpUsed() { return activeBudget->tmpUsed; }
