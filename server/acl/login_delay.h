// server/acl/login_delay.h -- the growing pause between failed password exchanges of one
// (host, user).
//
// After a failed exchange the next proof for the same host and user (the name compared
// ignoring case) is checked no sooner than a delay that doubles with every failure in a row,
// from LOGIN_DELAY_FIRST_MS after the second failure up to LOGIN_DELAY_MAX_MS. A success, or
// LOGIN_DELAY_FORGET_MS without a failure, forgets the pair. The caller holds a connection whose
// proof must wait as a deadline of its own; nothing here waits.
#ifndef NORV_SERVER_ACL_LOGIN_DELAY_H
#define NORV_SERVER_ACL_LOGIN_DELAY_H

enum : long long {
  LOGIN_DELAY_FIRST_MS = 250,      // ms: the pause after the second failure in a row
  LOGIN_DELAY_MAX_MS = 8000,       // ms: the longest pause
  LOGIN_DELAY_FORGET_MS = 600000,  // ms: a pair without failures this long starts afresh
};

// When a proof of (host, user) may be checked: at once (0 or a time not after `nowMs`) or later.
long long loginAllowedAtMs(const char* host, const char* user, long long nowMs);

// Records the outcome of a checked proof.
void noteLoginOutcome(const char* host, const char* user, bool succeeded, long long nowMs);

#endif
