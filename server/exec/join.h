// server/exec/join.h -- the join of two tables into a temporary table, by key or by nested loops.
#ifndef NORV_SERVER_EXEC_JOIN_H
#define NORV_SERVER_EXEC_JOIN_H

#include <stddef.h>

struct CacheEntry;
struct CondDesc;

// Joins a and b (cache slots or an earlier joined table) into a new temporary table: the outer
// table's fields followed by the inner table's, rows outer-major in record order. Conditions it
// can already evaluate keep the result small; the caller evaluates the whole WHERE list again.
// Finds the pairs by key (a hash of either side, or the inner table's primary key) where that
// gives the nested loop's rows and errors (join.cpp says when). Returns the table (released by
// the caller with freeTmpTable) or null with errorText set.
CacheEntry* joinTables(CacheEntry* a, CacheEntry* b, CondDesc* conds, const char* db);

// Sets the bytes the hash join may hold for the rows it keeps (0: the defaults). For tests.
void setJoinMemoryBudget(size_t bytes);

// The same join by nested loops only; it defines the result.
CacheEntry* joinTablesByNestedLoop(CacheEntry* a, CacheEntry* b, CondDesc* conds);

// Copies the outer row's rowLen bytes and then the inner row's rowLen bytes to dest.
void concatRows(unsigned char* dest, CacheEntry* outer, const unsigned char* outerRow,
                CacheEntry* inner, const unsigned char* innerRow);

// 1 when no condition of the list has the connective OR (an empty list gives 1), else 0.
int allConjunctive(CondDesc* conds);

#endif
