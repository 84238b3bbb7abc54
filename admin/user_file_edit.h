// admin/user_file_edit.h -- `norvadmin password USER`: setting a user's verifier in the local
// norv.users, with no server involved.
#ifndef NORV_ADMIN_USER_FILE_EDIT_H
#define NORV_ADMIN_USER_FILE_EDIT_H

#include <string>

// Replaces the line of `user` (compared ignoring case) in `path`, or adds one, with a new
// SCRAM-SHA-256 verifier of `password`; every other line stays byte for byte. The new file is
// written beside the old one with mode 0600 and the old file's owner and group, then renamed
// over it, so a reader sees the old file or the new one, never a mix. False, with the reason
// in *error, when that cannot be done (the old file then stays as it was).
bool setUserPassword(const std::string& path, const std::string& user, const std::string& password,
                     std::string* error);

#endif
