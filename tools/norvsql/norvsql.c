/* tools/norvsql/norvsql.c -- a small SQL shell: runs one statement per input line against a
 * database of a Norv server and prints each result.
 *
 *   norvsql [-h host] database < statements
 *
 * Empty lines and lines starting with "#" are skipped. A SELECT prints its field names, then one
 * tab-separated line per row (NULL for an SQL NULL); other statements print "ok". An error is
 * printed as "error: <text>" on standard error and the shell goes on; the exit status is 1 when
 * any statement failed, 2 when the connection could not be made. */
#include <stdio.h>
#include <string.h>

#include "norv.h"

static void printResult(NorvResult* res) {
  NorvField* field;
  int first = 1;
  while ((field = norvFetchField(res)) != NULL) {
    printf("%s%s", first ? "" : "\t", field->name);
    first = 0;
  }
  printf("\n");
  char** row;
  while ((row = norvFetchRow(res)) != NULL) {
    for (int i = 0; i < res->numFields; ++i) {
      printf("%s%s", i == 0 ? "" : "\t", row[i] != NULL ? row[i] : "NULL");
    }
    printf("\n");
  }
}

int main(int argc, char** argv) {
  const char* host = NULL;
  int argi = 1;
  if (argc > 2 && strcmp(argv[1], "-h") == 0) {
    host = argv[2];
    argi = 3;
  }
  if (argi != argc - 1) {
    fprintf(stderr, "usage: norvsql [-h host] database < statements\n");
    return 2;
  }
  int sock = norvConnect(host);
  if (sock < 0) {
    fprintf(stderr, "error: %s\n", norvGetErrorText(NULL));
    return 2;
  }
  if (norvSelectDB(sock, argv[argi]) < 0) {
    fprintf(stderr, "error: %s\n", norvGetErrorText(NULL));
    norvClose(sock);
    return 2;
  }
  int failed = 0;
  static char line[32768];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') continue;
    if (norvQuery(sock, line) < 0) {
      fprintf(stderr, "error: %s\n", norvGetErrorText(NULL));
      failed = 1;
      continue;
    }
    NorvResult* res = norvStoreResult();
    if (res != NULL) {
      printResult(res);
      norvFreeResult(res);
    } else {
      printf("ok\n");
    }
  }
  norvClose(sock);
  return failed;
}
