// server/core/statement_pool.cpp -- the workers, their queue, and stopping them.
#include "server/core/statement_pool.h"

#include <algorithm>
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

// One worker thread. The loop hands a job to the worker that became idle last, so that one
// client's statements keep to one thread (its cache slots and memory warm) while others wait.
struct Worker {
  std::thread thread;
  std::condition_variable wake;
  std::unique_ptr<PoolJob> assigned;  // under poolMutex
  std::atomic<bool> hasJob{false};    // `assigned` is set: a spinning worker looks at this
};

std::mutex poolMutex;
std::condition_variable jobEnded;                            // a worker finished a job
std::deque<std::unique_ptr<PoolJob>> waiting;                // for a free worker
std::vector<Worker*> idleWorkers;                            // the most recently idle last
std::vector<std::shared_ptr<ReplyChannel>> runningChannels;  // of the jobs being run
std::vector<std::unique_ptr<Worker>> workers;
bool stopping = false;
std::atomic<bool> stopAsked{false};  // stopping, read by workers between a connection's commands
int inFlight = 0;
std::atomic<int> queuedJobs{0};  // waiting.size(), read without the mutex

// A client that sends its next statement as soon as it has the reply finds its worker still
// awake: an idle worker looks for a job this long before it sleeps.
const auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(50);

// The worker's next job: one that waits, else one handed to it once it is idle. Null when the
// pool stops.
std::unique_ptr<PoolJob> nextJob(Worker& self) {
  std::unique_lock<std::mutex> hold(poolMutex);
  if (!waiting.empty()) {
    std::unique_ptr<PoolJob> job = std::move(waiting.front());
    waiting.pop_front();
    --queuedJobs;
    return job;
  }
  if (stopping) return nullptr;
  idleWorkers.push_back(&self);
  hold.unlock();
  auto until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  while (!self.hasJob.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
  }
  hold.lock();
  self.wake.wait(hold, [&self] { return self.assigned != nullptr || stopping; });
  self.hasJob = false;
  return std::move(self.assigned);
}

void finishJob(PoolJob& job) {
  {
    std::lock_guard<std::mutex> hold(poolMutex);
    runningChannels.erase(std::find(runningChannels.begin(), runningChannels.end(), job.channel));
    --inFlight;
  }
  {
    std::lock_guard<std::mutex> hold(job.channel->lock);
    sendReplyEnd(job.sock, *job.channel);
    job.channel->finished = true;
  }
  jobEnded.notify_all();
  wakeLoop();
}

void workerMain(Worker* self) {
  // The thread's cache slots are made now, not by its first statement, which might find no
  // memory for them.
  syncTableCache();
  while (std::unique_ptr<PoolJob> job = nextJob(*self)) {
    {
      std::lock_guard<std::mutex> hold(poolMutex);
      runningChannels.push_back(job->channel);
    }
    runPooledCommand(*job);
    while (!stopAsked.load() && serveNextOnWorker(*job)) {
    }
    finishJob(*job);
  }
  // The slots' files and definitions go with the thread; the leak report stays exact.
  clearThreadTableCache();
}

}  // namespace

bool startStatementPool(long count) {
  if (count <= 1 || debugMask != 0) return false;
  std::lock_guard<std::mutex> hold(poolMutex);
  for (long i = 0; i < count; ++i) {
    workers.push_back(std::make_unique<Worker>());
    workers.back()->thread = std::thread(workerMain, workers.back().get());
  }
  return true;
}

bool statementPoolRunning() { return !workers.empty(); }

void submitPoolJob(std::unique_ptr<PoolJob> job) {
  Worker* handed = nullptr;
  {
    std::lock_guard<std::mutex> hold(poolMutex);
    if (idleWorkers.empty()) {
      waiting.push_back(std::move(job));
      ++queuedJobs;
    } else {
      handed = idleWorkers.back();
      idleWorkers.pop_back();
      handed->assigned = std::move(job);
      handed->hasJob.store(true, std::memory_order_release);
    }
    ++inFlight;
  }
  if (handed != nullptr) handed->wake.notify_one();
}

bool poolJobsWaiting() { return queuedJobs.load(std::memory_order_relaxed) > 0; }

void stopStatementPool(long long deadlineMs, void (*drain)()) {
  if (workers.empty()) return;
  stopAsked = true;
  const auto drainEvery = std::chrono::milliseconds(5);
  std::unique_lock<std::mutex> hold(poolMutex);
  for (;;) {
    long long now = nowMs();
    if (inFlight == 0 || now >= deadlineMs) break;
    jobEnded.wait_for(hold, drainEvery);
    hold.unlock();
    drain();
    hold.lock();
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
  // The stopped statements end at their next budget check; their replies keep being taken.
  while (inFlight > 0) {
    jobEnded.wait_for(hold, drainEvery);
    hold.unlock();
    drain();
    hold.lock();
  }
  hold.unlock();
  for (const auto& worker : workers) worker->wake.notify_all();
  for (const auto& worker : workers) worker->thread.join();
  workers.clear();
}
