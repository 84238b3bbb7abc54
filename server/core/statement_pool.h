// server/core/statement_pool.h -- the worker threads that run the clients' statements while the
// loop goes on serving everyone else.
//
// The loop hands a worker one command of one connection at a time (Query, Field List, Create DB,
// Drop DB: the commands that read or change tables), with a copy of its packet and of what the
// command needs of the connection (database, access level, name argument). The worker runs it
// under the statement's locks (server/storage/table_locks.h) with its own packet buffer, error
// text, budget and cache slots, and its reply lines go into the connection's ReplyChannel, which
// the loop moves into the connection's queue. A connection has at most one command in the pool,
// and the loop takes none of its packets meanwhile, so its commands keep their order.
//
// With NORV_WORKERS=1, or while debug output is on (its lines then come in today's order, one
// statement at a time), there is no pool and the loop runs every command itself.
#ifndef NORV_SERVER_CORE_STATEMENT_POOL_H
#define NORV_SERVER_CORE_STATEMENT_POOL_H

#include <stdlib.h>

#include <memory>
#include <string>

struct ReplyChannel;

// One command for a worker.
struct PoolJob {
  int sock = -1;
  int code = 0;
  std::string packet;  // the payload as received
  std::string db;      // the connection's database; empty when none is selected
  bool hasDb = false;
  int access = 0;
  char* name = nullptr;  // the name argument its gate took (heap; the job frees it)
  std::shared_ptr<ReplyChannel> channel;
  unsigned rulesSeen = 0;  // the Reload count when the loop handed the connection over

  PoolJob() = default;
  ~PoolJob() { free(name); }
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;
};

// Starts `workers` threads when that is more than 1 and debug output is off. True when a pool
// runs.
bool startStatementPool(long workers);
bool statementPoolRunning();
// Queues the job for the next free worker.
void submitPoolJob(std::unique_ptr<PoolJob> job);
// Asks every command in the pool to stop at its next budget check, waits for them to end, then
// ends the workers (each clears its cache slots first). Waits at most until `deadlineMs` before
// asking them to stop; meanwhile calls `drain` now and then, which moves the replies the
// workers make into their queues (a worker whose reply piles up waits for that).
void stopStatementPool(long long deadlineMs, void (*drain)());

// True while jobs wait for a free worker.
bool poolJobsWaiting();

// The functions a worker runs for a job (commands.cpp supplies them): its command; then, as long
// as it returns true, the connection's next command taken by the worker itself (a plain socket
// whose reply has left whole and whose next packet -- a Query or a Field List -- comes at once,
// while no other job waits).
void runPooledCommand(PoolJob& job);
bool serveNextOnWorker(PoolJob& job);

#endif
