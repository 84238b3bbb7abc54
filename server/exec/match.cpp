// server/exec/match.cpp -- WHERE evaluation against one row, ORDER BY comparison of two rows,
// the typed comparisons beneath them and LIKE through the pattern engine.
#include "server/exec/match.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/row_slots.h"
#include "server/pattern/regex.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/storage.h"

namespace {

enum { LIKE_SUBJECT_SIZE = 2048 };  // bytes of the local subject copy

// Set by the pattern engine's error hook; cleared before each LIKE evaluation. One per thread:
// the hook has no argument to say whose evaluation failed.
thread_local unsigned char patternFailed = 0;

bool patternHooksInstalled = false;

// The pattern engine's error routine: the engine's reason goes to the error level; the LIKE
// evaluation turns the flag into its failure.
void patternError(const char* message) {
  patternFailed = 1;
  debugPrint(DEBUG_ERROR, "Pattern engine: %s\n", message ? message : "");
}

// Set by the engine's progress check when the statement ran past its time during a match.
thread_local bool matchTimedOut = false;

// The engine's progress check: a match stops once the statement is past its time limit, and
// the statement then fails with the budget's own line rather than the LIKE failure.
int patternTick() {
  if (statementBudgetCheckTime() == 0) return 0;
  matchTimedOut = true;
  return 1;
}

void* patternAlloc(size_t size, const char* file, int line) {
  return trackedMallocRaw(size, file, line);
}
void patternRelease(void* block, const char* file, int line) { trackedFree(block, file, line); }

int failLike() {
  return failText("Evaluation of LIKE clause failed").echo("Evaluation of LIKE clause failed\n");
}

template <typename T>
int compareValues(T left, T right, int op) {
  switch (op) {
    case OP_EQ:
      return left == right;
    case OP_LT:
      return left < right;
    case OP_GT:
      return left > right;
    case OP_NE:
      return !(left == right);
    case OP_LE:
      return left <= right;
    case OP_GE:
      return left >= right;
    default:
      return 0;
  }
}

// The value of the field a TYPE_IDENT condition value names, made from this row (the caller
// releases it), or null with errorText set.
Value* referencedValue(CacheEntry* entry, const unsigned char* row, Ident* ref) {
  if (ref->table[0] == 0) {
    if (entry->isTmp) {
      failText("Unqualified field in comparison").echo("Unqualified field in comparison\n");
      return nullptr;
    }
    snprintf(ref->table, sizeof ref->table, "%s", entry->table);
  }
  int offset = 0;
  for (FieldDesc* def = entry->def; def; def = def->next) {
    if (strcmp(def->table, ref->table) == 0 && strcmp(def->name, ref->field) == 0) {
      Value* value = slotValue(row + offset, def->type, def->length);
      if (!value) failWith("Out of memory in comparison");
      return value;
    }
    offset += def->length + 1;
  }
  failText("Unknown field \"%s.%s\"", ref->table, ref->field)
      .echo("Unknown field '%s.%s'\n", ref->table, ref->field);
  return nullptr;
}

// Evaluates one bound condition on its slot: 1 or 0, -1 with errorText set.
int evaluateCond(CacheEntry* entry, const unsigned char* row, CondDesc* cond, int offset) {
  static Value nullLiteral = {{0}, TYPE_NULL, 1};
  Value* value = cond->value ? cond->value : &nullLiteral;
  Value* owned = nullptr;
  if (value->type == TYPE_IDENT && !value->isNull) {
    if (!value->asIdent) return failWith("Unqualified field in comparison");
    owned = referencedValue(entry, row, value->asIdent);
    if (!owned) return -1;
    value = owned;
  }
  if (!value->isNull && cond->type == TYPE_REAL && value->type == TYPE_INT) {
    double real = value->asInt;
    value->asReal = real;
    value->type = TYPE_REAL;
  }
  int valueType = value->isNull ? cond->type : value->type;
  int result = 0;
  const unsigned char* slot = row + offset;
  if (valueType != cond->type) {
    failText("Bad type for comparison of '%s'", cond->field)
        .echo("Bad type for comparison of '%s'", cond->field);
    result = -1;
  } else if (value->isNull) {
    // x = NULL holds when x is empty; LIKE and NOT LIKE with NULL read as = and <>.
    int op = cond->op == OP_LIKE ? OP_EQ : cond->op == OP_NOT_LIKE ? OP_NE : cond->op;
    result = compareByte(slot[0], 0, op);
  } else {
    bool like = cond->op == OP_LIKE || cond->op == OP_NOT_LIKE;
    switch (cond->type) {
      case TYPE_INT:
        if (like) {
          result = failWith("Can't perform LIKE on int value");
        } else {
          result = compareInt(slotInt(slot + 1, cond->length), value->asInt, cond->op);
        }
        break;
      case TYPE_REAL:
        if (like) {
          result = failWith("Can't perform LIKE on real value");
        } else {
          result = compareReal(slotReal(slot + 1, cond->length), value->asReal, cond->op);
        }
        break;
      case TYPE_CHAR:
        result = compareChar(slot + 1, value->asText, cond->op, cond->length);
        break;
      default:
        result = 0;
    }
  }
  if (owned != nullptr) freeValue(owned);  // only a field reference made a private copy
  return result;
}

}  // namespace

int compareInt(int left, int right, int op) { return compareValues(left, right, op); }

int compareReal(double left, double right, int op) { return compareValues(left, right, op); }

int compareByte(unsigned char left, unsigned char right, int op) {
  return compareValues(left, right, op);
}

int compareChar(const unsigned char* slot, const char* text, int op, int length) {
  if (!text) text = "";
  if (op == OP_LIKE) return likeMatch(slot, text, length);
  if (op == OP_NOT_LIKE) return likeMatch(slot, text, length) == 0 ? 1 : 0;
  int d = 0;
  const unsigned char* other = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < length; i++) {
    if (slot[i] != other[i]) {
      d = slot[i] < other[i] ? -1 : 1;
      break;
    }
    if (slot[i] == 0) break;
  }
  return compareInt(d, 0, op);
}

namespace {

// How one LIKE pattern is answered.
enum LikeKind : int {
  LIKE_ENGINE = 0,  // through the pattern engine
  LIKE_EXACT,       // the text equals the literal
  LIKE_PREFIX,      // "lit%": the text starts with it
  LIKE_SUFFIX,      // "%lit": the text ends with it
  LIKE_INNER,       // "%lit%": the text contains it
  LIKE_ANY,         // only "%": every text
  LIKE_CHAIN,       // literals between runs of "%": each found after the one before
  LIKE_BROKEN,      // the pattern does not compile: every evaluation fails
};

// Literals longer than this go to the engine, which bounds its program size (bytes).
enum { LIKE_FAST_LITERAL_LIMIT = 1024 };
enum { LIKE_CACHE_ENTRIES = 64 };  // patterns one statement keeps; field references vary per row

struct LikePlan {
  std::string pattern;
  LikeKind kind = LIKE_ENGINE;
  std::string literal;  // the fast kinds' bytes; for the engine, the bytes every match starts with
  std::vector<std::string> pieces;  // LIKE_CHAIN: the literals in order (the first and last
                                    // anchored unless a "%" stands before or after them)
  bool leading = false;             // LIKE_CHAIN: the pattern starts with "%"
  bool trailing = false;            // LIKE_CHAIN: the pattern ends with "%"
  RxProgram* program = nullptr;
};

// The literal bytes every text a pattern matches starts with, when the pattern has nothing the
// engine reads as structure ("|" could make a branch of them): the bytes before the first "%" or
// "_". A text without them fails the engine's first comparison, which can raise no error, so it
// is answered without the engine. Empty when there is no such start.
std::string requiredStart(const char* pattern) {
  if (strpbrk(pattern, "\\[]()|?^$") != nullptr) return std::string();
  return std::string(pattern, strcspn(pattern, "%_"));
}

// A pattern answered without the engine: after a leading and a trailing run of "%", no byte the
// translation or the engine gives a meaning to, and no "%" (else it is a chain, see
// chainPieces). "*", "+" and "." are fine: the translation escapes them.
LikeKind fastKind(const char* pattern, std::string* literal) {
  const char* begin = pattern;
  bool leading = false;
  while (*begin == '%') {
    begin++;
    leading = true;
  }
  if (leading && *begin == 0) return LIKE_ANY;
  const char* end = begin + strlen(begin);
  bool trailing = false;
  while (end > begin && end[-1] == '%') {
    end--;
    trailing = true;
  }
  if (size_t(end - begin) > LIKE_FAST_LITERAL_LIMIT) return LIKE_ENGINE;
  bool inner = false;
  for (const char* p = begin; p < end; p++) {
    if (*p == '%') inner = true;
    if (*p != '%' && strchr("%_\\[]()|?^$", *p) != nullptr) return LIKE_ENGINE;
  }
  literal->assign(begin, end);
  if (inner) return LIKE_CHAIN;
  if (leading) return trailing ? LIKE_INNER : LIKE_SUFFIX;
  return trailing ? LIKE_PREFIX : LIKE_EXACT;
}

// The literals of a chain's middle (`literal`, between its first and last "%"-free bytes), split
// at its runs of "%".
std::vector<std::string> chainPieces(const std::string& literal) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at <= literal.size()) {
    size_t end = literal.find('%', at);
    if (end == std::string::npos) end = literal.size();
    if (end > at) pieces.push_back(literal.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

// The chain against the n bytes of text: the first piece at the start and the last at the end
// unless a "%" stands there, the others each leftmost after the one before (leftmost leaves the
// most room for the rest, so it finds a match whenever there is one).
bool chainMatches(const LikePlan& plan, const char* text, size_t n) {
  const std::vector<std::string>& pieces = plan.pieces;
  size_t first = 0, last = pieces.size();
  size_t from = 0, to = n;
  if (!plan.leading) {
    const std::string& p = pieces[first++];
    if (p.size() > to || memcmp(text, p.data(), p.size()) != 0) return false;
    from = p.size();
  }
  if (!plan.trailing) {
    const std::string& p = pieces[--last];
    if (p.size() > to - from || memcmp(text + n - p.size(), p.data(), p.size()) != 0) return false;
    to = n - p.size();
  }
  for (size_t i = first; i < last; i++) {
    const std::string& p = pieces[i];
    const void* hit = memmem(text + from, to - from, p.data(), p.size());
    if (!hit) return false;
    from = size_t(static_cast<const char*>(hit) - text) + p.size();
  }
  return true;
}

}  // namespace

// A statement's plans, dropped when it ends.
class LikePatterns {
 public:
  ~LikePatterns() { clear(); }

  // The plan of pattern, made on first use.
  LikePlan* plan(const char* pattern) {
    if (last_ && last_->pattern == pattern) return last_;
    for (LikePlan& p : plans_) {
      if (p.pattern == pattern) return last_ = &p;
    }
    if (plans_.size() >= LIKE_CACHE_ENTRIES) clear();
    plans_.emplace_back();
    LikePlan& p = plans_.back();
    p.pattern = pattern;
    p.kind = fastKind(pattern, &p.literal);
    if (p.kind == LIKE_CHAIN) {
      p.pieces = chainPieces(p.literal);
      p.leading = pattern[0] == '%';
      p.trailing = p.pattern.back() == '%';
    }
    if (p.kind == LIKE_ENGINE) {
      p.literal = requiredStart(pattern);
      compile(&p);
    }
    return last_ = &p;
  }

  void clear() {
    for (LikePlan& p : plans_) rxFree(p.program);
    plans_.clear();
    last_ = nullptr;
  }

 private:
  void compile(LikePlan* p) {
    size_t exprSize = likeRegexSize(p->pattern.c_str());
    std::string expr(exprSize, '\0');
    patternFailed = 0;
    if (likeToRegex(p->pattern.c_str(), &expr[0], exprSize) < 0) {
      p->kind = LIKE_BROKEN;
      return;
    }
    p->program = rxCompile(expr.c_str());
    if (!p->program || patternFailed) p->kind = LIKE_BROKEN;
  }

  std::deque<LikePlan> plans_;  // a deque: growth moves no plan, so last_ stays valid
  LikePlan* last_ = nullptr;
};

namespace {

LikePatterns processPatterns;                                  // LIKE outside a statement (tests)
thread_local LikePatterns* activePatterns = &processPatterns;  // the running statement's

}  // namespace

LikePatternsScope::LikePatternsScope()
    : own_(new (std::nothrow) LikePatterns), saved_(activePatterns) {
  if (own_ != nullptr) activePatterns = own_;
}

LikePatternsScope::~LikePatternsScope() {
  activePatterns = saved_;
  delete own_;
}

bool likeCannotFail(const char* pattern) {
  std::string literal;
  return fastKind(pattern ? pattern : "", &literal) != LIKE_ENGINE;
}

void releaseLikePatterns() { activePatterns->clear(); }

void installPatternHooks() {
  setPatternErrorHook(patternError);
  setPatternTickHook(patternTick);
  setPatternAllocator(patternAlloc, patternRelease);
  patternHooksInstalled = true;
}

int likeMatch(const unsigned char* slot, const char* pattern, int length) {
  if (!pattern) pattern = "";
  if (length < 0) length = 0;
  if (!patternHooksInstalled) installPatternHooks();
  LikePlan* plan = nullptr;
  try {
    plan = activePatterns->plan(pattern);
  } catch (const std::bad_alloc&) {
    return failLike();
  }
  const char* text = reinterpret_cast<const char*>(slot);
  size_t n = strnlen(text, size_t(length));
  const std::string& lit = plan->literal;
  switch (plan->kind) {
    case LIKE_EXACT:
      return n == lit.size() && memcmp(text, lit.data(), n) == 0;
    case LIKE_PREFIX:
      return n >= lit.size() && memcmp(text, lit.data(), lit.size()) == 0;
    case LIKE_SUFFIX:
      return n >= lit.size() && memcmp(text + n - lit.size(), lit.data(), lit.size()) == 0;
    case LIKE_INNER:
      return memmem(text, n, lit.data(), lit.size()) != nullptr;
    case LIKE_ANY:
      return 1;
    case LIKE_CHAIN:
      return chainMatches(*plan, text, n);
    case LIKE_BROKEN:
      return failLike();
    case LIKE_ENGINE:
      if (n < lit.size() || memcmp(text, lit.data(), lit.size()) != 0) return 0;
      break;
  }

  char localSubject[LIKE_SUBJECT_SIZE];
  char* subject = localSubject;
  if (length >= LIKE_SUBJECT_SIZE) {
    subject = static_cast<char*>(NORV_MALLOC_RAW(size_t(length) + 2));
    if (!subject) return failLike();
  }
  memcpy(subject, slot, n);
  subject[n] = 0;
  patternFailed = 0;
  matchTimedOut = false;
  int matched = rxExec(plan->program, subject);
  if (subject != localSubject) NORV_FREE(subject);
  if (matchTimedOut) return -1;  // errorText holds the time limit's line
  if (patternFailed) return failLike();
  return matched ? 1 : 0;
}

int matchRow(CacheEntry* entry, const unsigned char* row, CondDesc* conds, const int* offsets) {
  TraceScope trace("matchRow()");
  if (!conds) return 1;
  int result = 0;
  int idx = 0;
  for (CondDesc* cond = conds; cond; cond = cond->next, idx++) {
    int c = evaluateCond(entry, row, cond, offsets[idx]);
    if (c < 0) return -1;
    if (idx == 0) {
      result = c;
    } else if (cond->link == BOOL_AND) {
      result = result && c;
    } else if (cond->link == BOOL_OR) {
      result = result || c;
    } else {
      result = c;
    }
  }
  return result;
}

int compareRows(const unsigned char* a, const unsigned char* b, OrderDesc* orders,
                const int* offsets) {
  TraceScope trace("compareRows()");
  if (a && !b) return -1;
  if (!a && b) return 1;
  if (!a && !b) return 0;
  int idx = 0;
  for (OrderDesc* order = orders; order; order = order->next, idx++) {
    const unsigned char* slotA = a + offsets[idx] + 1;
    const unsigned char* slotB = b + offsets[idx] + 1;
    int d = 0;
    switch (order->type) {
      case TYPE_INT: {
        int32_t x = slotInt(slotA, order->length), y = slotInt(slotB, order->length);
        d = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case TYPE_REAL: {
        double x = slotReal(slotA, order->length), y = slotReal(slotB, order->length);
        d = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case TYPE_CHAR: {
        size_t width = order->length < 0 ? 0 : size_t(order->length);
        size_t n = strnlen(reinterpret_cast<const char*>(slotA), width) + 1;
        if (n > width) n = width;
        for (size_t i = 0; i < n; i++) {
          if (slotA[i] != slotB[i]) {
            d = slotA[i] < slotB[i] ? -1 : 1;
            break;
          }
        }
        break;
      }
      default:
        d = 0;
    }
    if (order->direction == ORDER_DESC) d = -d;
    if (d != 0) return d;
  }
  return 0;
}
