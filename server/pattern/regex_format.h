// server/pattern/regex_format.h -- the byte layout of a node program, shared by the compiler,
// the matcher and the tests that inspect or damage programs.
//
// Layout: byte 0 is RX_MAGIC; the nodes follow back to back up to programSize. A node is
//   byte 0      node code (RxNodeCode)
//   bytes 1..2  offset to the next node, high byte first; 0 = no next node. For N_LOOP_BACK the
//               offset counts backwards from the node, for every other node forwards.
//   bytes 3..   operand: N_LITERAL, N_IN_SET, N_NOT_IN_SET a NUL-terminated byte string; N_STAR,
//               N_PLUS the single node that repeats; N_ALT the first node of its alternative;
//               nothing for the other codes.
// Invariants of a compiled program:
//   (1) every node, operand nodes included, lies inside the program, one after the other;
//   (2) every chain followed from the first node ends in N_END;
//   (3) the operand of N_STAR / N_PLUS is one of N_ANY_CHAR, N_LITERAL (one byte), N_IN_SET,
//       N_NOT_IN_SET.
#ifndef NORV_SERVER_PATTERN_REGEX_FORMAT_H
#define NORV_SERVER_PATTERN_REGEX_FORMAT_H

constexpr unsigned char RX_MAGIC = 0x9C;  // first byte of every node program
constexpr int RX_NODE_HEADER = 3;         // bytes: code and next offset
constexpr int RX_FIRST_NODE = 1;          // offset of the first node

enum RxNodeCode : unsigned char {
  N_END = 0,
  N_LINE_START = 1,
  N_LINE_END = 2,
  N_ANY_CHAR = 3,
  N_IN_SET = 4,
  N_NOT_IN_SET = 5,
  N_ALT = 6,
  N_LOOP_BACK = 7,
  N_LITERAL = 8,
  N_EMPTY = 9,
  N_STAR = 10,
  N_PLUS = 11,
  N_GROUP_OPEN = 20,        // 20 + n for groups 1..9
  N_GROUP_CLOSE = 30,       // 30 + n for groups 1..9
  N_GROUP_OPEN_HIGH = 40,   // 40 + n for groups 10..24 (50..64)
  N_GROUP_CLOSE_HIGH = 70,  // 70 + n for groups 10..24 (80..94)
};

// Node code that opens / closes group n (1..RX_MAX_GROUPS).
inline int rxOpenCode(int group) {
  return group < 10 ? N_GROUP_OPEN + group : N_GROUP_OPEN_HIGH + group;
}
inline int rxCloseCode(int group) {
  return group < 10 ? N_GROUP_CLOSE + group : N_GROUP_CLOSE_HIGH + group;
}
// Group number a code opens / closes, or 0 when the code is no such node.
inline int rxGroupOpened(int code) {
  if (code > N_GROUP_OPEN && code < N_GROUP_OPEN + 10) return code - N_GROUP_OPEN;
  if (code >= N_GROUP_OPEN_HIGH + 10 && code <= N_GROUP_OPEN_HIGH + 24)
    return code - N_GROUP_OPEN_HIGH;
  return 0;
}
inline int rxGroupClosed(int code) {
  if (code > N_GROUP_CLOSE && code < N_GROUP_CLOSE + 10) return code - N_GROUP_CLOSE;
  if (code >= N_GROUP_CLOSE_HIGH + 10 && code <= N_GROUP_CLOSE_HIGH + 24) {
    return code - N_GROUP_CLOSE_HIGH;
  }
  return 0;
}

// The raw next offset of the node at `at`.
inline int rxNextOffset(const unsigned char* program, int at) {
  return (program[at + 1] << 8) | program[at + 2];
}

// True for the codes whose operand is a NUL-terminated string.
inline bool rxHasStringOperand(int code) {
  return code == N_LITERAL || code == N_IN_SET || code == N_NOT_IN_SET;
}

#endif  // NORV_SERVER_PATTERN_REGEX_FORMAT_H
