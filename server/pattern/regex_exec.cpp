// server/pattern/regex_exec.cpp -- rxExec: the backtracking node matcher and its guards.
//
// matchNode(node, pos) says whether the program, continued from node with the input at pos,
// reaches N_END. Every choice (an N_ALT with siblings, a group node, each count of a repetition)
// is a recursive call; everything else just follows the chain. A call's answer depends only on
// (node, pos): the text and program are fixed during one rxExec, and group positions are written
// only while a success unwinds. So a failed pair can be remembered and never tried again, which
// changes no result and no group position, and makes the work polynomial instead of exponential.
//
// The failure memo (per rxExec, released before it returns):
//   - set up only after RxTuning::memoAfter failed calls, so easy matches allocate nothing;
//   - one bit row of (text length + 1) bits per node, allocated the first time that node fails;
//   - per repetition node, the last failed run [lo, hi]: every count landing in it has failed
//     and hi ends the operand's run, so a later try starting inside it fails at once and one
//     starting just before it tries only the new counts. Without this, "%a%a%a" on a wide
//     text costs text length squared per "%" even with the bit rows;
//   - at most RxTuning::memoLimit bytes; needing more is an error ("match too complex").
// Recursion is bounded by RxTuning::maxDepth ("recursion too deep"), and the work by
// RxTuning::stepLimit ("match too long"): every matcher call and every candidate end a
// repetition tries is a step, whether or not the memo answers it, so the bound holds for any
// program and text. Every RX_TICK_INTERVAL steps the host's tick hook may stop the match
// ("match interrupted"). After any error the search stops and rxExec returns 0.
#include <stdint.h>
#include <string.h>

#include "server/pattern/regex.h"
#include "server/pattern/regex_format.h"
#include "server/pattern/regex_internal.h"

namespace {

constexpr uint16_t NO_INDEX = 0xFFFF;  // offset that starts no node

// Failed counts of one repetition node: tries at lo..hi all failed, and hi ends the run.
struct RepeatRecord {
  size_t lo;
  size_t hi;
  bool valid;
};

struct Memo {
  bool active;
  int failures;  // failed calls before activation
  int nodeCount;
  uint16_t* nodeIndex;    // program offset -> node number, NO_INDEX between nodes
  uint64_t** rows;        // per node: failed positions, or null
  RepeatRecord* repeats;  // per node
  void* block;            // nodeIndex, rows and repeats in one allocation
  size_t rowWords;        // 64-bit words per row
  size_t bytes;           // allocated so far
};

struct Matcher {
  const unsigned char* code;
  int codeSize;
  const unsigned char* text;
  size_t textLen;
  RxProgram* prog;
  size_t matchEnd;  // set when N_END is reached
  int depth;
  bool aborted;
  Memo memo;
  RxExecStats stats;
};

RxTuning tuning;
thread_local RxExecStats lastStats;  // the calling thread's last match

void abortWith(Matcher* m, const char* message) {
  if (m->aborted) return;
  m->aborted = true;
  rxReportError(message);
}

// Counts one step of work, and asks the host every RX_TICK_INTERVAL steps whether to go on.
// False (after reporting) once the budget is spent or the host says stop.
bool takeStep(Matcher* m) {
  long long steps = ++m->stats.steps;
  if (steps > tuning.stepLimit) {
    abortWith(m, "match too long");
    return false;
  }
  if (steps % RX_TICK_INTERVAL == 0 && rxHostTick() != 0) {
    abortWith(m, "match interrupted");
    return false;
  }
  return true;
}

// ---- failure memo ---------------------------------------------------------------------------

// Numbers the nodes by walking the program's bytes, which hold the nodes back to back.
bool activateMemo(Matcher* m) {
  Memo* memo = &m->memo;
  int count = 0;
  for (int at = RX_FIRST_NODE; at < m->codeSize; count++) {
    int code = m->code[at];
    at += RX_NODE_HEADER;
    if (rxHasStringOperand(code)) {
      const void* end = at < m->codeSize ? memchr(m->code + at, 0, m->codeSize - at) : nullptr;
      if (end == nullptr) {
        abortWith(m, "corrupted program");
        return false;
      }
      at = static_cast<int>(static_cast<const unsigned char*>(end) - m->code) + 1;
    }
  }
  size_t rowsBytes = sizeof(uint64_t*) * count;
  size_t repeatsBytes = sizeof(RepeatRecord) * count;
  size_t indexBytes = sizeof(uint16_t) * m->codeSize;
  size_t total = rowsBytes + repeatsBytes + indexBytes;
  if (total > tuning.memoLimit) {
    abortWith(m, "match too complex");
    return false;
  }
  unsigned char* block = static_cast<unsigned char*>(RX_ALLOC(total));
  if (block == nullptr) {
    abortWith(m, "out of space");
    return false;
  }
  memset(block, 0, total);
  memo->block = block;
  memo->rows = reinterpret_cast<uint64_t**>(block);
  memo->repeats = reinterpret_cast<RepeatRecord*>(block + rowsBytes);
  memo->nodeIndex = reinterpret_cast<uint16_t*>(block + rowsBytes + repeatsBytes);
  for (int i = 0; i < m->codeSize; i++) memo->nodeIndex[i] = NO_INDEX;
  int number = 0;
  for (int at = RX_FIRST_NODE; at < m->codeSize; number++) {
    memo->nodeIndex[at] = static_cast<uint16_t>(number);
    int code = m->code[at];
    at += RX_NODE_HEADER;
    if (rxHasStringOperand(code))
      at += static_cast<int>(strlen(reinterpret_cast<const char*>(m->code + at))) + 1;
  }
  memo->nodeCount = count;
  memo->rowWords = m->textLen / 64 + 1;
  memo->bytes = total;
  memo->active = true;
  return true;
}

void releaseMemo(Matcher* m) {
  Memo* memo = &m->memo;
  if (memo->block == nullptr) return;
  for (int i = 0; i < memo->nodeCount; i++) RX_RELEASE(memo->rows[i]);
  RX_RELEASE(memo->block);
  memo->block = nullptr;
  memo->active = false;
}

int memoNumber(const Matcher* m, int node) {
  if (!m->memo.active || node < RX_FIRST_NODE || node >= m->codeSize) return -1;
  uint16_t number = m->memo.nodeIndex[node];
  return number == NO_INDEX ? -1 : number;
}

bool knownFailure(const Matcher* m, int node, size_t pos) {
  int number = memoNumber(m, node);
  if (number < 0) return false;
  const uint64_t* row = m->memo.rows[number];
  return row != nullptr && (row[pos / 64] >> (pos % 64) & 1u) != 0;
}

void recordFailure(Matcher* m, int node, size_t pos) {
  Memo* memo = &m->memo;
  if (!memo->active) {
    if (!tuning.memoEnabled || ++memo->failures < tuning.memoAfter) return;
    if (!activateMemo(m)) return;
  }
  int number = memoNumber(m, node);
  if (number < 0) return;
  uint64_t*& row = memo->rows[number];
  if (row == nullptr) {
    size_t rowBytes = memo->rowWords * sizeof(uint64_t);
    if (rowBytes > tuning.memoLimit - memo->bytes) {
      abortWith(m, "match too complex");
      return;
    }
    row = static_cast<uint64_t*>(RX_ALLOC(rowBytes));
    if (row == nullptr) {
      abortWith(m, "out of space");
      return;
    }
    memset(row, 0, rowBytes);
    memo->bytes += rowBytes;
  }
  row[pos / 64] |= uint64_t{1} << (pos % 64);
}

RepeatRecord* repeatRecord(Matcher* m, int node) {
  int number = memoNumber(m, node);
  return number < 0 ? nullptr : &m->memo.repeats[number];
}

// ---- single-character nodes -----------------------------------------------------------------

bool inSet(const unsigned char* set, unsigned char c) {
  for (; *set != 0; set++) {
    if (*set == c) return true;
  }
  return false;
}

// Whether the single-character node at `at` matches the byte at pos (never the end of text).
bool singleMatches(const Matcher* m, int at, size_t pos) {
  if (pos >= m->textLen) return false;
  unsigned char c = m->text[pos];
  const unsigned char* operand = m->code + at + RX_NODE_HEADER;
  switch (m->code[at]) {
    case N_ANY_CHAR:
      return true;
    case N_LITERAL:
      return *operand == c;
    case N_IN_SET:
      return inSet(operand, c);
    case N_NOT_IN_SET:
      return !inSet(operand, c);
    default:
      return false;
  }
}

// First position at or after pos where the node's run stops.
size_t runEnd(const Matcher* m, int at, size_t pos) {
  if (m->code[at] == N_ANY_CHAR) return pos < m->textLen ? m->textLen : pos;
  while (singleMatches(m, at, pos)) pos++;
  return pos;
}

// ---- the matcher ----------------------------------------------------------------------------

// Next node of `at`: its offset, 0 for none, -1 when the link leaves the program.
int nextOf(const Matcher* m, int at) {
  int offset = rxNextOffset(m->code, at);
  if (offset == 0) return 0;
  int next = m->code[at] == N_LOOP_BACK ? at - offset : at + offset;
  return next >= RX_FIRST_NODE && next + RX_NODE_HEADER <= m->codeSize ? next : -1;
}

int matchNode(Matcher* m, int node, size_t pos);

// N_STAR / N_PLUS at `at`: the longest run first, then fewer, each followed by `next`.
int matchRepeat(Matcher* m, int at, int next, size_t pos) {
  int operand = at + RX_NODE_HEADER;
  int kind = m->code[operand];
  if (kind != N_ANY_CHAR && kind != N_LITERAL && kind != N_IN_SET && kind != N_NOT_IN_SET) {
    abortWith(m, "internal foulup");
    return 0;
  }
  if (next <= 0) {
    abortWith(m, "corrupted pointers");
    return 0;
  }
  int lookahead = -1;
  if (m->code[next] == N_LITERAL && next + RX_NODE_HEADER < m->codeSize) {
    lookahead = m->code[next + RX_NODE_HEADER];
  }

  // Candidate end positions are low..high, tried from high down.
  size_t low = pos;
  if (m->code[at] == N_PLUS) {
    if (!singleMatches(m, operand, pos)) return 0;
    low = pos + 1;
  }
  size_t runStop;
  size_t high;
  const RepeatRecord* known = repeatRecord(m, at);
  if (known != nullptr && known->valid && known->lo <= low && low <= known->hi) {
    return 0;
  }
  if (known != nullptr && known->valid && low < known->lo) {
    size_t q = low;
    while (q < known->lo && singleMatches(m, operand, q)) q++;
    if (q == known->lo) {
      runStop = known->hi;
      high = known->lo - 1;
    } else {
      runStop = q;
      high = q;
    }
  } else {
    runStop = runEnd(m, operand, low);
    high = runStop;
  }

  for (size_t x = high + 1; x-- > low;) {
    if (!takeStep(m)) return 0;
    if (lookahead >= 0 && m->text[x] != lookahead) continue;
    if (matchNode(m, next, x)) return 1;
    if (m->aborted) return 0;
  }
  RepeatRecord* record = repeatRecord(m, at);
  if (record != nullptr) {
    record->lo = low;
    record->hi = runStop;
    record->valid = true;
  }
  return 0;
}

// Follows the chain from `at` with the input at pos; see the file comment.
int followChain(Matcher* m, int at, size_t pos) {
  while (at > 0) {
    int code = m->code[at];
    int next = nextOf(m, at);
    if (next < 0) {
      abortWith(m, "corrupted pointers");
      return 0;
    }
    const unsigned char* operand = m->code + at + RX_NODE_HEADER;
    switch (code) {
      case N_END:
        m->matchEnd = pos;
        return 1;
      case N_LINE_START:
        if (pos != 0) return 0;
        break;
      case N_LINE_END:
        if (pos != m->textLen) return 0;
        break;
      case N_ANY_CHAR:
      case N_IN_SET:
      case N_NOT_IN_SET:
        if (!singleMatches(m, at, pos)) return 0;
        pos++;
        break;
      case N_LITERAL: {
        if (m->text[pos] != *operand) return 0;
        size_t len = strlen(reinterpret_cast<const char*>(operand));
        if (len > m->textLen - pos) return 0;
        if (len > 1 && memcmp(operand, m->text + pos, len) != 0) return 0;
        pos += len;
        break;
      }
      case N_EMPTY:
      case N_LOOP_BACK:
        break;
      case N_ALT:
        if (next <= 0 || m->code[next] != N_ALT) {
          next = at + RX_NODE_HEADER;  // no sibling: just go on with the operand
          break;
        }
        for (int alt = at; alt > 0 && m->code[alt] == N_ALT; alt = nextOf(m, alt)) {
          if (matchNode(m, alt + RX_NODE_HEADER, pos)) return 1;
          if (m->aborted) return 0;
        }
        return 0;
      case N_STAR:
      case N_PLUS:
        return matchRepeat(m, at, next, pos);
      default: {
        int opened = rxGroupOpened(code);
        int closed = rxGroupClosed(code);
        if (opened == 0 && closed == 0) {
          abortWith(m, "memory corruption");
          return 0;
        }
        if (!matchNode(m, next, pos)) return 0;
        const char*& slot = opened != 0 ? m->prog->groupStart[opened] : m->prog->groupEnd[closed];
        if (slot == nullptr) slot = reinterpret_cast<const char*>(m->text + pos);
        return 1;
      }
    }
    at = next;
  }
  abortWith(m, "corrupted pointers");
  return 0;
}

// One choice point: the memo, the depth bound, then the chain.
int matchNode(Matcher* m, int node, size_t pos) {
  m->stats.calls++;
  if (m->aborted || !takeStep(m)) return 0;
  if (knownFailure(m, node, pos)) {
    m->stats.memoHits++;
    return 0;
  }
  if (m->depth >= tuning.maxDepth) {
    abortWith(m, "recursion too deep");
    return 0;
  }
  m->depth++;
  if (m->depth > m->stats.peakDepth) m->stats.peakDepth = m->depth;
  int ok = followChain(m, node, pos);
  m->depth--;
  if (!ok && !m->aborted) recordFailure(m, node, pos);
  return ok;
}

int tryAt(Matcher* m, size_t pos) {
  RxProgram* prog = m->prog;
  for (int i = 0; i < RX_GROUP_SLOTS; i++) {
    prog->groupStart[i] = nullptr;
    prog->groupEnd[i] = nullptr;
  }
  if (!matchNode(m, RX_FIRST_NODE, pos)) return 0;
  prog->groupStart[0] = reinterpret_cast<const char*>(m->text + pos);
  prog->groupEnd[0] = reinterpret_cast<const char*>(m->text + m->matchEnd);
  return 1;
}

bool containsMust(const RxProgram* prog, const char* text) {
  if (prog->mustLength <= 0) return true;
  for (const char* s = strchr(text, prog->mustText[0]); s != nullptr;
       s = strchr(s + 1, prog->mustText[0])) {
    if (strncmp(s, prog->mustText, prog->mustLength) == 0) return true;
  }
  return false;
}

}  // namespace

RxTuning& rxTuning() { return tuning; }

const RxExecStats& rxLastExecStats() { return lastStats; }

int rxExec(RxProgram* prog, const char* text) {
  lastStats = RxExecStats{};
  if (prog == nullptr || text == nullptr) {
    rxReportError("NULL parameter");
    return 0;
  }
  if (prog->program == nullptr || prog->programSize <= RX_FIRST_NODE ||
      prog->program[0] != RX_MAGIC) {
    rxReportError("corrupted program");
    return 0;
  }
  for (int i = 0; i < RX_GROUP_SLOTS; i++) {
    prog->groupStart[i] = nullptr;
    prog->groupEnd[i] = nullptr;
  }
  if (prog->mustText != nullptr && !containsMust(prog, text)) return 0;

  Matcher m{};
  m.code = prog->program;
  m.codeSize = prog->programSize;
  m.text = reinterpret_cast<const unsigned char*>(text);
  m.textLen = strlen(text);
  m.prog = prog;

  int found = 0;
  if (prog->anchored) {
    found = tryAt(&m, 0);
  } else if (prog->firstChar != 0) {
    unsigned char first = static_cast<unsigned char>(prog->firstChar);
    for (size_t pos = 0; pos < m.textLen && !found && !m.aborted; pos++) {
      if (m.text[pos] == first) found = tryAt(&m, pos);
    }
  } else {
    for (size_t pos = 0; pos <= m.textLen && !found && !m.aborted; pos++) found = tryAt(&m, pos);
  }
  if (m.aborted) found = 0;
  m.stats.memoBytes = m.memo.bytes;
  releaseMemo(&m);
  lastStats = m.stats;
  return found;
}
