// server/base/debug.h -- the server's diagnostic printer and function tracer.
//
// Levels are switched on once at start-up from NORV_DEBUG (colon-separated names; the older
// TALBREN_DEBUG when NORV_DEBUG is unset) and never change afterwards. All output goes to
// standard output as "[norvd] <message>", flushed at once.
#ifndef NORV_SERVER_BASE_DEBUG_H
#define NORV_SERVER_BASE_DEBUG_H

enum DebugLevel : int {
  DEBUG_CACHE = 0x01,    // table-definition cache searches, hits, loads, removals
  DEBUG_QUERY = 0x02,    // text of each query received
  DEBUG_KEY = 0x04,      // primary-key lookups
  DEBUG_ERROR = 0x08,    // error texts as they are produced
  DEBUG_GENERAL = 0x10,  // connections, commands, port and host information
  DEBUG_TRACE = 0x20,    // function entry and exit lines
  DEBUG_MALLOC = 0x40,   // allocations and releases, double-release and leak checks
  DEBUG_MMAP = 0x80,     // leak report of mapped blocks at shutdown
  DEBUG_ACCESS = 0x100,  // reads and writes of data records and free-slot positions
};

enum TraceDirection : int { TRACE_ENTER = 1, TRACE_EXIT = 2 };

enum { DEBUG_LINE_MAX = 1024 };  // bytes of one formatted message, terminator included

// Process-wide level mask; 0 when debugging is off.
extern int debugMask;

// Takes NORV_DEBUG (or TALBREN_DEBUG when it is unset) from the settings, prints the banner naming
// the variable read and one line per recognised level, sets debugMask.
void loadDebugLevels();

// Prints "[norvd] <message>" when any bit of `mask` is on. Messages carry their own newline.
void debugPrint(int mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// 1 when any bit of `mask` is on, else 0.
int debugEnabled(int mask);

// Entry (depth up, "-->") or exit ("<--", depth down) line at the trace level, indented two
// spaces per level of depth above 1.
void traceCall(int direction, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Traces the entry of a function on construction and its exit on destruction, so that every
// return path prints the matching exit line. `name` must outlive the scope (a literal).
class TraceScope {
 public:
  explicit TraceScope(const char* name) : name_(name) {
    if (debugMask & DEBUG_TRACE) traceCall(TRACE_ENTER, "%s", name_);
  }
  ~TraceScope() {
    if (debugMask & DEBUG_TRACE) traceCall(TRACE_EXIT, "%s", name_);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  const char* name_;
};

#endif
