// tools/relstamp/syslevel.h -- the SYSLEVEL record that relstamp writes or brings up to date.
//
// Layout of the record (166 bytes, little-endian, offsets from 0):
//     0   2  signature 0xFF 0xFF
//     2   9  "SYSLEVEL" and a NUL
//    11   4  zero
//    15   1  1
//    16  17  zero
//    33   4  37 (0x25), 32-bit little-endian
//    37   3  zero
//    40   1  version byte: (major & 15) << 4 | (minor & 15)
//    41   3  zero
//    44   8  the previous level (what stood at 52 before this stamp)
//    52   8  the level: "%02X%02X%02X%c" of major, minor, revision and level letter, "_" at 59
//    60  80  the product title, NUL-padded (no NUL when it fills the field)
//   140  26  the version text " %d.%d.%d %c" and its NUL; the bytes after it are kept
// Bytes the stamp does not name keep what the earlier file held.
#ifndef NORV_TOOLS_RELSTAMP_SYSLEVEL_H
#define NORV_TOOLS_RELSTAMP_SYSLEVEL_H

enum : int {
  SYSLEVEL_SIZE = 166,          // bytes of the whole record
  SYSLEVEL_OFF_SIGNATURE = 0,   // 2 bytes 0xFF
  SYSLEVEL_OFF_NAME = 2,        // "SYSLEVEL" and a NUL
  SYSLEVEL_OFF_FLAG = 15,       // 1
  SYSLEVEL_OFF_TABLE = 33,      // 37 as a 32-bit integer
  SYSLEVEL_OFF_VERSION = 40,    // version byte
  SYSLEVEL_OFF_OLD_LEVEL = 44,  // 8 bytes
  SYSLEVEL_OFF_LEVEL = 52,      // 8 bytes
  SYSLEVEL_LEVEL_LEN = 8,       // 7 characters and "_"
  SYSLEVEL_OFF_TITLE = 60,      // 80 bytes
  SYSLEVEL_TITLE_LEN = 80,
  SYSLEVEL_OFF_VERSION_TEXT = 140,  // 26 bytes
  SYSLEVEL_VERSION_TEXT_LEN = 26,
};

// The product title and level letter built into relstamp.
extern const char* const RELSTAMP_TITLE;  // "Norv 1.0.16 for OS/2"
constexpr char RELSTAMP_LEVEL = 'e';

struct LevelNumbers {
  int major;
  int minor;
  int revision;
};

// Takes the numbers from a title: the first word is skipped, then the major number runs up to
// the first ".", the minor up to the next "." and the revision up to the next blank. Each is a
// decimal integer; a missing piece gives 0.
void parseTitleNumbers(const char* title, LevelNumbers* out);

// Fills rec (SYSLEVEL_SIZE bytes) with the record used when there is no earlier file.
void makeFreshRecord(unsigned char* rec);

// Stamps title, numbers and level letter into rec, moving the level at 52 to 44 first.
void stampRecord(unsigned char* rec, const char* title, const LevelNumbers& numbers,
                 char levelLetter);

#endif  // NORV_TOOLS_RELSTAMP_SYSLEVEL_H
