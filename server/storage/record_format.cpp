// server/storage/record_format.cpp -- the row layout a table definition gives.
#include "server/storage/record_format.h"

#include "server/records/query.h"

// Walks a definition list once, taking the row length so far as the offset of each field's slot,
// and notes the primary key's place on the way for the code that builds key records.
static_assert(int{CHAR_TYPE_CODE} == int{TYPE_CHAR}, "the CHAR type word on disk is TYPE_CHAR");

RowLayout rowLayout(const FieldDesc* def, std::vector<int>* slotOffsets) {
  RowLayout layout;
  int keyOffset = -1;
  int index = 0;
  if (slotOffsets != nullptr) slotOffsets->clear();
  for (const FieldDesc* field = def; field != nullptr; field = field->next, ++index) {
    if (slotOffsets != nullptr) slotOffsets->push_back(static_cast<int>(layout.rowLen));
    if (field->flags & FLAG_PRIMARY_KEY) {
      ++layout.keyFields;
      layout.keyField = index;
      layout.keyLen = field->length;
      layout.keyType = field->type;
      keyOffset = static_cast<int>(layout.rowLen);
    }
    // The extra byte is the presence byte: fields of lengths 4 and 10 start at 0 and 5, and the
    // row takes 16.
    layout.rowLen += static_cast<int64_t>(field->length) + 1;
  }
  layout.keyOffset = layout.keyFields == 1 ? keyOffset : -1;
  return layout;
}
