// server/acl/acl_file.cpp -- reading the rule file norv.acl into the entry list.
//
// File format, line by line:
//   - the first word ends at a space, tab, newline, carriage return, "=" or ",";
//   - the database name of a "database" line follows the keyword, one "=" between them and any
//     blanks around that; it is "*", "*" and a suffix, or a plain name, where a plain name or a
//     suffix is a database name (at most 19 characters) without quotes, ",", "=" or "*". Any
//     other name, and any word after the name, makes the line faulty: such a line once named
//     no database at all, which left the database it meant open;
//   - the values of "read", "write", "host", "access" and "option" are the following words
//     separated by spaces, tabs, commas, newlines or carriage returns;
//   - a line without words ends the current entry; a first word starting with "#" makes the line a
//     comment, which neither starts nor ends an entry;
//   - a value of "read", "write" or "host" with a leading "-" is a deny pattern.
// Lines are read whole, whatever their length, and the last line counts even without a final
// newline. Words are kept at full length.
//
// The rules fail closed. A file is parsed into a list of its own, and the rules in force change
// only as a whole: a Reload that cannot read the whole file keeps the rules it found. At start-up
// a faulty file leaves the entries that ended before the faulty line (the entry holding that
// line is dropped, it may have been meant to be stricter), and every database none of them
// names is refused until a Reload succeeds. Only a rule file that does not exist opens everything.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "server/acl/acl.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/storage/storage_paths.h"

namespace {

const char* const kAclRoot = ".";  // the installation root once the server runs in it
const char* const kFirstWordDelims = " \t\n\r=,";
const char* const kNameDelims = " \t\n\r";
const char* const kBlanks = " \t";
const char* const kNotInNames = "\"',=*";  // besides what a database name may not hold
const char* const kValueDelims = " \t,\n\r";

// A list of entries in file order.
struct AclList {
  AclEntry* head = nullptr;
  AclEntry* tail = nullptr;
};

AclList rules;               // the rules in force
bool refuseUnnamed = false;  // set by a faulty file at start-up, cleared by a good Reload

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

void freeEntry(AclEntry* entry) {
  free(entry->name);
  freeNames(entry->hosts);
  freeNames(entry->readers);
  freeNames(entry->writers);
  freeWords(entry->access);
  freeWords(entry->options);
  free(entry);
}

void freeList(AclList* list) {
  AclEntry* entry = list->head;
  while (entry) {
    AclEntry* next = entry->next;
    freeEntry(entry);
    entry = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
}

// Drops the last entry of the list.
void dropLast(AclList* list) {
  AclEntry* last = list->tail;
  if (!last) return;
  AclEntry** link = &list->head;
  while (*link != last) link = &(*link)->next;
  *link = nullptr;
  list->tail = nullptr;
  for (AclEntry* e = list->head; e; e = e->next) list->tail = e;
  freeEntry(last);
}

// Appends a new entry named `name` to the list. Returns it, or null when the heap is exhausted.
AclEntry* appendEntry(AclList* list, const char* name) {
  AclEntry* entry = static_cast<AclEntry*>(calloc(1, sizeof(AclEntry)));
  if (!entry) return nullptr;
  entry->name = strdup(name);
  if (!entry->name) {
    free(entry);
    return nullptr;
  }
  if (list->tail)
    list->tail->next = entry;
  else
    list->head = entry;
  list->tail = entry;
  return entry;
}

// 1 when `name` may stand on a database line: "*", "*suffix" or a plain name.
int validEntryName(const char* name) {
  if (strcmp(name, "*") == 0) return 1;
  const char* plain = name[0] == '*' ? name + 1 : name;
  return validDbName(plain) && plain[strcspn(plain, kNotInNames)] == '\0';
}

// The database name of a "database" line whose keyword strtok_r has just taken (`endedAtEquals`
// when the character that ended it was the "="): the word after the one "=" and the blanks
// around it, or null when the line holds none.
char* entryNameWord(char** save, bool endedAtEquals) {
  char* rest = *save + strspn(*save, kBlanks);
  if (!endedAtEquals && *rest == '=') rest += 1 + strspn(rest + 1, kBlanks);
  *save = rest;
  return strtok_r(nullptr, kNameDelims, save);
}

// How reading the rule file ended.
enum ParseResult {
  PARSE_OK,
  PARSE_MISSING,   // the file does not exist
  PARSE_UNOPENED,  // the file exists but cannot be opened as a rule file
  PARSE_FAULTY,    // a faulty line; the list holds the entries that ended before it
};

// The way out of a faulty file: the entry holding the faulty line dropped (when the line is
// inside one), the message on the console when verbose, the reply line in wireBuf, the file
// closed.
ParseResult failLoad(FILE* file, char* line, int verbose, const char* message, AclList* list,
                     bool insideEntry) {
  if (insideEntry) dropLast(list);
  if (verbose) {
    printf("%s\n", message);
    fflush(stdout);
  }
  formatErrorLine(message);
  free(line);
  fclose(file);
  return PARSE_FAULTY;
}

// Reads "./norv.acl" into `list`, which starts empty. On failure the reply line is left in
// wireBuf and, when verbose, the message is on the console.
ParseResult parseAclFile(int verbose, AclList* list) {
  char path[300];
  snprintf(path, sizeof path, "%s/norv.acl", kAclRoot);
  // A directory of that name holds no lines: it is no rule file either (EISDIR).
  FILE* file = openTextFile(path);
  if (!file) {
    int err = errno;
    if (verbose) {
      fprintf(stderr, "Warning : Couldn't open ACL file: %s\n", strerror(err));
      // A rule file that is there but unreadable opens nothing.
      if (err == ENOENT)
        fprintf(stderr, "Without an ACL file global access is Read/Write\n\n");
      else
        fprintf(stderr, "Every database is refused until the ACL file is reloaded\n\n");
      fflush(stderr);
    }
    formatErrorLine("Warning - Couldn't open ACL file");
    return err == ENOENT ? PARSE_MISSING : PARSE_UNOPENED;
  }

  char* line = nullptr;
  size_t lineCap = 0;
  int lineNo = 1;
  int headerAllowed = 1;
  AclEntry* current = nullptr;
  char message[80];
  while (getline(&line, &lineCap, file) >= 0) {
    char* save = nullptr;
    const char* wordStart = line + strspn(line, kFirstWordDelims);
    bool wordEndsAtEquals = wordStart[strcspn(wordStart, kFirstWordDelims)] == '=';
    char* word = strtok_r(line, kFirstWordDelims, &save);
    if (!word) {
      headerAllowed = 1;
    } else if (word[0] != '#') {
      if (strcmp(word, "database") == 0) {
        if (!headerAllowed) {
          snprintf(message, sizeof message, "Bad entry header location at line %d", lineNo);
          return failLoad(file, line, verbose, message, list, !headerAllowed);
        }
        char* name = entryNameWord(&save, wordEndsAtEquals);
        if (!name) {
          snprintf(message, sizeof message, "Missing database name at line %d", lineNo);
          return failLoad(file, line, verbose, message, list, !headerAllowed);
        }
        if (!validEntryName(name) || strtok_r(nullptr, kNameDelims, &save) != nullptr) {
          snprintf(message, sizeof message, "Bad entry header location at line %d", lineNo);
          return failLoad(file, line, verbose, message, list, !headerAllowed);
        }
        current = appendEntry(list, name);
        if (!current) {
          snprintf(message, sizeof message, "Out of memory at line %d", lineNo);
          return failLoad(file, line, verbose, message, list, !headerAllowed);
        }
        headerAllowed = 0;
      } else if (strcmp(word, "read") == 0 || strcmp(word, "write") == 0 ||
                 strcmp(word, "host") == 0 || strcmp(word, "access") == 0 ||
                 strcmp(word, "option") == 0) {
        if (headerAllowed) {
          snprintf(message, sizeof message, "Bad entry header location at line %d", lineNo);
          return failLoad(file, line, verbose, message, list, !headerAllowed);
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
          return failLoad(file, line, verbose, message, list, !headerAllowed);
        }
      } else {
        size_t size = strlen(word) + 64;
        char* unknown = static_cast<char*>(malloc(size));
        if (!unknown) {
          snprintf(message, sizeof message, "Out of memory at line %d", lineNo);
          return failLoad(file, line, verbose, message, list, !headerAllowed);
        }
        snprintf(unknown, size, "Unknown ACL command \"%s\" at line %d", word, lineNo);
        ParseResult rc = failLoad(file, line, verbose, unknown, list, !headerAllowed);
        free(unknown);
        return rc;
      }
    }
    lineNo++;
  }
  free(line);
  fclose(file);
  return PARSE_OK;
}

// Makes `list` the rules in force, releasing the old ones.
void install(AclList* list, bool refuse) {
  freeList(&rules);
  rules = *list;
  *list = AclList();
  refuseUnnamed = refuse;
}

}  // namespace

int loadAcl(int verbose) {
  AclList fresh;
  ParseResult result = parseAclFile(verbose, &fresh);
  // Kept entries of a faulty file stay; anything it failed to name is refused.
  install(&fresh, result == PARSE_FAULTY || result == PARSE_UNOPENED);
  return result == PARSE_OK ? 0 : -1;
}

void freeAcl() {
  freeList(&rules);
  refuseUnnamed = false;
}

int reloadAcl(int sock) {
  (void)sock;  // the caller sends the reply left in wireBuf
  AclList fresh;
  if (parseAclFile(0, &fresh) != PARSE_OK) {
    freeList(&fresh);  // the rules in force stay as they are
    return -1;
  }
  install(&fresh, false);
  return 0;
}

const AclEntry* aclEntries() { return rules.head; }

int aclRefusesUnnamed() { return refuseUnnamed ? 1 : 0; }
