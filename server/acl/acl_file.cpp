// server/acl/acl_file.cpp -- reading the rule file norv.acl into the entry list.
//
// File format, line by line:
//   - the first word ends at a space, tab, newline, carriage return, "=" or ",";
//   - the database name is the next word up to a space, tab, newline or carriage return, and
//     the rest of its line is ignored;
//   - the values of "read", "write", "host", "access" and "option" are the following words
//     separated by spaces, tabs, commas, newlines or carriage returns;
//   - a line without words ends the current entry; a first word starting with "#" makes the line a
//     comment, which neither starts nor ends an entry;
//   - a value of "read", "write" or "host" with a leading "-" is a deny pattern.
// Lines are read whole, whatever their length, and the last line counts even without a final
// newline. Words are kept at full length.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/packet.h"
#include "server/acl/acl.h"

namespace {

const char* const kAclRoot = ".";  // the installation root once the server runs in it
const char* const kFirstWordDelims = " \t\n\r=,";
const char* const kNameDelims = " \t\n\r";
const char* const kValueDelims = " \t,\n\r";

AclEntry* aclHead = nullptr;
AclEntry* aclTail = nullptr;

void freeNames(AclName* name) {
  while (name) {
    AclName* next = name->next;
    free(name->pattern);
    free(name);
    name = next;
  }
}

void freeWords(AclWord* word) {
  while (word) {
    AclWord* next = word->next;
    free(word->word);
    free(word);
    word = next;
  }
}

// Appends one pattern per value to *list. Returns 0, or -1 when the heap is exhausted.
int appendNames(AclName** list, char** save) {
  AclName** tail = list;
  while (*tail) tail = &(*tail)->next;
  for (char* value = strtok_r(nullptr, kValueDelims, save); value;
       value = strtok_r(nullptr, kValueDelims, save)) {
    int flag = ACL_ALLOW;
    if (value[0] == '-') {
      flag = ACL_DENY;
      value++;
    }
    AclName* name = static_cast<AclName*>(calloc(1, sizeof(AclName)));
    if (!name) return -1;
    name->pattern = strdup(value);
    if (!name->pattern) {
      free(name);
      return -1;
    }
    name->flag = flag;
    *tail = name;
    tail = &name->next;
  }
  return 0;
}

// Appends one word per value to *list. Returns 0, or -1 when the heap is exhausted.
int appendWords(AclWord** list, char** save) {
  AclWord** tail = list;
  while (*tail) tail = &(*tail)->next;
  for (char* value = strtok_r(nullptr, kValueDelims, save); value;
       value = strtok_r(nullptr, kValueDelims, save)) {
    AclWord* word = static_cast<AclWord*>(calloc(1, sizeof(AclWord)));
    if (!word) return -1;
    word->word = strdup(value);
    if (!word->word) {
      free(word);
      return -1;
    }
    *tail = word;
    tail = &word->next;
  }
  return 0;
}

// Appends a new entry named `name` to the list. Returns it, or null when the heap is exhausted.
AclEntry* appendEntry(const char* name) {
  AclEntry* entry = static_cast<AclEntry*>(calloc(1, sizeof(AclEntry)));
  if (!entry) return nullptr;
  entry->name = strdup(name);
  if (!entry->name) {
    free(entry);
    return nullptr;
  }
  if (aclTail)
    aclTail->next = entry;
  else
    aclHead = entry;
  aclTail = entry;
  return entry;
}

// The way out of a faulty file: the message on the console when verbose, the reply line in
// wireBuf, the file closed.
int failLoad(FILE* file, char* line, int verbose, const char* message) {
  if (verbose) {
    printf("%s\n", message);
    fflush(stdout);
  }
  formatPacket("-1:%s\n", message);
  free(line);
  fclose(file);
  return -1;
}

}  // namespace

int loadAcl(int verbose) {
  char path[300];
  snprintf(path, sizeof path, "%s/norv.acl", kAclRoot);
  FILE* file = fopen(path, "r");
  // A directory of that name opens here but holds no lines: it is no rule file either.
  struct stat info;
  if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  if (!file) {
    if (verbose) {
      int err = errno;
      fprintf(stderr, "Warning : Couldn't open ACL file: %s\n", strerror(err));
      fprintf(stderr, "Without an ACL file global access is Read/Write\n\n");
      fflush(stderr);
    }
    formatPacket("-1:Warning - Couldn't open ACL file\n");
    return -1;
  }

  char* line = nullptr;
  size_t lineCap = 0;
  int lineNo = 1;
  int headerAllowed = 1;
  AclEntry* current = nullptr;
  char message[80];
  while (getline(&line, &lineCap, file) >= 0) {
    char* save = nullptr;
    char* word = strtok_r(line, kFirstWordDelims, &save);
    if (!word) {
      headerAllowed = 1;
    } else if (word[0] != '#') {
      if (strcmp(word, "database") == 0) {
        if (!headerAllowed) {
          snprintf(message, sizeof message, "Bad entry header location at line %d", lineNo);
          return failLoad(file, line, verbose, message);
        }
        char* name = strtok_r(nullptr, kNameDelims, &save);
        if (!name) {
          snprintf(message, sizeof message, "Missing database name at line %d", lineNo);
          return failLoad(file, line, verbose, message);
        }
        current = appendEntry(name);
        if (!current) {
          snprintf(message, sizeof message, "Out of memory at line %d", lineNo);
          return failLoad(file, line, verbose, message);
        }
        headerAllowed = 0;
      } else if (strcmp(word, "read") == 0 || strcmp(word, "write") == 0 ||
                 strcmp(word, "host") == 0 || strcmp(word, "access") == 0 ||
                 strcmp(word, "option") == 0) {
        if (headerAllowed) {
          snprintf(message, sizeof message, "Bad entry header location at line %d", lineNo);
          return failLoad(file, line, verbose, message);
        }
        int rc;
        if (word[0] == 'r')
          rc = appendNames(&current->readers, &save);
        else if (word[0] == 'w')
          rc = appendNames(&current->writers, &save);
        else if (word[0] == 'h')
          rc = appendNames(&current->hosts, &save);
        else if (word[0] == 'a')
          rc = appendWords(&current->access, &save);
        else
          rc = appendWords(&current->options, &save);
        if (rc < 0) {
          snprintf(message, sizeof message, "Out of memory at line %d", lineNo);
          return failLoad(file, line, verbose, message);
        }
      } else {
        size_t size = strlen(word) + 64;
        char* unknown = static_cast<char*>(malloc(size));
        if (!unknown) {
          snprintf(message, sizeof message, "Out of memory at line %d", lineNo);
          return failLoad(file, line, verbose, message);
        }
        snprintf(unknown, size, "Unknown ACL command \"%s\" at line %d", word, lineNo);
        int rc = failLoad(file, line, verbose, unknown);
        free(unknown);
        return rc;
      }
    }
    lineNo++;
  }
  free(line);
  fclose(file);
  return 0;
}

void freeAcl() {
  AclEntry* entry = aclHead;
  while (entry) {
    AclEntry* next = entry->next;
    free(entry->name);
    freeNames(entry->hosts);
    freeNames(entry->readers);
    freeNames(entry->writers);
    freeWords(entry->access);
    freeWords(entry->options);
    free(entry);
    entry = next;
  }
  aclHead = nullptr;
  aclTail = nullptr;
}

int reloadAcl(int sock) {
  (void)sock;  // the caller sends the reply left in wireBuf
  freeAcl();
  return loadAcl(0);
}

const AclEntry* aclEntries() { return aclHead; }
