// server/exec/handlers_stub.cpp -- placeholder handlers that refuse every statement, so that the
// server links while the execution layer is being built. Removed when the real handlers land.
#include "server/core/error_text.h"
#include "server/exec/handlers.h"

int norvSelect(TableRef*, FieldDesc*, CondDesc*, OrderDesc*, const char*) {
  return failWith("SELECT is not available yet");
}
int norvInsert(TableRef*, FieldDesc*, const char*) {
  return failWith("INSERT is not available yet");
}
int norvUpdate(TableRef*, FieldDesc*, CondDesc*, const char*) {
  return failWith("UPDATE is not available yet");
}
int norvDelete(TableRef*, CondDesc*, const char*) {
  return failWith("DELETE is not available yet");
}
