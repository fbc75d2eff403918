// Reading an exported SQLite file back in the tests, through the SQLite C library.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::fixture::sql {

// A cell read back: its SQLite storage class and its value.
struct cell {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double d = 0;
  std::string t;
};

// An SQLite file opened read-only for the length of a test.
struct db_file {
  sqlite3* db = nullptr;
  explicit db_file(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
  }
  ~db_file() { sqlite3_close(db); }
  db_file(const db_file&) = delete;
  db_file& operator=(const db_file&) = delete;

  // Every row of `sql`.
  std::vector<std::vector<cell>> rows(const std::string& sql) {
    std::vector<std::vector<cell>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<cell> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        cell x;
        x.type = sqlite3_column_type(st, c);
        if (x.type == SQLITE_INTEGER) x.i = sqlite3_column_int64(st, c);
        if (x.type == SQLITE_FLOAT) x.d = sqlite3_column_double(st, c);
        if (x.type == SQLITE_TEXT)
          x.t.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        row.push_back(x);
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }

  // The one text result of `sql` (such as a pragma's "ok").
  std::string text(const std::string& sql) {
    auto r = rows(sql);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0].t : "(" + std::to_string(r.size()) + ")";
  }
};

}  // namespace quarnel::fixture::sql
