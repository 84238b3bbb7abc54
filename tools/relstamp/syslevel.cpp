// tools/relstamp/syslevel.cpp -- builds and stamps the SYSLEVEL record (layout in syslevel.h).
#include "tools/relstamp/syslevel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* const RELSTAMP_TITLE = "Norv 1.0.16 for OS/2";

namespace {

// The leading decimal digits of [begin, end) as an integer, 0 when there are none. Stops growing
// at a large bound so that an absurd piece cannot overflow.
int pieceNumber(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = (*p++ == '-');
  long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    if (value < 100000000L) value = value * 10 + (*p - '0');
  }
  return int(negative ? -value : value);
}

// Cuts the piece that starts at *cursor and runs up to the next `stop` (or the end of the
// text); *cursor moves past the stop. Returns false when nothing is left.
bool nextPiece(const char** cursor, char stop, const char** begin, const char** end) {
  const char* p = *cursor;
  if (p == nullptr || *p == '\0') return false;
  const char* hit = strchr(p, stop);
  *begin = p;
  *end = hit ? hit : p + strlen(p);
  *cursor = hit ? hit + 1 : *end;
  return true;
}

}  // namespace

void parseTitleNumbers(const char* title, LevelNumbers* out) {
  out->major = out->minor = out->revision = 0;
  const char* cursor = title;
  const char* begin;
  const char* end;
  if (!nextPiece(&cursor, ' ', &begin, &end)) return;  // the product name
  if (nextPiece(&cursor, '.', &begin, &end)) out->major = pieceNumber(begin, end);
  if (nextPiece(&cursor, '.', &begin, &end)) out->minor = pieceNumber(begin, end);
  if (nextPiece(&cursor, ' ', &begin, &end)) out->revision = pieceNumber(begin, end);
}

void makeFreshRecord(unsigned char* rec) {
  memset(rec, 0, SYSLEVEL_SIZE);
  rec[SYSLEVEL_OFF_SIGNATURE] = 0xFF;
  rec[SYSLEVEL_OFF_SIGNATURE + 1] = 0xFF;
  memcpy(rec + SYSLEVEL_OFF_NAME, "SYSLEVEL", 9);
  rec[SYSLEVEL_OFF_FLAG] = 1;
  rec[SYSLEVEL_OFF_TABLE] = 0x25;
  memcpy(rec + SYSLEVEL_OFF_OLD_LEVEL, "-------_", SYSLEVEL_LEVEL_LEN);
  memcpy(rec + SYSLEVEL_OFF_LEVEL, "-------_", SYSLEVEL_LEVEL_LEN);
}

void stampRecord(unsigned char* rec, const char* title, const LevelNumbers& numbers,
                 char levelLetter) {
  rec[SYSLEVEL_OFF_VERSION] = (unsigned char)(((numbers.major & 15) << 4) | (numbers.minor & 15));

  const char* shown = (title != nullptr && *title != '\0') ? title : "<unknown>";
  strncpy(reinterpret_cast<char*>(rec + SYSLEVEL_OFF_TITLE), shown, SYSLEVEL_TITLE_LEN);

  snprintf(reinterpret_cast<char*>(rec + SYSLEVEL_OFF_VERSION_TEXT), SYSLEVEL_VERSION_TEXT_LEN,
           " %d.%d.%d %c", numbers.major, numbers.minor, numbers.revision, levelLetter);

  memcpy(rec + SYSLEVEL_OFF_OLD_LEVEL, rec + SYSLEVEL_OFF_LEVEL, SYSLEVEL_LEVEL_LEN);
  char level[SYSLEVEL_LEVEL_LEN];
  snprintf(level, sizeof level, "%02X%02X%02X%c", numbers.major & 255, numbers.minor & 255,
           numbers.revision & 255, levelLetter);
  // The 7 characters (hex digits are never cut, as each number is held to one byte), then "_".
  memcpy(rec + SYSLEVEL_OFF_LEVEL, level, SYSLEVEL_LEVEL_LEN - 1);
  rec[SYSLEVEL_OFF_LEVEL + SYSLEVEL_LEVEL_LEN - 1] = '_';
}
