// server/records/query.cpp -- what the connection loop hands the query entry.
#include "server/records/query.h"

StatementContext statementContext;
char*& currentDb = statementContext.db;
