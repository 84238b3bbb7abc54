// server/records/query.cpp -- what the connection loop hands the query entry.
#include "server/records/query.h"

thread_local StatementContext statementContext;
