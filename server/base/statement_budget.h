// server/base/statement_budget.h -- what one statement may spend: temporary bytes and time.
//
// Every statement has its own budget (a StatementBudget in its Statement); the query entry makes
// it the active budget for the statement's run (StatementBudgetScope) and starts it
// (statementBudgetStart) before the handler. Outside a statement the process's own budget is
// active. Code that writes temporary files (temporary tables, sort runs, spills) charges the
// bytes first; every loop over rows, pairs or steps calls statementBudgetTick once per row or
// step. Past either bound the call fails with errorText naming the variable that sets it:
//   NORV_TMP_LIMIT          temporary bytes per statement (a plain number, or with a K, M or G
//                           suffix); default: half the free space of tmp/ when the statement
//                           first writes there.
//   NORV_STATEMENT_TIMEOUT  seconds one statement may run (fractions allowed); default 30.
// A value that is not a positive number is ignored (the default holds). The caller unwinds as
// on any other failure and removes its temporary files; the server goes on with the next client.
#ifndef NORV_SERVER_BASE_STATEMENT_BUDGET_H
#define NORV_SERVER_BASE_STATEMENT_BUDGET_H

#include <stdint.h>

#include <atomic>

enum { BUDGET_TICK_INTERVAL = 1024 };  // ticks between two looks at the clock

struct StatementBudget {
  int ticksLeft = BUDGET_TICK_INTERVAL;
  int64_t tmpUsed = 0;
  int64_t tmpLimit = -1;  // bytes; -1 until known (the default is looked up on the first charge)
  bool tmpLimitFromEnv = false;
  int64_t deadlineMs = INT64_MAX;  // no bound before the budget starts
  bool timeExpired = false;
  const struct StatementStop* stop = nullptr;  // what may stop it from outside, if anything
  long long number = 0;                        // its number, as `stop` counts statements
};

// What can stop a running statement from outside: `all` stops every statement of its
// connection (a shutdown); `wanted` stops the statement whose number it names (a client's
// cancel), `running` being the number of the one that runs now.
struct StatementStop {
  std::atomic<bool> all{false};
  std::atomic<long long> wanted{0};
  std::atomic<long long> running{0};
};

// The stop a statement started on this thread answers to (the statement pool sets it for the
// commands a worker runs); null for none.
extern thread_local const StatementStop* statementStop;

// The budget charged and ticked now, one per thread (a thread runs one statement at a time).
extern thread_local StatementBudget* activeBudget;

// Makes `budget` the active one until the scope ends (then the one before comes back).
class StatementBudgetScope {
 public:
  explicit StatementBudgetScope(StatementBudget* budget) : saved_(activeBudget) {
    activeBudget = budget;
  }
  ~StatementBudgetScope() { activeBudget = saved_; }
  StatementBudgetScope(const StatementBudgetScope&) = delete;
  StatementBudgetScope& operator=(const StatementBudgetScope&) = delete;

 private:
  StatementBudget* saved_;
};

// Resets the active budget's byte count and clock and takes the two bounds from the settings.
void statementBudgetStart();

// Counts `bytes` more temporary bytes written (removing a file gives nothing back). 0, or -1 with
// errorText set when the statement would pass its limit (the bytes are not counted then).
int statementBudgetChargeTmp(int64_t bytes);

// The clock check behind statementBudgetTick: 0, or -1 with errorText set once the statement
// has run past its time or has been asked to stop ("Statement cancelled").
int statementBudgetCheckTime();

// One row or step of a loop; looks at the clock every BUDGET_TICK_INTERVAL calls. 0 or -1.
inline int statementBudgetTick() {
  StatementBudget* budget = activeBudget;
  if (--budget->ticksLeft > 0) return 0;
  budget->ticksLeft = BUDGET_TICK_INTERVAL;
  return statementBudgetCheckTime();
}

// Milliseconds the running statement has left (0 once past its time; very large before the
// first statement), for work that can be set aside when it would not finish in time.
int64_t statementBudgetMsLeft();

// Temporary bytes charged by the running statement (for tests and the debug output).
int64_t statementBudgetTmpUsed();

#endif
