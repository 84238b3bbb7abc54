// server/core/commands.h -- serving one command of a ready client: the packet read, the debug
// line, the command's gates and its function (server/core/commands.cpp holds the table).
#ifndef NORV_SERVER_CORE_COMMANDS_H
#define NORV_SERVER_CORE_COMMANDS_H

// Serves the next packet of the ready connection on `sock` as one command. Closes the
// connection when the command is Quit, the read failed or the reply cannot be delivered; ends
// the process after Shutdown.
void serveCommand(int sock);

#endif
