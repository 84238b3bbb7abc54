// server/exec/row_line.cpp -- the row lines of a SELECT reply, from values or from a row's
// slots, and the width of the widest line a field list can make.
#include "server/exec/row_line.h"

#include <stdio.h>
#include <string.h>

#include <charconv>
#include <cmath>

#include "server/base/debug.h"
#include "server/exec/row_slots.h"
#include "server/records/query.h"

namespace {

// The text "%.16g" makes of a REAL; finite values through to_chars, which writes the same text
// without the cost of printf.
void formatReal(char* out, size_t size, double value) {
  if (!std::isfinite(value)) {
    snprintf(out, size, "%.16g", value);
    return;
  }
  std::to_chars_result r =
      std::to_chars(out, out + size - 1, value, std::chars_format::general, 16);
  if (r.ec != std::errc()) {
    snprintf(out, size, "%.16g", value);
    return;
  }
  *r.ptr = 0;
}

// Appends `text` of `length` bytes at *pos when it fits in size bytes with a terminator.
bool append(char* buffer, size_t size, size_t* pos, const char* text, size_t length) {
  if (*pos + length >= size) return false;
  memcpy(buffer + *pos, text, length);
  *pos += length;
  buffer[*pos] = 0;
  return true;
}

// Finds the end of the text already in buffer. False when there is no room at all.
bool startLine(char* buffer, size_t size, size_t* pos) {
  if (size == 0) return false;
  *pos = strnlen(buffer, size - 1);
  buffer[*pos] = 0;
  return true;
}

// One value of a row line: "%d:" (its length) and its text.
bool appendText(char* buffer, size_t size, size_t* pos, const char* text, size_t length) {
  char prefix[16];
  char* end = std::to_chars(prefix, prefix + sizeof prefix - 1, int(length)).ptr;
  *end++ = ':';
  return append(buffer, size, pos, prefix, size_t(end - prefix)) &&
         append(buffer, size, pos, text, length);
}

bool appendInt(char* buffer, size_t size, size_t* pos, int32_t value) {
  char number[16];
  char* end = std::to_chars(number, number + sizeof number, value).ptr;
  return appendText(buffer, size, pos, number, size_t(end - number));
}

bool appendReal(char* buffer, size_t size, size_t* pos, double value) {
  char number[32];
  formatReal(number, sizeof number, value);
  return appendText(buffer, size, pos, number, strlen(number));
}

// Characters of the longest value text of each type: "-2147483648", and "%.16g" of a negative
// REAL with a three-digit negative exponent ("-1.234567890123457e-308").
enum { INT_TEXT_MAX = 11, REAL_TEXT_MAX = 23 };

size_t decimalDigits(size_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) digits++;
  return digits;
}

// Bytes of the longest "%d:" prefix and text a value of the field can make.
size_t widestValue(const FieldDesc* field) {
  size_t text = 0;
  switch (field->type) {
    case TYPE_INT:
      text = INT_TEXT_MAX;
      break;
    case TYPE_REAL:
      text = REAL_TEXT_MAX;
      break;
    case TYPE_CHAR:
      text = size_t(field->length < 0 ? 0 : field->length);
      break;
    default:
      break;
  }
  size_t withPrefix = decimalDigits(text) + 1 + text;
  return withPrefix > 3 ? withPrefix : 3;  // a NULL is "-2:"
}

}  // namespace

int formatPacket(char* buffer, size_t size, FieldDesc* fields) {
  TraceScope trace("formatPacket()");
  size_t pos = 0;
  if (!startLine(buffer, size, &pos)) return -1;
  for (FieldDesc* field = fields; field; field = field->next) {
    Value* value = field->value;
    bool fits = true;
    if (!value || value->isNull) {
      fits = append(buffer, size, &pos, "-2:", 3);
    } else if (value->type == TYPE_INT) {
      fits = appendInt(buffer, size, &pos, value->asInt);
    } else if (value->type == TYPE_REAL) {
      fits = appendReal(buffer, size, &pos, value->asReal);
    } else {
      const char* text = value->type == TYPE_CHAR && value->asText ? value->asText : "";
      fits = appendText(buffer, size, &pos, text, strlen(text));
    }
    if (!fits) return -1;
  }
  return append(buffer, size, &pos, "\n", 1) ? 0 : -1;
}

int formatPacket(char* buffer, size_t size, FieldDesc* fields, const unsigned char* row,
                 const int* offsets) {
  TraceScope trace("formatPacket()");
  size_t pos = 0;
  if (!startLine(buffer, size, &pos)) return -1;
  int idx = 0;
  for (FieldDesc* field = fields; field; field = field->next, idx++) {
    const unsigned char* slot = row + offsets[idx];
    const unsigned char* bytes = slot + 1;
    bool fits = true;
    if (field->type == TYPE_NONE || slot[0] == 0) {
      fits = append(buffer, size, &pos, "-2:", 3);
    } else if (field->type == TYPE_INT) {
      fits = appendInt(buffer, size, &pos, slotInt(bytes, field->length));
    } else if (field->type == TYPE_REAL) {
      fits = appendReal(buffer, size, &pos, slotReal(bytes, field->length));
    } else if (field->type == TYPE_CHAR) {
      const char* text = reinterpret_cast<const char*>(bytes);
      fits = appendText(buffer, size, &pos, text,
                        strnlen(text, size_t(field->length < 0 ? 0 : field->length)));
    } else {
      fits = appendText(buffer, size, &pos, "", 0);
    }
    if (!fits) return -1;
  }
  return append(buffer, size, &pos, "\n", 1) ? 0 : -1;
}

size_t widestRowLine(const FieldDesc* fields) {
  size_t bytes = 1;  // the line end
  for (const FieldDesc* field = fields; field; field = field->next) bytes += widestValue(field);
  return bytes;
}
