// admin/user_file_edit.cpp -- the atomic rewrite of norv.users.
#include "admin/user_file_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/scram.h"
#include "common/user_line.h"

namespace {

// Reads errno, so call it before anything else can change that value.
bool fail(std::string* error, const std::string& what) {
  *error = what + ": " + strerror(errno);
  return false;
}

// The file's lines, each with its newline (a last line without one gets none).
bool readLines(const std::string& path, std::string* text, bool* exists) {
  FILE* file = fopen(path.c_str(), "r");
  *exists = file != nullptr;
  // A missing file counts as an empty one, so the first password creates it; other open errors
  // stop the edit.
  if (file == nullptr) return errno == ENOENT;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, n);
  // fread() returns 0 at the end and on an error alike. Without this check a half-read file would
  // replace the whole one and lose users.
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried from the same offset; a short one continues after the bytes
    // already written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

}  // namespace

bool setUserPassword(const std::string& path, const std::string& user, const std::string& password,
                     std::string* error) {
  if (!validUserName(user)) {
    *error = "bad user name \"" + user + "\"";
    return false;
  }
  ScramVerifier verifier{};
  if (!makeScramVerifier(password.data(), password.size(), SCRAM_DEFAULT_ITERATIONS, &verifier)) {
    *error = "the verifier could not be computed";
    return false;
  }
  std::string old;
  bool exists = false;
  if (!readLines(path, &old, &exists)) return fail(error, "cannot read " + path);
  std::string fresh;
  bool replaced = false;
  size_t start = 0;
  while (start < old.size()) {
    size_t end = old.find('\n', start);
    // For "a\nb" next is 2, then 3, the size, which ends the loop. No line is empty, so back() is
    // valid.
    size_t next = end == std::string::npos ? old.size() : end + 1;
    std::string line = old.substr(start, next - start);
    std::string body = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    std::string name;
    ScramVerifier ignored{};
    if (parseUserLine(body, &name, &ignored) == USER_LINE_USER &&
        strcasecmp(name.c_str(), user.c_str()) == 0) {
      // The first matching line is replaced in place; later ones with the same name are dropped.
      if (!replaced) fresh += formatUserLine(user, verifier);
      replaced = true;
    } else {
      fresh += line;
      // Otherwise an added user line would run into an unterminated last line.
      if (line.back() != '\n') fresh += '\n';
    }
    start = next;
  }
  if (!replaced) fresh += formatUserLine(user, verifier);

  std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(error, "cannot create " + temp);
  struct stat info;
  // open() applies its mode only to a file it creates; a leftover .new file would keep its old
  // one.
  bool ok = fchmod(fd, 0600) == 0;
  if (ok && exists && stat(path.c_str(), &info) == 0 && fchown(fd, info.st_uid, info.st_gid) != 0) {
    ok = false;
  }
  // The data is flushed before rename() makes it the live file.
  ok = ok && writeAll(fd, fresh) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    // The message comes first because unlink() may change errno.
    bool result = fail(error, "cannot write " + path);
    unlink(temp.c_str());
    return result;
  }
  return true;
}
