// server/exec/tests/e2e_support.h -- a real norvd with one database selected, and readers of
// SELECT replies for the statement tests.
#ifndef NORV_SERVER_EXEC_TESTS_E2E_SUPPORT_H
#define NORV_SERVER_EXEC_TESTS_E2E_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace exece2e {

// A SELECT reply taken apart: the header, the row lines decoded to "v1|v2|NULL" form, the field
// description lines, and the error line ("" when the reply ended normally).
struct SelectReply {
  std::string header;
  std::vector<std::string> rows;
  std::vector<std::string> fields;
  std::string error;
  bool complete = false;  // both "-100:\n" markers arrived
};

// Decodes one row line ("%d:" + text per value, "-2:" for NULL, then "\n").
inline std::string decodeRow(const std::string& line) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < line.size() && line[pos] != '\n') {
    if (!first) out += "|";
    first = false;
    if (line.compare(pos, 3, "-2:") == 0) {
      out += "NULL";
      pos += 3;
      continue;
    }
    size_t colon = line.find(':', pos);
    if (colon == std::string::npos) return out + "<bad>";
    size_t n = strtoul(line.substr(pos, colon - pos).c_str(), nullptr, 10);
    out += line.substr(colon + 1, n);
    pos = colon + 1 + n;
  }
  return out;
}

inline SelectReply parseSelect(const std::vector<std::string>& packets) {
  SelectReply r;
  if (packets.empty()) return r;
  size_t i = 0;
  r.header = packets[i++];
  if (r.header.compare(0, 3, "-1:") == 0) {
    r.error = r.header;
    r.header.clear();
    return r;
  }
  for (; i < packets.size() && packets[i] != "-100:\n"; i++) {
    if (packets[i].compare(0, 3, "-1:") == 0) {
      r.error = packets[i];
      return r;
    }
    r.rows.push_back(decodeRow(packets[i]));
  }
  for (i++; i < packets.size() && packets[i] != "-100:\n"; i++) r.fields.push_back(packets[i]);
  r.complete = i < packets.size();
  return r;
}

// The record `row` of a data file whose records are `recLen` bytes long ("" past the end).
inline std::string record(const std::string& file, size_t recLen, size_t row) {
  if (file.size() < (row + 1) * recLen) return "";
  return file.substr(row * recLen, recLen);
}

inline std::string le32(int32_t v) {
  std::string s(4, '\0');
  memcpy(&s[0], &v, 4);
  return s;
}
inline std::string le64(double v) {
  std::string s(8, '\0');
  memcpy(&s[0], &v, 8);
  return s;
}

// A server on a fresh root with database "shop" selected by one client.
class ExecServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root_.file("norvdb/shop").c_str(), 0700));
    startServer({});
  }
  void TearDown() override {
    // Every statement removes its temporary tables, on success and on failure. The server
    // removes them after the reply's last packet, so one more round trip comes first.
    if (client_ && server_.running()) {
      EXPECT_EQ("1:\n", client_->requestText(2, "shop"));
    }
    EXPECT_EQ(std::vector<std::string>{}, tmpFiles());
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  void startServer(const norvtest::EnvList& env) {
    ASSERT_TRUE(server_.start(root_.path(), env)) << server_.stderrText();
    client_ = std::make_unique<norvtest::TestClient>();
    ASSERT_TRUE(client_->connect(server_.port));
    ASSERT_TRUE(client_->handshake("alice"));
    ASSERT_EQ("1:\n", client_->requestText(2, "shop"));
  }

  // Runs a statement that must succeed with "1:\n".
  void ok(const std::string& sql) { EXPECT_EQ("1:\n", client_->queryText(sql)) << sql; }
  // The whole reply of a statement as one text.
  std::string text(const std::string& sql) { return client_->queryText(sql); }
  SelectReply select(const std::string& sql) { return parseSelect(client_->query(sql)); }
  // The decoded rows of a SELECT that must succeed.
  std::vector<std::string> rows(const std::string& sql) {
    SelectReply r = select(sql);
    EXPECT_EQ("", r.error) << sql;
    EXPECT_TRUE(r.complete) << sql;
    return r.rows;
  }
  // Files in the temporary directory other than the PID file.
  std::vector<std::string> tmpFiles() {
    std::vector<std::string> names;
    DIR* dir = opendir(root_.file("tmp").c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "norvd.pid") names.push_back(n);
    }
    closedir(dir);
    return names;
  }
  std::string file(const std::string& name) {
    return norvtest::readFile(root_.file("norvdb/shop/" + name));
  }

  norvtest::TestRoot root_;
  norvtest::TestServer server_;
  std::unique_ptr<norvtest::TestClient> client_;
};

using Rows = std::vector<std::string>;

}  // namespace exece2e

#endif
