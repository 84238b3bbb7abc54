// client/query.cpp -- selecting a database, sending statements, reading row packets into lists,
// the pending result and the result handles with their cursors.
//
// A SELECT's answer is read completely as soon as its header arrives: the rows, an end line, one
// description row per field and a second end line. It waits as the pending result until
// norvStoreResult moves it into a handle; the next SELECT releases a result never stored.
//
// Row packets are parsed strictly within the bytes received: each value is an optional "-",
// digits and ":", then that many bytes ("-2:" is a NULL). A value that runs past the packet, a
// missing ":", a negative length other than -2, too few values, a NULL in a description row or a
// description count that differs from the header's field count make the reply malformed; the
// connection is then dropped, because the rest of the answer can no longer be trusted.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "client/client_state.h"
#include "common/packet.h"

// "3:", the statement and "\n" fill one packet at most.
static_assert(NORV_MAX_STATEMENT + 3 == MAX_PACKET, "NORV_MAX_STATEMENT follows the packet size");

namespace {

const char* const OUT_OF_MEMORY_TEXT = "Out of memory";
const char* const NAME_TOO_LONG_TEXT = "Database name too long for one packet";
const char* const NO_UNREAD_REPLY_TEXT = "No statement sent ahead awaits its reply";

// The result being received, until norvStoreResult takes it.
RowNode* pendingRows = nullptr;
RowNode* pendingFields = nullptr;
int pendingRowCount = 0;
int pendingFieldCount = 0;
int expectedFields = 0;  // values each row packet carries

unsigned long addressOf(const void* p) { return (unsigned long)(uintptr_t)p; }

void releasePending() {
  freeRows(pendingRows);
  freeRows(pendingFields);
  pendingRows = pendingFields = nullptr;
  pendingRowCount = pendingFieldCount = 0;
}

RowNode* newRow(int values) {
  RowNode* row = (RowNode*)calloc(1, sizeof(RowNode));
  if (row == nullptr) return nullptr;
  row->values = (char**)calloc((size_t)values, sizeof(char*));
  if (row->values == nullptr) {
    free(row);
    return nullptr;
  }
  row->count = values;
  clientDebugPrint(CLIENT_DEBUG_MALLOC, "Query data row - malloc @ %lX of %d\n", addressOf(row),
                   (int)(sizeof(RowNode) + (size_t)values * sizeof(char*)));
  return row;
}

enum { PARSE_OK = 0, PARSE_BAD = -1, PARSE_NO_MEMORY = -2 };

// Parses the values of one row packet [p, end) into `row`.
int parseRow(const char* p, const char* end, RowNode* row, int noNulls) {
  for (int valueIdx = 0; valueIdx < row->count; ++valueIdx) {
    const char* q = p;
    if (q < end && *q == '-') ++q;
    const char* digits = q;
    while (q < end && *q >= '0' && *q <= '9') ++q;
    if (q == digits || q >= end || *q != ':') return PARSE_BAD;
    int len = leadingInt(p, q, nullptr);
    p = q + 1;
    if (len == VALUE_NULL) {
      if (noNulls) return PARSE_BAD;
      continue;
    }
    if (len < 0 || len > end - p) return PARSE_BAD;
    char* value = (char*)malloc((size_t)len + 1);
    if (value == nullptr) return PARSE_NO_MEMORY;
    memcpy(value, p, (size_t)len);
    value[len] = '\0';
    row->values[valueIdx] = value;
    p += len;
  }
  return PARSE_OK;
}

}  // namespace

// ---- Row lists -----------------------------------------------------------------------------

int readRows(int sock, int expected, int noNulls, RowNode** rows) {
  *rows = nullptr;
  RowNode* head = nullptr;
  RowNode** tail = &head;
  int count = 0;
  int len = receivePacket(sock);
  if (len < 1) return failConnection(sock, GONE_AWAY_TEXT);
  for (;;) {
    const char* text = wireBuf.payload;
    int status = leadingInt(text, text + len, nullptr);
    if (status == STATUS_END) break;
    if (status == STATUS_ERROR) {
      freeRows(head);
      takeServerError(len);
      return -1;
    }
    RowNode* row = newRow(expected);
    if (row == nullptr) {
      freeRows(head);
      return failConnection(sock, OUT_OF_MEMORY_TEXT);
    }
    *tail = row;
    tail = &row->next;
    ++count;
    int parsed = parseRow(text, text + len, row, noNulls);
    if (parsed != PARSE_OK) {
      freeRows(head);
      return failConnection(sock, parsed == PARSE_BAD ? BAD_PACKET_TEXT : OUT_OF_MEMORY_TEXT);
    }
    len = receivePacket(sock);
    if (len < 1) {
      freeRows(head);
      return failConnection(sock, GONE_AWAY_TEXT);
    }
  }
  *rows = head;
  return count;
}

namespace {

void releaseRows(RowNode* rows, bool logged) {
  while (rows != nullptr) {
    RowNode* next = rows->next;
    for (int valueIdx = 0; valueIdx < rows->count; ++valueIdx) free(rows->values[valueIdx]);
    free(rows->values);
    if (logged)
      clientDebugPrint(CLIENT_DEBUG_MALLOC, "Query data row - free @ %lX\n", addressOf(rows));
    free(rows);
    rows = next;
  }
}

}  // namespace

void freeRows(RowNode* rows) { releaseRows(rows, true); }

void freeDescriptionRows(RowNode* rows) { releaseRows(rows, false); }

int rowsToFields(const RowNode* rows, NorvField** fields) {
  *fields = nullptr;
  NorvField* head = nullptr;
  NorvField** tail = &head;
  int count = 0;
  for (const RowNode* row = rows; row != nullptr; row = row->next) {
    if (row->count < DESC_VALUES) {  // never the case for rows read with DESC_VALUES
      freeFields(head);
      return -1;
    }
    char* const* v = row->values;
    NorvField* field = (NorvField*)calloc(1, sizeof(NorvField));
    if (field == nullptr) {
      freeFields(head);
      return -1;
    }
    clientDebugPrint(CLIENT_DEBUG_MALLOC, "Field List Entry - malloc @ %lX of %d\n",
                     addressOf(field), (int)sizeof(NorvField));
    *tail = field;
    tail = &field->next;
    field->table = strdup(v[0] ? v[0] : "");
    field->name = strdup(v[1] ? v[1] : "");
    if (field->table == nullptr || field->name == nullptr) {
      freeFields(head);
      return -1;
    }
    const char* type = v[2] ? v[2] : "";
    const char* length = v[3] ? v[3] : "";
    field->type = leadingInt(type, type + strlen(type), nullptr);
    field->length = leadingInt(length, length + strlen(length), nullptr);
    if (v[4] && v[4][0] == 'Y') field->flags |= FLAG_NOT_NULL;
    if (v[5] && v[5][0] == 'Y') field->flags |= FLAG_PRIMARY_KEY;
    ++count;
  }
  *fields = head;
  return count;
}

void freeFields(NorvField* fields) {
  while (fields != nullptr) {
    NorvField* next = fields->next;
    free(fields->table);
    free(fields->name);
    clientDebugPrint(CLIENT_DEBUG_MALLOC, "Field List Entry- free @ %lX\n", addressOf(fields));
    free(fields);
    fields = next;
  }
}

NorvResult* allocResult(void) {
  NorvResult* result = (NorvResult*)calloc(1, sizeof(NorvResult));
  if (result != nullptr)
    clientDebugPrint(CLIENT_DEBUG_MALLOC, "Result Handle - malloc @ %lX of %d\n", addressOf(result),
                     (int)sizeof(NorvResult));
  return result;
}

// ---- Selecting a database and sending statements -------------------------------------------

int norvSelectDB(int sock, const char* db) {
  if (db == nullptr) db = "";
  clientDebugPrint(CLIENT_DEBUG_API, "Select Database = \"%s\"\n", db);
  clientErrorText[0] = '\0';
  currentSock = sock;
  return statusCommand(sock, REQ_INIT_DB, db, NAME_TOO_LONG_TEXT);
}

namespace {

// Debug line, error text and current socket of a statement about to be sent.
const char* startStatement(int sock, const char* query) {
  if (query == nullptr) query = "";
  clientDebugPrint(CLIENT_DEBUG_QUERY, "Query = \"%s\"\n", query);
  clientErrorText[0] = '\0';
  currentSock = sock;
  return query;
}

// Sends (or, without `sendNow`, gathers) one statement, counted for cancel requests before it
// leaves (a request sent while it runs must name it). putRequest's results.
int sendStatement(int sock, const char* query, bool sendNow) {
  ClientConn* conn = findConnection(sock);
  if (conn != nullptr) ++conn->cancel.queriesSent;
  int rc = putRequest(sock, REQ_QUERY, query, QUERY_TOO_LONG_TEXT, sendNow);
  if (rc == -2 && conn != nullptr) --conn->cancel.queriesSent;  // refused before anything was sent
  return rc;
}

// Reads the reply to one statement: its status line and, for a SELECT, the whole answer, which
// becomes the pending result.
int readStatementReply(int sock) {
  int len = readReply(sock);
  if (len < 0) return -1;
  const char* text = wireBuf.payload;
  const char* end = text + len;
  if (leadingInt(text, end, nullptr) == STATUS_ERROR) {
    takeServerError(len);
    return -1;
  }
  const char* colon = (const char*)memchr(text, ':', (size_t)len);
  if (colon == nullptr) return 0;
  int fieldCount = leadingInt(colon + 1, end, nullptr);
  if (fieldCount <= 0) return 0;  // "1:\n": a statement without rows

  releasePending();
  if (fieldCount > MAX_RESULT_FIELDS) return failConnection(sock, BAD_PACKET_TEXT);
  expectedFields = fieldCount;
  RowNode* rows = nullptr;
  int rowCount = readRows(sock, expectedFields, 0, &rows);
  if (rowCount < 0) return -1;
  expectedFields = DESC_VALUES;
  RowNode* fields = nullptr;
  int descCount = readRows(sock, expectedFields, 1, &fields);
  if (descCount < 0) {
    freeRows(rows);
    return -1;
  }
  if (descCount != fieldCount) {
    freeRows(rows);
    freeRows(fields);
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  pendingRows = rows;
  pendingRowCount = rowCount;
  pendingFields = fields;
  pendingFieldCount = descCount;
  return 0;
}

}  // namespace

int norvQuery(int sock, const char* query) {
  query = startStatement(sock, query);
  if (sendStatement(sock, query, true) < 0) return -1;
  return readStatementReply(sock);
}

int norvSendQuery(int sock, const char* query) {
  query = startStatement(sock, query);
  if (sendStatement(sock, query, false) < 0) return -1;
  ++findConnection(sock)->unreadReplies;
  return 0;
}

int norvReadReply(int sock) {
  clientErrorText[0] = '\0';
  currentSock = sock;
  ClientConn* conn = findConnection(sock);
  if (conn == nullptr) {
    setClientError("%s", GONE_AWAY_TEXT);
    return -1;
  }
  if (conn->unreadReplies == 0) {
    setClientError("%s", NO_UNREAD_REPLY_TEXT);
    return -1;
  }
  --conn->unreadReplies;
  return readStatementReply(sock);
}

int norvUnreadReplies(int sock) {
  ClientConn* conn = findConnection(sock);
  return conn != nullptr ? conn->unreadReplies : 0;
}

// ---- Result handles ------------------------------------------------------------------------

NorvResult* norvStoreResult(void) {
  if (pendingRows == nullptr && pendingFields == nullptr) return nullptr;
  NorvResult* result = allocResult();
  if (result == nullptr) return nullptr;
  NorvField* fields = nullptr;
  int fieldCount = rowsToFields(pendingFields, &fields);
  if (fieldCount < 0) {
    free(result);
    return nullptr;
  }
  result->queryData = result->cursor = pendingRows;
  result->numRows = pendingRowCount;
  result->fieldData = result->fieldCursor = fields;
  result->numFields = fieldCount;
  freeDescriptionRows(pendingFields);
  pendingRows = pendingFields = nullptr;
  pendingRowCount = pendingFieldCount = 0;
  return result;
}

char** norvFetchRow(NorvResult* result) {
  if (result == nullptr || result->cursor == nullptr) return nullptr;
  RowNode* row = result->cursor;
  result->cursor = row->next;
  return row->values;
}

NorvField* norvFetchField(NorvResult* result) {
  if (result == nullptr || result->fieldCursor == nullptr) return nullptr;
  NorvField* field = result->fieldCursor;
  result->fieldCursor = field->next;
  return field;
}

void norvDataSeek(NorvResult* result, int position) {
  if (result == nullptr) return;
  RowNode* row = result->queryData;
  for (int step = 0; step < position && row != nullptr; ++step) row = row->next;
  result->cursor = row;
}

void norvFieldSeek(NorvResult* result, int position) {
  if (result == nullptr) return;
  NorvField* field = result->fieldData;
  for (int step = 0; step < position && field != nullptr; ++step) field = field->next;
  result->fieldCursor = field;
}

void norvFreeResult(NorvResult* result) {
  if (result == nullptr) return;
  freeRows(result->queryData);
  freeFields(result->fieldData);
  clientDebugPrint(CLIENT_DEBUG_MALLOC, "Result Handle - Free @ %lX\n", addressOf(result));
  free(result);
}
