/* client/tests/install/project/install_check.c -- uses the installed libnorv as any outside
 * program would: connects, reports the server, lists the databases, selects one and lists its
 * tables.
 *
 * usage: install_check host database      (port from NORV_TCP_PORT)
 */
#include <norv.h>
#include <stdio.h>

static int listAll(const char* label, NorvResult* res) {
  char** row;
  if (res == NULL) {
    fprintf(stderr, "%s: %s\n", label, norvGetErrorText(NULL));
    return -1;
  }
  while ((row = norvFetchRow(res)) != NULL) printf("%s: %s\n", label, row[0] ? row[0] : "NULL");
  norvFreeResult(res);
  return 0;
}

int main(int argc, char** argv) {
  int sock;
  if (argc != 3) {
    fprintf(stderr, "usage: %s host database\n", argv[0]);
    return 2;
  }
  sock = norvConnect(argv[1]);
  if (sock < 0) {
    fprintf(stderr, "connect: %s\n", norvGetErrorText(NULL));
    return 1;
  }
  printf("library %s, server %s, protocol %d, %s\n", NORV_LIB_VERSION_TEXT, norvGetServerInfo(),
         norvGetProtoInfo(), norvGetHostInfo());
  if (listAll("database", norvListDBs(sock)) < 0) return 1;
  if (norvSelectDB(sock, argv[2]) < 0) {
    fprintf(stderr, "select: %s\n", norvGetErrorText(NULL));
    return 1;
  }
  if (listAll("table", norvListTables(sock)) < 0) return 1;
  norvClose(sock);
  return 0;
}
