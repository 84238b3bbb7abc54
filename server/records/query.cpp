// server/records/query.cpp -- the process's query state and statement context.
#include "server/records/query.h"

QueryState queryState;
StatementContext statementContext;
char*& currentDb = statementContext.db;
int& querySock = statementContext.sock;
int& replySock = statementContext.sock;
