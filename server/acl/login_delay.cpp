// server/acl/login_delay.cpp -- the failure records of (host, user) pairs, a bounded table.
#include "server/acl/login_delay.h"

#include <ctype.h>

#include <string>
#include <vector>

namespace {

// Keeps failed logins in one shared vector that both public functions search through findRecord,
// which also drops expired records as it passes them. A login check reads the stored deadline,
// while a reported outcome creates, advances or removes the record. The vector's order carries no
// meaning, because a removal moves the last record into the gap.
enum { MAX_RECORDS = 4096 };  // pairs remembered; past it the oldest is forgotten

struct FailureRecord {
  std::string key;  // lower-case user, "\n", host
  int failures;
  long long lastFailureMs;
  long long allowedAtMs;
};

std::vector<FailureRecord> records;

std::string pairKey(const char* host, const char* user) {
  std::string key(user != nullptr ? user : "");
  for (char& c : key) c = (char)tolower((unsigned char)c);
  key += '\n';
  key += host != nullptr ? host : "";
  return key;
}

FailureRecord* findRecord(const std::string& key, long long nowMs) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (nowMs - records[i].lastFailureMs >= LOGIN_DELAY_FORGET_MS) {
      records[i] = records.back();
      records.pop_back();
      // The record moved into slot i has not been examined yet, so i steps back. At 0 the unsigned
      // value wraps and the loop's ++i returns it to 0.
      --i;
      continue;
    }
    if (records[i].key == key) return &records[i];
  }
  return nullptr;
}

}  // namespace

long long loginAllowedAtMs(const char* host, const char* user, long long nowMs) {
  const FailureRecord* record = findRecord(pairKey(host, user), nowMs);
  return record != nullptr ? record->allowedAtMs : 0;
}

void noteLoginOutcome(const char* host, const char* user, bool succeeded, long long nowMs) {
  std::string key = pairKey(host, user);
  FailureRecord* record = findRecord(key, nowMs);
  if (succeeded) {
    if (record != nullptr) {
      *record = records.back();
      records.pop_back();
    }
    return;
  }
  if (record == nullptr) {
    if (records.size() >= MAX_RECORDS) {
      size_t oldest = 0;
      for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].lastFailureMs < records[oldest].lastFailureMs) oldest = i;
      }
      records[oldest] = records.back();
      records.pop_back();
    }
    records.push_back(FailureRecord{key, 0, nowMs, 0});
    record = &records.back();
  }
  ++record->failures;
  record->lastFailureMs = nowMs;
  long long delay = 0;
  if (record->failures >= 2) {
    delay = LOGIN_DELAY_FIRST_MS;
    // Three failures give 500; seven give 250 doubled five times, exactly 8000. Stopping at the
    // maximum keeps a long run of failures from overflowing delay.
    for (int i = 2; i < record->failures && delay < LOGIN_DELAY_MAX_MS; ++i) delay *= 2;
    if (delay > LOGIN_DELAY_MAX_MS) delay = LOGIN_DELAY_MAX_MS;
  }
  record->allowedAtMs = nowMs + delay;
}
