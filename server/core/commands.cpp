// server/core/commands.cpp -- the commands of a ready client: one table of code, name, gates and
// function, and serveCommand, which reads the packet, logs it, runs the command's gates in the
// table's order and calls its function.
//
// A gate that fails answers its refusal line and the command does not run; the connection stays
// open. The name argument of a command is taken by its name gate, so a command's function finds
// it in the call, already checked.
#include "server/core/commands.h"

#include <limits.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>

#include "common/packet.h"
#include "common/protocol.h"
#include "common/scram.h"
#include "common/socket_io.h"
#include "server/acl/acl.h"
#include "server/acl/user_file.h"
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/base/statement_budget.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"
#include "server/core/statement_pool.h"
#include "server/exec/catalog_reply.h"
#include "server/query/query_entry.h"
#include "server/records/query.h"
#include "server/storage/journal.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_locks.h"

namespace {

enum {
  INIT_DB_NAME_SIZE = 30,  // bytes of the database name of Init DB, terminator included
  CANCEL_KEY_BYTES = 18,   // random bytes of a cancel key (24 characters of base64)
};

std::atomic<unsigned> rulesGeneration{0};  // advances with every Reload

// What a gate tests before a command runs.
enum CommandGate : int {
  GATE_NONE = 0,    // ends a command's list of gates
  GATE_DATABASE,    // a database is selected, else "No Database Selected"
  GATE_ADMIN,       // the connection is the administrator's, else "Permission denied"
  GATE_DB_NAME,     // the name argument is there, else "No Database Selected"
  GATE_TABLE_NAME,  // the name argument is there, else "No Table Selected"
};

enum { MAX_GATES = 2 };  // gates of one command

// One command being served. A command a worker runs sees no connection record, only what it
// needs of it: the database and the access level.
struct CommandCall {
  int sock;
  Connection* conn;  // null on a worker
  int len;           // bytes of the packet
  char* name;        // the name argument once a name gate took it (heap), else null
  const char* db;    // the connection's database, or null
  int access;
};

// The command functions. Each returns false only when it closed the last connection, which
// ends the command without its closing line.
bool runQuit(CommandCall& call) { return !closeConnection(call.sock, CLOSE_QUIT); }

bool runInitDb(CommandCall& call) {
  char* name = call.name;
  ConnSlot* slot = &call.conn->slot;
  // The name is kept in a buffer of INIT_DB_NAME_SIZE bytes: a longer one is cut there (and
  // then refused by the storage name check, since database names have at most 19 characters).
  if (strlen(name) >= INIT_DB_NAME_SIZE) name[INIT_DB_NAME_SIZE - 1] = '\0';
  debugPrint(DEBUG_GENERAL, "DBName = %s\n", name);
  int level = checkDbAccess(name, slot);
  if (level == ACCESS_NONE) {
    sendErrorLine(call.sock, "Access to database denied");
  } else if (norvInit(name) < 0) {
    sendErrorLine(call.sock, nullptr);
  } else {
    // The selection is in place before the client learns of it.
    free(slot->db);
    slot->db = name;
    call.name = nullptr;
    slot->access = level;
    sendOkLine(call.sock);
  }
  return true;
}

bool runQuery(CommandCall& call) {
  char* text = strdup(call.len > 2 ? wireBuf.payload + 2 : "");
  if (text == nullptr) {
    sendErrorLine(call.sock, "Out of memory");
    return true;
  }
  if (debugEnabled(DEBUG_QUERY)) fputs("\n", stderr);
  debugPrint(DEBUG_QUERY, "Query = %s", text);
  statementContext.db = const_cast<char*>(call.db);
  setCurrentAccess(call.access);
  norvParseQuery(text, call.sock);
  statementContext.db = nullptr;
  free(text);
  return true;
}

bool runDbList(CommandCall& call) {
  replyDatabaseList(call.sock);
  return true;
}

bool runTableList(CommandCall& call) {
  replyTableList(call.sock, call.db);
  return true;
}

bool runFieldList(CommandCall& call) {
  StatementLocks locks;
  LockRequest request;
  request.db = call.db;
  request.tables.push_back({call.name, false});
  locks.take(request);
  replyFieldList(call.sock, call.name, call.db);
  return true;
}

// Making or dropping a database waits for the statements running in it.
void lockDatabase(StatementLocks& locks, const char* db) {
  LockRequest request;
  request.db = db;
  request.wholeDb = true;
  locks.take(request);
}

bool runCreateDb(CommandCall& call) {
  StatementLocks locks;
  lockDatabase(locks, call.name);
  replyCreateDatabase(call.sock, call.name);
  return true;
}

bool runDropDb(CommandCall& call) {
  StatementLocks locks;
  lockDatabase(locks, call.name);
  replyDropDatabase(call.sock, call.name);
  return true;
}

// Every ready connection's level follows the rules now in force.
// (A connection whose command a worker runs keeps its level until the command has ended.)
void recomputeAccessLevels() {
  ++rulesGeneration;
  forEachOpen([](int, Connection& conn) {
    if (conn.job) {
      conn.levelStale = true;
    } else if (conn.phase == Connection::READY && conn.slot.db != nullptr) {
      conn.slot.access = checkDbAccess(conn.slot.db, &conn.slot);
    }
  });
}

bool runReloadAcl(CommandCall& call) {
  formatEndLine();
  // Both files are read; each is replaced only when it was read whole. The rule file's failure
  // line wins over the user file's.
  reloadUsers();
  reloadAcl(call.sock);
  writePacket(call.sock);
  recomputeAccessLevels();
  return true;
}

// The connection's cancel key, made on the first request: random, so that nobody can name
// another client's statement.
bool runCancelKey(CommandCall& call) {
  std::string& key = call.conn->cancelKey;
  char made[40];
  if (key.empty() && randomBase64(CANCEL_KEY_BYTES, made, sizeof made)) key = made;
  if (key.empty()) {
    sendErrorLine(call.sock, "Out of memory");
  } else {
    sendPacketf(call.sock, "1:%s\n", key.c_str());
  }
  return true;
}

// Stops the named statement when it is the one running on the connection whose key is given,
// and that connection is the same user's. The answer is the same whatever happened, so it tells
// nobody whether the key or the statement exists.
bool runCancel(CommandCall& call) {
  const char* text = call.len > 3 ? wireBuf.payload + 3 : "";
  const char* space = strchr(text, ' ');
  long long number = space != nullptr ? strtoll(space + 1, nullptr, 10) : 0;
  std::string key = space != nullptr ? std::string(text, size_t(space - text)) : "";
  const char* user = call.conn->slot.user;
  forEachOpen([&](int, Connection& conn) {
    if (number <= 0 || key.empty() || conn.cancelKey.size() != key.size()) return;
    if (CRYPTO_memcmp(conn.cancelKey.data(), key.data(), key.size()) != 0) return;
    if (user == nullptr || conn.slot.user == nullptr || strcasecmp(user, conn.slot.user) != 0)
      return;
    // The statement running now, or one whose packet the server has not taken yet: that one
    // stops as soon as it starts. One that has ended is left alone.
    if (conn.job) {
      if (number >= conn.job->stop.running.load()) conn.job->stop.wanted = number;
    } else if (number > conn.queriesTaken) {
      conn.cancelAhead = number;
    }
  });
  sendOkLine(call.sock);
  return true;
}

[[noreturn]] bool runShutdown(CommandCall& call) {
  sendEndLine(call.sock);
  serverShutdown(-1);  // the reply leaves with every other queued one
  exit(0);
}

// Where a command runs when there is a pool: the loop's own commands change the connection
// table, a connection's selection or the rules, or are quick listings; the others read or
// change tables and may take long.
enum CommandPlace : bool { ON_LOOP = false, IN_POOL = true };

struct CommandKind {
  int code;
  const char* name;  // for the debug line
  CommandGate gates[MAX_GATES];
  bool (*run)(CommandCall& call);
  CommandPlace place;
};

const CommandKind COMMAND_KINDS[] = {
    {REQ_QUIT, "Quit", {}, runQuit, ON_LOOP},
    {REQ_INIT_DB, "Init DB", {GATE_DB_NAME}, runInitDb, ON_LOOP},
    {REQ_QUERY, "Query", {GATE_DATABASE}, runQuery, IN_POOL},
    {REQ_DB_LIST, "DB List", {}, runDbList, ON_LOOP},
    {REQ_TABLE_LIST, "Table List", {GATE_DATABASE}, runTableList, ON_LOOP},
    {REQ_FIELD_LIST, "Field List", {GATE_DATABASE, GATE_TABLE_NAME}, runFieldList, IN_POOL},
    {REQ_CREATE_DB, "Create DB", {GATE_ADMIN, GATE_DB_NAME}, runCreateDb, IN_POOL},
    {REQ_DROP_DB, "Drop DB", {GATE_ADMIN, GATE_DB_NAME}, runDropDb, IN_POOL},
    {REQ_RELOAD_ACL, "Reload ACL", {GATE_ADMIN}, runReloadAcl, ON_LOOP},
    {REQ_SHUTDOWN, "Shutdown", {GATE_ADMIN}, runShutdown, ON_LOOP},
    {REQ_CANCEL_KEY, "Cancel Key", {}, runCancelKey, ON_LOOP},
    {REQ_CANCEL, "Cancel", {}, runCancel, ON_LOOP},
};

const CommandKind* commandKind(int code) {
  for (const CommandKind& kind : COMMAND_KINDS) {
    if (kind.code == code) return &kind;
  }
  return nullptr;
}

// Text of a name argument: from the third character up to the first "\n" or "\r". Null when
// memory ran out.
char* nameArgument(int len) {
  const char* start = len > 2 ? wireBuf.payload + 2 : "";
  return strndup(start, strcspn(start, "\r\n"));
}

// Runs one gate: null when it lets the command pass, else the refusal line's text.
const char* gateRefusal(CommandGate gate, CommandCall& call) {
  switch (gate) {
    case GATE_DATABASE:
      return call.db == nullptr ? "No Database Selected" : nullptr;
    case GATE_ADMIN:
      return isAdmin(&call.conn->slot) ? nullptr : "Permission denied";
    case GATE_DB_NAME:
    case GATE_TABLE_NAME:
      call.name = nameArgument(call.len);
      if (call.name == nullptr) return "Out of memory";
      if (*call.name != '\0') return nullptr;
      return gate == GATE_DB_NAME ? "No Database Selected" : "No Table Selected";
    case GATE_NONE:
      break;
  }
  return nullptr;
}

// The refusal line's text of a command, or null when it may run: "Unknown command" for a code
// outside the table, else the first gate in the command's order that fails.
const char* commandRefusal(const CommandKind* kind, CommandCall& call) {
  if (kind == nullptr) return "Unknown command";
  const char* refusal = nullptr;
  for (int gateIdx = 0; refusal == nullptr && gateIdx < MAX_GATES; ++gateIdx) {
    refusal = gateRefusal(kind->gates[gateIdx], call);
  }
  return refusal;
}

// The command code of a packet of `len` bytes in wireBuf, -1 for one outside the table's range,
// and in *shown the number as read for the debug line, held to the int range so that a wider
// number never shows as another code. A failed read is a Quit.
int readCommandCode(int sock, int len, int* shown) {
  if (len < 1) {
    debugPrint(DEBUG_GENERAL, "Command read on sock %d failed!\n", sock);
    *shown = REQ_QUIT;
    return REQ_QUIT;
  }
  long value = strtol(wireBuf.payload, nullptr, 10);
  *shown = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
  return (value < 0 || value > REQ_CANCEL) ? -1 : (int)value;
}

// Hands the command to a worker: a copy of its packet and of what it needs of the connection,
// and the channel its replies come back through. False when memory ran out for them.
bool submitToPool(const CommandKind& kind, CommandCall& call, Connection& conn) try {
  auto job = std::make_unique<PoolJob>();
  job->sock = call.sock;
  job->code = kind.code;
  job->packet.assign(wireBuf.payload, call.len > 0 ? static_cast<size_t>(call.len) : 0);
  job->hasDb = call.db != nullptr;
  if (job->hasDb) job->db = call.db;
  job->access = call.access;
  job->name = call.name;
  call.name = nullptr;
  job->channel = std::make_shared<ReplyChannel>();
  job->channel->plainSocket = !conn.slot.tls;
  job->rulesSeen = rulesGeneration.load();
  job->channel->stop.running = conn.queriesTaken;
  job->channel->stop.wanted = conn.cancelAhead;
  conn.job = job->channel;
  submitPoolJob(std::move(job));
  return true;
} catch (const std::bad_alloc&) {
  conn.job.reset();
  return false;
}

// Runs one command on a worker (its packet in the worker's wireBuf): the replies go into the
// channel; the failures and budget of what runs outside a statement are the worker's own.
// `refusal` (a gate's) is answered instead when it is set.
void runOnWorker(const CommandKind* kind, const char* refusal, CommandCall& call,
                 ReplyChannel& channel) {
  ErrorText errors;
  ErrorTextScope errorScope(&errors);
  StatementBudget budget;
  StatementBudgetScope budgetScope(&budget);
  captureReplies(&channel);
  statementStop = &channel.stop;
  journalDeferDurability(true);
  try {
    if (refusal != nullptr) {
      sendErrorLine(call.sock, refusal);
    } else if (kind != nullptr) {
      kind->run(call);
    }
  } catch (const std::bad_alloc&) {
    sendErrorLine(call.sock, "Out of memory");
  }
  journalDeferDurability(false);
  // The statement's locks are let go: now its success waits for its sync, shared with the
  // statements that committed meanwhile. When that sync fails, the reply becomes the failure.
  if (journalAwaitDeferred() != 0) {
    bool held = false;
    {
      std::lock_guard<std::mutex> hold(channel.lock);
      held = channel.held;
      if (held) channel.pending.resize(channel.heldFrom);
    }
    if (held) sendErrorLine(call.sock, nullptr);
  }
  {
    std::lock_guard<std::mutex> hold(channel.lock);
    channel.held = false;
  }
  statementStop = nullptr;
  captureReplies(nullptr);
  takeFailedSendSocket();
  releaseCacheHolds();
}

// How long a worker waits for a connection's next packet before it gives the connection back.
const long NEXT_PACKET_WAIT_MICROS = 200;

}  // namespace

void runPooledCommand(PoolJob& job) {
  size_t len = job.packet.size() < size_t(MAX_PACKET) ? job.packet.size() : size_t(MAX_PACKET);
  memcpy(wireBuf.payload, job.packet.data(), len);
  wireBuf.payload[len] = '\0';
  CommandCall call{
      job.sock,  nullptr, static_cast<int>(len), job.name, job.hasDb ? job.db.c_str() : nullptr,
      job.access};
  runOnWorker(commandKind(job.code), nullptr, call, *job.channel);
}

bool serveNextOnWorker(PoolJob& job) {
  ReplyChannel& channel = *job.channel;
  {
    std::lock_guard<std::mutex> hold(channel.lock);
    sendReplyEnd(job.sock, channel);
    if (!channel.plainSocket || !channel.pending.empty() || channel.handedOn || channel.refused)
      return false;
  }
  if (poolJobsWaiting()) return false;
  // The connection is the worker's until the job ends: the loop touches neither its input nor
  // its selection meanwhile.
  Connection& conn = connectionOf(job.sock);
  if (!conn.in.ready()) {
    if (!waitReadableBriefly(job.sock, NEXT_PACKET_WAIT_MICROS)) return false;
    conn.in.fill(job.sock, /*plain=*/true);
    if (!conn.in.ready()) {
      if (conn.in.partial()) conn.inputDeadlineMs = nowMs() + connIoBoundMs();
      return false;
    }
  }
  int code = conn.in.nextCommandCode();
  if (code != REQ_QUERY && code != REQ_FIELD_LIST) return false;
  // Rules reloaded while the worker had the connection reach it through the loop (the level is
  // looked up again there), before this packet is served.
  if (rulesGeneration.load() != job.rulesSeen) return false;
  conn.served = true;
  if (code == REQ_QUERY) channel.stop.running = ++conn.queriesTaken;
  CommandCall call{job.sock, nullptr,      takePacket(job.sock),
                   nullptr,  conn.slot.db, conn.slot.access};
  const CommandKind* kind = commandKind(code);
  runOnWorker(kind, commandRefusal(kind, call), call, channel);
  free(call.name);
  return true;
}

void finishPooledCommand(int sock) {
  Connection& conn = connectionOf(sock);
  bool refused = conn.job->refused;
  conn.job.reset();
  if (conn.levelStale) {
    conn.levelStale = false;
    if (conn.slot.db != nullptr) conn.slot.access = checkDbAccess(conn.slot.db, &conn.slot);
  }
  debugPrint(DEBUG_GENERAL, "Command Processed!\n");
  if (conn.closeAfterJob != 0) {
    CloseStyle style = static_cast<CloseStyle>(conn.closeAfterJob - 1);
    conn.closeAfterJob = 0;
    closeConnection(sock, style);
    return;
  }
  if (refused || !flushOutput(sock)) closeConnection(sock, CLOSE_QUIT);
}

void serveCommand(int sock) {
  Connection& conn = connectionOf(sock);
  conn.served = true;
  CommandCall call{sock, &conn, takePacket(sock), nullptr, conn.slot.db, conn.slot.access};
  int shown = 0;
  const CommandKind* kind = commandKind(readCommandCode(sock, call.len, &shown));
  debugPrint(DEBUG_GENERAL, "Command on sock %d = %d (%s)\n", sock, shown,
             kind != nullptr ? kind->name : "???");
  const char* refusal = commandRefusal(kind, call);
  if (kind != nullptr && kind->code == REQ_QUERY) ++conn.queriesTaken;
  if (refusal == nullptr && kind->place == IN_POOL && statementPoolRunning()) {
    if (submitToPool(*kind, call, conn)) return;
    refusal = "Out of memory";
  }
  bool finished = true;
  if (refusal != nullptr) {
    sendErrorLine(sock, refusal);
  } else {
    finished = kind->run(call);
  }
  free(call.name);
  if (!finished) return;
  // Slots a statement held for its tables may be replaced again from the next command on.
  releaseCacheHolds();
  // A reply refused over the output bound, or a socket that failed at once, ends the client
  // like a failed read.
  bool refused = takeFailedSendSocket() == sock;
  debugPrint(DEBUG_GENERAL, "Command Processed!\n");
  if (conn.phase == Connection::CLOSED) return;
  if (refused || !flushOutput(sock)) closeConnection(sock, CLOSE_QUIT);
}
