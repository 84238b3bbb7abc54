// tools/norvsql/cancel_watch.h -- Ctrl-C while a statement runs: the statement is cancelled.
//
// The SIGINT handler cannot wait for the server, so it only wakes a thread (through a pipe) that
// sends the cancel request with norvCancel while the main thread keeps waiting for the
// statement's reply, which then is the server's "Statement cancelled" error.
#ifndef NORV_TOOLS_NORVSQL_CANCEL_WATCH_H
#define NORV_TOOLS_NORVSQL_CANCEL_WATCH_H

// While one is alive, Ctrl-C cancels the statement running on `sock`. The first one on a
// connection fetches its cancel key (with a server without the feature, Ctrl-C says so and the
// statement runs on). Only the main thread makes them, one at a time, with no replies unread.
class CancelScope {
 public:
  explicit CancelScope(int sock);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
};

// Called by the SIGINT handler: wakes the thread when a statement is being watched. True when
// one was (the interrupt belongs to it). Async-signal-safe.
bool forwardInterrupt();

#endif
