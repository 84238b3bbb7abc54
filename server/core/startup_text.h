// server/core/startup_text.h -- what norvd says before it starts: its answers to --help and
// --version, and the places it looked for the database tree when none was found.
#ifndef NORV_SERVER_CORE_STARTUP_TEXT_H
#define NORV_SERVER_CORE_STARTUP_TEXT_H

// Answers --help or --version given anywhere among the arguments: prints the text on standard
// output and gives the exit status (0); -1 when neither was given and the server is to start.
// Other arguments are ignored, as they always were.
int answerInfoOptions(int argc, char** argv);

// The line after "can't locate database directory!": the installation root (from NORV_HOME or
// the default) and the two directories of the executable that were searched for norvdb/.
void reportTreeSearch(const char* root, bool rootFromEnvironment, const char* exeDir);

#endif
