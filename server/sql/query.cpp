// server/sql/query.cpp -- the process's query state and statement context.
#include "server/sql/query.h"

QueryState queryState;
char* currentDb = nullptr;
int querySock = -1;
