// tools/docweave/ipf_rules.cpp -- the rule table in priority order and the matching of each
// rule's shape (see ipf_rules.h for the matching order).
#include "tools/docweave/ipf_rules.h"

#include <string.h>

namespace {

// Decides which piece of help text comes next and which rule it belongs to. matchToken takes the
// byte at the window's start, walks the rules kByFirst lists for it in table order, and keeps the
// longest length matchShape reports. Shapes that depend on the rest of the line share the facts
// cached in the scanner, held as stream offsets so that they stay true while the caller moves on.
// Nothing here consumes input: the caller advances by `consumed` and keeps atLineStart current.
const IpfRule kRules[RULE_COUNT] = {
    {1, true, ".br", SHAPE_FIXED, nullptr, "<BR> "},
    {2, true, ".*", SHAPE_TO_NEWLINE, nullptr, nullptr},
    {3, false, ":artwork ", SHAPE_TO_PERIOD, nullptr, nullptr},
    {4, false, ":c.", SHAPE_FIXED, nullptr, "<TD>"},
    {5, true, ":h", SHAPE_HEADING, nullptr, nullptr},
    {6, false, ":hp", SHAPE_DIGIT_PERIOD, nullptr, nullptr},
    {7, false, ":ehp", SHAPE_DIGIT_PERIOD, nullptr, nullptr},
    {8, false, ":li.", SHAPE_FIXED, nullptr, "<LI>"},
    {9, false, ":lines align=left.", SHAPE_FIXED, nullptr, "<TABLE><TR><TD ALIGN=LEFT><PRE>"},
    {10, false, ":lines align=center.", SHAPE_FIXED, nullptr, "<TABLE><TR><TD ALIGN=CENTER><PRE>"},
    {11, false, ":lines align=right.", SHAPE_FIXED, nullptr, "<TABLE><TR><TD ALIGN=RIGHT><PRE>"},
    {12, false, ":elines.", SHAPE_FIXED, nullptr, "</PRE></TABLE>"},
    {13, false, ":link", SHAPE_LINK, nullptr, nullptr},
    {14, false, ":elink.", SHAPE_FIXED, nullptr, "</A>"},
    {15, false, ":lm ", SHAPE_TO_PERIOD, nullptr, ""},
    {16, false, ":note.", SHAPE_FIXED, nullptr, "</P><P><B>Note:</B><BR>"},
    {17, false, ":ol.", SHAPE_FIXED, nullptr, "<OL>"},
    {18, false, ":eol.", SHAPE_FIXED, nullptr, "</OL>"},
    {19, false, ":p.", SHAPE_FIXED, nullptr, "<P>"},
    {20, false, ":row.", SHAPE_FIXED, nullptr, "<TR>"},
    {21, false, ":table ", SHAPE_TO_FRAME_BOX, nullptr, "<TABLE BORDER SIZE=\"100%\">"},
    {22, false, ":table ", SHAPE_TO_PERIOD, nullptr, "<TABLE SIZE=\"100%\">"},
    {23, false, ":etable.", SHAPE_FIXED, nullptr, "</TABLE>"},
    {24, false, ":ul.", SHAPE_FIXED, nullptr, "<UL>"},
    {25, false, ":eul.", SHAPE_FIXED, nullptr, "</UL>"},
    {26, false, ":xmp.", SHAPE_FIXED, nullptr, "<PRE>"},
    {27, false, ":exmp.", SHAPE_FIXED, nullptr, "</PRE>"},
    {28, false, ":title.", SHAPE_TO_NEWLINE, nullptr, nullptr},
    {29, false, ":docprof", SHAPE_TO_NEWLINE, nullptr, ""},
    {30, false, ":userdoc.", SHAPE_FIXED, nullptr, ""},
    {31, false, ":euserdoc.", SHAPE_FIXED, nullptr, ""},
    {32, false, "&", SHAPE_LETTER_E, "AOU", nullptr},
    {33, false, "&", SHAPE_LETTER_E, "aou", nullptr},
    {34, false, "&amp.", SHAPE_FIXED, nullptr, "&amp;"},
    {35, false, "&Beta.", SHAPE_FIXED, nullptr, "&szlig;"},
    {36, false, "&colon.", SHAPE_FIXED, nullptr, ":"},
    {37, false, "\"", SHAPE_FIXED, nullptr, "&quot;"},
    {38, false, "&", SHAPE_FIXED, nullptr, "&amp;"},
    {39, false, "<", SHAPE_FIXED, nullptr, "&lt;"},
    {40, false, ">", SHAPE_FIXED, nullptr, "&gt;"},
    {41, false, "", SHAPE_ANY_CHAR, nullptr, nullptr},
    {42, false, "", SHAPE_NEWLINE, nullptr, "\n"},
};

// For each first byte, the rules that may match there, in table order: those whose prefix
// begins with it, then the single-character and newline rules.
struct RulesByFirstByte {
  struct List {
    int count;
    unsigned char index[RULE_COUNT];
  };
  List lists[256];
  size_t prefixLen[RULE_COUNT];
  // Value-initializing both arrays sets the counts to 0 before they are used as insertion points.
  // Scanning r upwards keeps each list in table order, which the tie rule in matchToken depends
  // on.
  RulesByFirstByte() : lists(), prefixLen() {
    for (int r = 0; r < RULE_COUNT; r++) prefixLen[r] = strlen(kRules[r].prefix);
    for (int c = 0; c < 256; c++) {
      List& list = lists[c];
      for (int r = 0; r < RULE_COUNT; r++) {
        const IpfRule& rule = kRules[r];
        // For an empty prefix, '\n' gets the newline rule and other bytes get the any-character
        // rule, so no list is empty.
        bool fits = prefixLen[r] > 0 ? (unsigned char)rule.prefix[0] == c
                                     : (rule.shape == SHAPE_NEWLINE) == (c == '\n');
        if (fits) list.index[list.count++] = (unsigned char)r;
      }
    }
  }
};
const RulesByFirstByte kByFirst;

const char kFrameBox[] = " frame=box.";
const size_t kFrameBoxLen = sizeof kFrameBox - 1;

// The byte at `off` from the token start, reading ahead as needed; -1 past the end of the
// input or when reading failed.
int byteAt(IpfScanner* s, size_t off) {
  InputWindow* w = &s->window;
  // The cast keeps the comparison signed, so a negative result from a failed fill also ends up as
  // -1.
  if (off >= windowAvail(w) && windowFill(w, off + 1) <= long(off)) return -1;
  return (unsigned char)windowText(w)[off];
}

bool textAt(IpfScanner* s, size_t off, const char* text, size_t len) {
  InputWindow* w = &s->window;
  // End of input and a failed read both look like a mismatch here; matchToken tells them apart at
  // its end.
  if (off + len > windowAvail(w) && windowFill(w, off + len) < long(off + len)) return false;
  return memcmp(windowText(w) + off, text, len) == 0;
}

// Gathers the facts of the line that runs from the token start: reads to its newline (or the
// input's end) once, then finds its last period and last " frame=box.".
void gatherLine(IpfScanner* s) {
  InputWindow* w = &s->window;
  LineFacts* f = &s->line;
  // Cleared first, so a failed read below leaves no stale facts behind.
  f->valid = false;
  size_t searched = 0;
  size_t lineLen;
  for (;;) {
    size_t avail = windowAvail(w);
    const char* hit =
        static_cast<const char*>(memchr(windowText(w) + searched, '\n', avail - searched));
    if (hit != nullptr) {
      lineLen = size_t(hit - windowText(w));
      f->hasNewline = true;
      break;
    }
    // Bytes already searched are skipped after the next fill, so a long line arriving in small
    // reads is not searched from its start again.
    searched = avail;
    long now = windowFill(w, avail + 1);
    if (now < 0) return;
    if (size_t(now) == avail) {  // the input ends on this line
      lineLen = avail;
      f->hasNewline = false;
      break;
    }
  }
  const char* text = windowText(w);
  uint64_t from = windowOffset(w);
  f->from = from;
  f->end = from + lineLen;
  f->hasPeriod = false;
  f->hasFrameBox = false;
  const char* period = static_cast<const char*>(memrchr(text, '.', lineLen));
  if (period != nullptr) {
    f->hasPeriod = true;
    f->lastPeriod = from + uint64_t(period - text);
  }
  // Walks back from the last period, since the frame text itself ends in one. In ":table
  // frame=box." the period is at 16 and the text is 11 bytes long, so it starts at 16 + 1 - 11 =
  // 6.
  for (const char* dot = period; dot != nullptr;
       dot = static_cast<const char*>(memrchr(text, '.', size_t(dot - text)))) {
    size_t dotIdx = size_t(dot - text);
    if (dotIdx + 1 >= kFrameBoxLen &&
        memcmp(text + dotIdx + 1 - kFrameBoxLen, kFrameBox, kFrameBoxLen) == 0) {
      f->hasFrameBox = true;
      f->lastFrameBox = from + (dotIdx + 1 - kFrameBoxLen);
      break;
    }
  }
  f->valid = true;
}

// The facts of the current token's line, gathered anew only when the token lies past the
// line they describe. Returns nullptr when reading ahead failed.
const LineFacts* lineFacts(IpfScanner* s) {
  uint64_t at = windowOffset(&s->window);
  LineFacts* f = &s->line;
  // Facts gathered at an earlier token still serve a later one on the same line, but their last
  // period may by then lie behind it. That is why matchShape compares the offsets with the token's
  // position.
  if (!(f->valid && f->from <= at && at < f->end)) gatherLine(s);
  return f->valid ? f : nullptr;
}

// Accepts digits and the whole ASCII run from 'A' to 'z', with the six punctuation characters
// between 'Z' and 'a'. The -1 of byteAt is outside the set, so a run stops at the input's end.
bool isRefTypeChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '`' || c == '^' || c == '\\' || c == '[' || c == ']';
}

bool isRefIdChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// ":link" already matched: the rest of a link tag. Returns the whole length, or 0.
size_t matchLink(IpfScanner* s) {
  // Counts from the token start: 5 for ":link", then 9 and 7 for a separator plus the attribute
  // name. ":link reftype=hd refid=intro." goes 5, 14, 16, 23, 28 and returns 29. Either value may
  // be empty.
  size_t at = 5;
  int c = byteAt(s, at);
  if (c != ' ' && c != '\n') return 0;
  if (!textAt(s, at + 1, "reftype=", 8)) return 0;
  at += 9;
  while (isRefTypeChar(byteAt(s, at))) at++;
  c = byteAt(s, at);
  if (c != ' ' && c != '\n') return 0;
  if (!textAt(s, at + 1, "refid=", 6)) return 0;
  at += 7;
  while (isRefIdChar(byteAt(s, at))) at++;
  return byteAt(s, at) == '.' ? at + 1 : 0;
}

// The length this rule matches at the token start (0 for no match); *consumed is set to the
// bytes the token takes. The rule's prefix has already been matched.
size_t matchShape(IpfScanner* s, const IpfRule& rule, size_t prefixLen, size_t* consumed) {
  size_t len = 0;
  bool givesBack = false;
  uint64_t at = windowOffset(&s->window);
  const LineFacts* f;
  switch (rule.shape) {
    case SHAPE_FIXED:
      len = prefixLen;
      break;
    case SHAPE_TO_PERIOD:
      f = lineFacts(s);
      // The period must lie after the prefix. In ":lm 3. a.b" the last one is at 8, so the match
      // is 9 bytes and takes "a." too.
      if (f && f->hasPeriod && f->lastPeriod >= at + prefixLen)
        len = size_t(f->lastPeriod - at) + 1;
      break;
    case SHAPE_TO_FRAME_BOX:
      f = lineFacts(s);
      // The frame text needs a space of its own: in ":table frame=box." it starts at 6, before the
      // prefix ends at 7, so the plain table rule matches instead.
      if (f && f->hasFrameBox && f->lastFrameBox >= at + prefixLen) {
        len = size_t(f->lastFrameBox - at) + kFrameBoxLen;
      }
      break;
    case SHAPE_TO_NEWLINE:
      f = lineFacts(s);
      // A last line without a newline does not match and falls to the other rules.
      if (f && f->hasNewline) {
        len = size_t(f->end - at) + 1;
        givesBack = true;
      }
      break;
    case SHAPE_HEADING: {
      int digit = byteAt(s, prefixLen);
      // These two bytes are checked before the line facts, so text that is no heading does not
      // force reading to the line's end.
      if (digit < '1' || digit > '6' || byteAt(s, prefixLen + 1) != ' ') break;
      f = lineFacts(s);
      if (f && f->hasNewline && f->hasPeriod && f->lastPeriod >= at + prefixLen + 2) {
        len = size_t(f->end - at) + 1;
        givesBack = true;
      }
      break;
    }
    case SHAPE_DIGIT_PERIOD: {
      int digit = byteAt(s, prefixLen);
      if (digit >= '1' && digit <= '9' && byteAt(s, prefixLen + 1) == '.') len = prefixLen + 2;
      break;
    }
    case SHAPE_LETTER_E: {
      int letter = byteAt(s, prefixLen);
      // strchr would also find the terminating 0, so a zero byte in the input has to be ruled out
      // first.
      if (letter > 0 && strchr(rule.letters, letter) != nullptr &&
          byteAt(s, prefixLen + 1) == 'e' && byteAt(s, prefixLen + 2) == '.') {
        len = prefixLen + 3;
      }
      break;
    }
    case SHAPE_LINK:
      len = matchLink(s);
      break;
    case SHAPE_ANY_CHAR:
      len = byteAt(s, 0) != '\n' ? 1 : 0;
      break;
    case SHAPE_NEWLINE:
      len = byteAt(s, 0) == '\n' ? 1 : 0;
      break;
  }
  *consumed = (givesBack && len > 0) ? len - 1 : len;
  return len;
}

}  // namespace

int matchToken(IpfScanner* s, IpfToken* tok) {
  tok->rule = nullptr;
  tok->length = 0;
  tok->consumed = 0;
  int first = byteAt(s, 0);
  if (first < 0) return -1;
  const RulesByFirstByte::List& candidates = kByFirst.lists[first];
  for (int k = 0; k < candidates.count; k++) {
    const IpfRule& rule = kRules[candidates.index[k]];
    if (rule.lineStart && !s->atLineStart) continue;
    size_t prefixLen = kByFirst.prefixLen[candidates.index[k]];
    // A one-byte prefix is already proven by the candidate list. For longer ones the second byte
    // weeds out many tags sharing ":" before the full comparison.
    if (prefixLen > 1) {
      int second = byteAt(s, 1);
      if (second != (unsigned char)rule.prefix[1]) continue;
      if (prefixLen > 2 && !textAt(s, 0, rule.prefix, prefixLen)) continue;
    }
    size_t consumed;
    size_t len = matchShape(s, rule, prefixLen, &consumed);
    // Strictly longer, so the earlier rule keeps a tie. For ":table cols='9' frame=box." both
    // table rules give 26 and the bordered one wins; with a later period on the line, the plain
    // one is longer and wins.
    if (len > tok->length) {
      tok->rule = &rule;
      tok->length = len;
      tok->consumed = consumed;
    }
  }
  // The helpers report a failed read as no match, so the token may be too short and must not be
  // used after -1.
  return s->window.failed ? -1 : 0;
}
