// tools/norvsql/hints.h -- the HINT line norvsql prints beside the server's error for the
// commonest mistakes: a table that does not exist (names are case-sensitive), an ORDER BY field
// outside the select list, aggregates, IS NULL and parentheses (which the dialect lacks), and an
// INT out of range.
#ifndef NORV_TOOLS_NORVSQL_HINTS_H
#define NORV_TOOLS_NORVSQL_HINTS_H

#include <string>

// The hint for `statement` failing with the server's `errorText`; empty when there is none.
std::string hintFor(const std::string& statement, const std::string& errorText);

#endif
