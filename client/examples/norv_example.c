/* client/examples/norv_example.c -- a small libnorv program: connects, selects a database, runs
 * a SELECT and prints the rows under their field names.
 *
 * usage: norv_example database "select ..." [host]
 * The port comes from NORV_TCP_PORT (default 4333); NULL values print as NULL.
 */
#include <norv.h>
#include <stdio.h>

int main(int argc, char** argv) {
  NorvResult* res;
  NorvField* field;
  char** row;
  int sock, i;

  if (argc < 3) {
    fprintf(stderr, "usage: %s database \"select ...\" [host]\n", argv[0]);
    return 2;
  }
  sock = norvConnect(argc > 3 ? argv[3] : NULL); /* NULL: localhost */
  if (sock < 0) {
    fprintf(stderr, "connect: %s\n", norvGetErrorText(NULL));
    return 1;
  }
  if (norvSelectDB(sock, argv[1]) < 0 || norvQuery(sock, argv[2]) < 0) {
    fprintf(stderr, "error: %s\n", norvGetErrorText(NULL));
    norvClose(sock);
    return 1;
  }
  res = norvStoreResult(); /* NULL when the statement returned no rows */
  if (res != NULL) {
    for (i = 0; (field = norvFetchField(res)) != NULL; i++)
      printf("%s%s", i ? "\t" : "", field->name);
    printf("\n");
    while ((row = norvFetchRow(res)) != NULL) {
      for (i = 0; i < res->numFields; i++) printf("%s%s", i ? "\t" : "", row[i] ? row[i] : "NULL");
      printf("\n");
    }
    printf("(%d rows)\n", res->numRows);
    norvFreeResult(res);
  }
  norvClose(sock);
  return 0;
}
