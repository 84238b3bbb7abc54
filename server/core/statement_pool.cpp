// server/core/statement_pool.cpp -- the workers, their queue, and stopping them.
#include "server/core/statement_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mono_clock.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/core/connections.h"
#include "server/storage/table_cache.h"

namespace {

std::mutex poolMutex;
std::condition_variable jobReady;  // a job was queued, or the pool is stopping
std::condition_variable jobEnded;  // a worker finished a job
std::deque<std::unique_ptr<PoolJob>> waiting;
std::vector<std::shared_ptr<ReplyChannel>> runningChannels;  // of the jobs being run
std::vector<std::thread> workers;
bool stopping = false;
std::atomic<bool> stopAsked{false};  // stopping, read by workers between a connection's commands
int inFlight = 0;
std::atomic<int> queuedJobs{0};  // waiting.size(), read without the mutex by spinning workers

// A client that sends its next statement as soon as it has the reply finds its worker still
// awake: a worker looks for a job this long before it sleeps.
const auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(50);

void spinForJob() {
  auto until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  while (queuedJobs.load(std::memory_order_relaxed) == 0 &&
         std::chrono::steady_clock::now() < until) {
  }
}

void workerMain() {
  // The thread's cache slots are made now, not by its first statement, which might find no
  // memory for them.
  syncTableCache();
  for (;;) {
    std::unique_ptr<PoolJob> job;
    spinForJob();
    {
      std::unique_lock<std::mutex> hold(poolMutex);
      jobReady.wait(hold, [] { return stopping || !waiting.empty(); });
      if (waiting.empty()) break;
      job = std::move(waiting.front());
      waiting.pop_front();
      --queuedJobs;
      runningChannels.push_back(job->channel);
    }
    runPooledCommand(*job);
    while (!stopAsked.load() && serveNextOnWorker(*job)) {
    }
    {
      std::lock_guard<std::mutex> hold(poolMutex);
      for (size_t i = 0; i < runningChannels.size(); ++i) {
        if (runningChannels[i] == job->channel) {
          runningChannels.erase(runningChannels.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      --inFlight;
    }
    {
      std::lock_guard<std::mutex> hold(job->channel->lock);
      sendReplyEnd(job->sock, *job->channel);
      job->channel->finished = true;
    }
    jobEnded.notify_all();
    wakeLoop();
  }
  // The slots' files and definitions go with the thread; the leak report stays exact.
  clearThreadTableCache();
}

}  // namespace

bool startStatementPool(long count) {
  if (count <= 1 || debugMask != 0) return false;
  std::lock_guard<std::mutex> hold(poolMutex);
  for (long i = 0; i < count; ++i) workers.emplace_back(workerMain);
  return true;
}

bool statementPoolRunning() { return !workers.empty(); }

void submitPoolJob(std::unique_ptr<PoolJob> job) {
  {
    std::lock_guard<std::mutex> hold(poolMutex);
    waiting.push_back(std::move(job));
    ++inFlight;
    ++queuedJobs;
  }
  jobReady.notify_one();
}

bool poolJobsWaiting() { return queuedJobs.load(std::memory_order_relaxed) > 0; }

int poolJobsInFlight() {
  std::lock_guard<std::mutex> hold(poolMutex);
  return inFlight;
}

void stopStatementPool(long long deadlineMs) {
  if (workers.empty()) return;
  stopAsked = true;
  std::unique_lock<std::mutex> hold(poolMutex);
  for (;;) {
    long long now = nowMs();
    if (inFlight == 0 || now >= deadlineMs) break;
    jobEnded.wait_for(hold, std::chrono::milliseconds(deadlineMs - now));
  }
  // Past the bound: what still runs stops at its next budget check; what waits is not started.
  for (const auto& channel : runningChannels) channel->stop.all = true;
  for (const auto& job : waiting) {
    job->channel->stop.all = true;
    std::lock_guard<std::mutex> holdChannel(job->channel->lock);
    job->channel->finished = true;
    --inFlight;
  }
  waiting.clear();
  queuedJobs = 0;
  stopping = true;
  hold.unlock();
  jobReady.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
}
