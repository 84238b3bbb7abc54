// tools/docweave/ipf_rules.h -- the converter's rule table and its longest-match scanner.
//
// Matching, as the converter defines it:
//   (1) At each position the token is the longest text any rule matches; when several rules
//       match that same longest text, the rule earlier in the table wins.
//   (2) Line-start rules match only at the start of the input or right after a newline.
//   (3) "Any text" never holds a newline; a pattern that ends in any text and a period runs
//       to the last period of the line.
//   (4) A rule that gives back its newline counts the newline in its length for (1), but the
//       newline is not consumed: it is scanned again as the next token.
// The scanner keeps no state between tokens except whether the next one starts a line, and
// facts about the current line (where it ends, its last period) so that a line is searched
// once however many tags on it look ahead.
#ifndef NORV_TOOLS_DOCWEAVE_IPF_RULES_H
#define NORV_TOOLS_DOCWEAVE_IPF_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "tools/docweave/input_window.h"

// How the text after a rule's fixed prefix is matched.
enum RuleShape : int {
  SHAPE_FIXED = 0,     // the prefix alone
  SHAPE_TO_PERIOD,     // any text, then the last period of the line
  SHAPE_TO_FRAME_BOX,  // any text, then the last " frame=box." of the line
  SHAPE_TO_NEWLINE,    // any text and the newline (given back)
  SHAPE_HEADING,       // a digit 1-6, a space, a rest of line with a period, newline (given back)
  SHAPE_DIGIT_PERIOD,  // a digit 1-9 and "."
  SHAPE_LETTER_E,      // one of `letters`, then "e."
  SHAPE_LINK,          // separator, "reftype=" run, separator, "refid=" run, "."
  SHAPE_ANY_CHAR,      // one character other than a newline
  SHAPE_NEWLINE,       // a newline
};

// Rules whose output the converter builds from the matched text.
enum IpfRuleNumber : int {
  RULE_BREAK = 1,
  RULE_COMMENT = 2,
  RULE_ARTWORK = 3,
  RULE_HEADING = 5,
  RULE_HIGHLIGHT = 6,
  RULE_END_HIGHLIGHT = 7,
  RULE_LINK = 13,
  RULE_TITLE = 28,
  RULE_UMLAUT_UPPER = 32,
  RULE_UMLAUT_LOWER = 33,
  RULE_CHAR = 41,
  RULE_NEWLINE = 42,
  RULE_COUNT = 42,
};

struct IpfRule {
  int number;          // 1..RULE_COUNT, the priority
  bool lineStart;      // matches only at the start of a line
  const char* prefix;  // fixed text the match begins with ("" for the last two rules)
  RuleShape shape;
  const char* letters;  // SHAPE_LETTER_E: the letters allowed after "&"
  const char* output;   // fixed output, or nullptr when the action builds it from the text
};

// Where the line of the current token ends, and what it holds from `from` on.
struct LineFacts {
  bool valid;
  uint64_t from;    // stream offset the facts were gathered from
  uint64_t end;     // stream offset of the newline ending the line, or of the input's end
  bool hasNewline;  // false when the input ends on this line
  bool hasPeriod;
  uint64_t lastPeriod;  // stream offset of the last "." in [from, end)
  bool hasFrameBox;
  uint64_t lastFrameBox;  // stream offset of the last " frame=box." within [from, end)
};

struct IpfScanner {
  InputWindow window;
  LineFacts line;
  bool atLineStart;
};

struct IpfToken {
  const IpfRule* rule;
  size_t length;    // bytes matched, a given-back newline included
  size_t consumed;  // bytes taken from the input: `length` less a given-back newline
};

// Matches the token at the window's start (at least one byte must be available there).
// Returns 0, or -1 when reading ahead failed (the window's error says why).
int matchToken(IpfScanner* s, IpfToken* tok);

#endif  // NORV_TOOLS_DOCWEAVE_IPF_RULES_H
