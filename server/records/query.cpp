// server/records/query.cpp -- the process's query state and statement context.
#include "server/records/query.h"

QueryState queryState;
char* currentDb = nullptr;
int querySock = -1;
