// server/core/commands.h -- serving one command of a ready client: the packet read, the debug
// line, the command's gates and its function (server/core/commands.cpp holds the table).
#ifndef NORV_SERVER_CORE_COMMANDS_H
#define NORV_SERVER_CORE_COMMANDS_H

// Serves the next packet of the ready connection on `sock` as one command. Closes the
// connection when the command is Quit, the read failed or the reply cannot be delivered; ends
// the process after Shutdown.
// A command that reads or changes tables goes to the statement pool when one runs; the
// connection's job (connections.h) then carries its replies, and finishPooledCommand ends it.
void serveCommand(int sock);

// The loop's end of a command the pool ran, once its replies are all in the queue: the closing
// debug line, then the connection closed (a close wanted meanwhile, a refused reply) or its
// queue sent on.
void finishPooledCommand(int sock);

#endif
