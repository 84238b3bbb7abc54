// server/pattern/regex_compile.cpp -- rxCompile: expression text to node program.
//
// Two passes of one recursive-descent parser: the first only counts the bytes the nodes take,
// the second writes them into a block of exactly that size. Both passes run the same code; in
// the counting pass every write and every link is skipped. Parser recursion is bounded by the
// group limit: only "(" recurses, and the 25th "(" is refused before it does.
//
// Divisions: the compiler state and emitters; linking nodes; the grammar (expression, branch,
// piece, atom, set); rxCompile with its optimisation data.
#include <string.h>

#include "server/pattern/regex.h"
#include "server/pattern/regex_format.h"
#include "server/pattern/regex_internal.h"

namespace {

// Flags carried between the parsing steps.
constexpr int F_NONEMPTY = 1;    // cannot match the empty string
constexpr int F_SINGLE = 2;      // matches exactly one character
constexpr int F_STAR_START = 4;  // starts with a repetition: the must-literal search is worth it

constexpr const char* META = "^$.[()|?+*\\";  // bytes that end a literal run

// ---- compiler state and emitters ------------------------------------------------------------

struct Compiler {
  const char* parse;    // read position in the pattern
  int nextGroup;        // number the next "(" gets
  bool sizing;          // counting pass: nothing is written
  size_t size;          // counting pass: bytes the program needs, magic byte included
  unsigned char* code;  // writing pass: the program
  int emit;             // writing pass: next byte to write
  int capacity;         // writing pass: bytes of the program
  bool overflow;        // writing pass wrote past the counted size (a guard)
};

int fail(const char* message) {
  rxReportError(message);
  return -1;
}

bool isRepeat(char c) { return c == '*' || c == '+' || c == '?'; }

// Appends a node with no next node; returns its offset (0 in the counting pass).
int emitNode(Compiler* c, int op) {
  if (c->sizing) {
    c->size += RX_NODE_HEADER;
    return 0;
  }
  int at = c->emit;
  if (at + RX_NODE_HEADER > c->capacity) {
    c->overflow = true;
    return at;
  }
  c->code[at] = static_cast<unsigned char>(op);
  c->code[at + 1] = 0;
  c->code[at + 2] = 0;
  c->emit += RX_NODE_HEADER;
  return at;
}

void emitByte(Compiler* c, unsigned char b) {
  if (c->sizing) {
    c->size++;
    return;
  }
  if (c->emit >= c->capacity) {
    c->overflow = true;
    return;
  }
  c->code[c->emit++] = b;
}

// Puts a node in front of the operand already emitted at `at`, shifting the operand up.
void insertNode(Compiler* c, int op, int at) {
  if (c->sizing) {
    c->size += RX_NODE_HEADER;
    return;
  }
  if (c->emit + RX_NODE_HEADER > c->capacity || at < RX_FIRST_NODE || at > c->emit) {
    c->overflow = true;
    return;
  }
  memmove(c->code + at + RX_NODE_HEADER, c->code + at, c->emit - at);
  c->emit += RX_NODE_HEADER;
  c->code[at] = static_cast<unsigned char>(op);
  c->code[at + 1] = 0;
  c->code[at + 2] = 0;
}

// ---- linking nodes --------------------------------------------------------------------------

// Offset of the node after `at`, or 0.
int nextNode(const Compiler* c, int at) {
  int offset = rxNextOffset(c->code, at);
  if (offset == 0) return 0;
  return c->code[at] == N_LOOP_BACK ? at - offset : at + offset;
}

// Makes `target` the next node of the last node of the chain that starts at `at`.
void setTail(Compiler* c, int at, int target) {
  if (c->sizing || c->overflow) return;
  // Every step moves to another node of the program, so a chain has fewer links than bytes.
  for (int steps = 0; steps < c->capacity; steps++) {
    int next = nextNode(c, at);
    if (next == 0) break;
    at = next;
  }
  int offset = c->code[at] == N_LOOP_BACK ? at - target : target - at;
  c->code[at + 1] = static_cast<unsigned char>((offset >> 8) & 0xFF);
  c->code[at + 2] = static_cast<unsigned char>(offset & 0xFF);
}

// setTail on the operand chain of an N_ALT node; other nodes are left alone.
void setOperandTail(Compiler* c, int at, int target) {
  if (c->sizing || c->overflow || c->code[at] != N_ALT) return;
  setTail(c, at + RX_NODE_HEADER, target);
}

// ---- the grammar ----------------------------------------------------------------------------

int parseExpression(Compiler* c, bool paren, int* flags);

// "[" set "]", the "[" already read.
int parseSet(Compiler* c) {
  int ret;
  if (*c->parse == '^') {
    ret = emitNode(c, N_NOT_IN_SET);
    c->parse++;
  } else {
    ret = emitNode(c, N_IN_SET);
  }
  if (*c->parse == ']' || *c->parse == '-') emitByte(c, static_cast<unsigned char>(*c->parse++));
  while (*c->parse != '\0' && *c->parse != ']') {
    if (*c->parse != '-') {
      emitByte(c, static_cast<unsigned char>(*c->parse++));
      continue;
    }
    c->parse++;
    if (*c->parse == ']' || *c->parse == '\0') {
      emitByte(c, '-');
      continue;
    }
    // The byte before "-" is already a member; add the bytes after it up to the end.
    unsigned from = static_cast<unsigned char>(c->parse[-2]) + 1;
    unsigned to = static_cast<unsigned char>(*c->parse);
    if (from > to + 1) return fail("invalid [] range");
    for (; from <= to; from++) emitByte(c, static_cast<unsigned char>(from));
    c->parse++;
  }
  emitByte(c, 0);
  if (*c->parse != ']') return fail("unmatched []");
  c->parse++;
  return ret;
}

int parseAtom(Compiler* c, int* flags) {
  *flags = 0;
  char first = *c->parse;
  if (first == '\0' || first == '|' || first == ')') return fail("internal urp");
  c->parse++;
  switch (first) {
    case '^':
      return emitNode(c, N_LINE_START);
    case '$':
      return emitNode(c, N_LINE_END);
    case '.':
      *flags = F_NONEMPTY | F_SINGLE;
      return emitNode(c, N_ANY_CHAR);
    case '[':
      *flags = F_NONEMPTY | F_SINGLE;
      return parseSet(c);
    case '(': {
      int groupFlags;
      int ret = parseExpression(c, true, &groupFlags);
      if (ret < 0) return -1;
      *flags = groupFlags & (F_NONEMPTY | F_STAR_START);
      return ret;
    }
    case '?':
    case '+':
    case '*':
      return fail("?+* follows nothing");
    case '\\': {
      if (*c->parse == '\0') return fail("trailing \\");
      int ret = emitNode(c, N_LITERAL);
      emitByte(c, static_cast<unsigned char>(*c->parse++));
      emitByte(c, 0);
      *flags = F_NONEMPTY | F_SINGLE;
      return ret;
    }
    default:
      break;
  }
  // A run of ordinary bytes. Before a repetition the last byte stands alone, so that the
  // operator applies to it only ("abc*" is "ab" then "c*").
  c->parse--;
  size_t len = strcspn(c->parse, META);
  if (len == 0) return fail("internal disaster");
  if (len > 1 && isRepeat(c->parse[len])) len--;
  *flags = F_NONEMPTY | (len == 1 ? F_SINGLE : 0);
  int ret = emitNode(c, N_LITERAL);
  for (; len > 0; len--) emitByte(c, static_cast<unsigned char>(*c->parse++));
  emitByte(c, 0);
  return ret;
}

// An atom and its optional repetition.
int parsePiece(Compiler* c, int* flags) {
  int atomFlags;
  int ret = parseAtom(c, &atomFlags);
  if (ret < 0) return -1;
  char op = *c->parse;
  if (!isRepeat(op)) {
    *flags = atomFlags;
    return ret;
  }
  if (!(atomFlags & F_NONEMPTY) && op != '?') return fail("*+ operand could be empty");
  *flags = op != '+' ? F_STAR_START : F_NONEMPTY;

  if (op == '*' && (atomFlags & F_SINGLE)) {
    insertNode(c, N_STAR, ret);
  } else if (op == '*') {
    // x* : ALT(x, LOOP_BACK to the ALT) then ALT(EMPTY).
    insertNode(c, N_ALT, ret);
    setOperandTail(c, ret, emitNode(c, N_LOOP_BACK));
    setOperandTail(c, ret, ret);
    setTail(c, ret, emitNode(c, N_ALT));
    setTail(c, ret, emitNode(c, N_EMPTY));
  } else if (op == '+' && (atomFlags & F_SINGLE)) {
    insertNode(c, N_PLUS, ret);
  } else if (op == '+') {
    // x+ : x, then ALT(LOOP_BACK to x) then ALT(EMPTY).
    int loop = emitNode(c, N_ALT);
    setTail(c, ret, loop);
    setTail(c, emitNode(c, N_LOOP_BACK), ret);
    setTail(c, loop, emitNode(c, N_ALT));
    setTail(c, ret, emitNode(c, N_EMPTY));
  } else {
    // x? : ALT(x) then ALT(EMPTY), both going on after the EMPTY.
    insertNode(c, N_ALT, ret);
    setTail(c, ret, emitNode(c, N_ALT));
    int empty = emitNode(c, N_EMPTY);
    setTail(c, ret, empty);
    setOperandTail(c, ret, empty);
  }
  c->parse++;
  if (isRepeat(*c->parse)) return fail("nested *?+");
  return ret;
}

// One alternative: an N_ALT whose operand is the chain of pieces (N_EMPTY when there are none).
int parseBranch(Compiler* c, int* flags) {
  *flags = 0;
  int ret = emitNode(c, N_ALT);
  bool havePiece = false;
  int chain = 0;
  while (*c->parse != '\0' && *c->parse != '|' && *c->parse != ')') {
    int pieceFlags;
    int latest = parsePiece(c, &pieceFlags);
    if (latest < 0) return -1;
    *flags |= pieceFlags & F_NONEMPTY;
    if (!havePiece) {
      *flags |= pieceFlags & F_STAR_START;
    } else {
      setTail(c, chain, latest);
    }
    havePiece = true;
    chain = latest;
  }
  if (!havePiece) emitNode(c, N_EMPTY);
  return ret;
}

// Branches separated by "|", closed by N_END at top level or by the group's close node.
int parseExpression(Compiler* c, bool paren, int* flags) {
  *flags = F_NONEMPTY;
  int group = 0;
  int ret = -1;
  if (paren) {
    if (c->nextGroup > RX_MAX_GROUPS) return fail("too many ()");
    group = c->nextGroup++;
    ret = emitNode(c, rxOpenCode(group));
  }

  int branchFlags;
  int branch = parseBranch(c, &branchFlags);
  if (branch < 0) return -1;
  if (ret >= 0) {
    setTail(c, ret, branch);
  } else {
    ret = branch;
  }
  if (!(branchFlags & F_NONEMPTY)) *flags &= ~F_NONEMPTY;
  *flags |= branchFlags & F_STAR_START;
  while (*c->parse == '|') {
    c->parse++;
    branch = parseBranch(c, &branchFlags);
    if (branch < 0) return -1;
    setTail(c, ret, branch);
    if (!(branchFlags & F_NONEMPTY)) *flags &= ~F_NONEMPTY;
    *flags |= branchFlags & F_STAR_START;
  }

  int ender = emitNode(c, paren ? rxCloseCode(group) : N_END);
  setTail(c, ret, ender);
  // The last node of every branch goes on to the closing node.
  if (!c->sizing && !c->overflow) {
    for (int at = ret, steps = 0; at != 0 && steps < c->capacity; at = nextNode(c, at), steps++) {
      setOperandTail(c, at, ender);
    }
  }

  if (paren) {
    if (*c->parse != ')') return fail("unmatched ()");
    c->parse++;
  } else if (*c->parse != '\0') {
    return fail(*c->parse == ')' ? "unmatched ()" : "junk on end");
  }
  return ret;
}

// ---- optimisation data ----------------------------------------------------------------------

void setOptimisation(RxProgram* prog, int topFlags) {
  const unsigned char* code = prog->program;
  prog->firstChar = 0;
  prog->anchored = 0;
  prog->mustText = nullptr;
  prog->mustLength = 0;
  int top = RX_FIRST_NODE;
  int offset = rxNextOffset(code, top);
  if (offset == 0 || code[top + offset] != N_END) return;  // more than one branch
  int first = top + RX_NODE_HEADER;
  if (code[first] == N_LITERAL) {
    prog->firstChar = static_cast<char>(code[first + RX_NODE_HEADER]);
  } else if (code[first] == N_LINE_START) {
    prog->anchored = 1;
  }
  if (!(topFlags & F_STAR_START)) return;
  // The branch's own chain: every node on it is passed exactly once by any match.
  size_t longest = 0;
  const char* must = nullptr;
  for (int at = first, steps = 0; at != 0 && steps < prog->programSize; steps++) {
    if (code[at] == N_LITERAL) {
      const char* text = reinterpret_cast<const char*>(code + at + RX_NODE_HEADER);
      size_t len = strlen(text);
      if (len >= longest) {
        longest = len;
        must = text;
      }
    }
    int next = rxNextOffset(code, at);
    at = next == 0 ? 0 : (code[at] == N_LOOP_BACK ? at - next : at + next);
  }
  prog->mustText = must;
  prog->mustLength = static_cast<int>(longest);
}

}  // namespace

RxProgram* rxCompile(const char* pattern) {
  if (pattern == nullptr) {
    rxReportError("NULL argument");
    return nullptr;
  }

  Compiler count{};
  count.parse = pattern;
  count.nextGroup = 1;
  count.sizing = true;
  count.size = 1;  // the magic byte
  int flags;
  if (parseExpression(&count, false, &flags) < 0) return nullptr;
  if (count.size >= static_cast<size_t>(RX_MAX_PROGRAM)) {
    rxReportError("regexp too big");
    return nullptr;
  }

  // The record and the node program in one block, the program right after the record.
  size_t total = sizeof(RxProgram) + count.size;
  RxProgram* prog = static_cast<RxProgram*>(RX_ALLOC(total));
  if (prog == nullptr) {
    rxReportError("out of space");
    return nullptr;
  }
  memset(prog, 0, total);
  prog->program = reinterpret_cast<unsigned char*>(prog + 1);
  prog->programSize = static_cast<int>(count.size);

  Compiler write{};
  write.parse = pattern;
  write.nextGroup = 1;
  write.sizing = false;
  write.code = prog->program;
  write.capacity = prog->programSize;
  emitByte(&write, RX_MAGIC);
  if (parseExpression(&write, false, &flags) < 0 || write.overflow ||
      write.emit != prog->programSize) {
    if (write.overflow || write.emit != prog->programSize) rxReportError("internal disaster");
    rxFree(prog);
    return nullptr;
  }
  setOptimisation(prog, flags);
  return prog;
}
