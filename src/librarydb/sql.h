// Small helpers over SQLite's C interface, for the library database's own files only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vx::sql {

// A prepared statement that finalises itself. Values are always bound, never pasted into text.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    ok_ = db && sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  Statement(sqlite3* db, const std::string& sql) : Statement(db, sql.c_str()) {}
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return s_; }
  void Bind(int i, std::string_view text) {
    sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, const char* text) { Bind(i, std::string_view(text)); }
  void Bind(int i, const std::string& text) { Bind(i, std::string_view(text)); }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, int v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, double v) { sqlite3_bind_double(s_, i, v); }
  void BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  int Step() { return ok_ ? sqlite3_step(s_) : SQLITE_MISUSE; }
  bool Done() { return Step() == SQLITE_DONE; }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string Text(int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, column))) : "";
  }
  int64_t Int(int column) { return sqlite3_column_int64(s_, column); }
  double Real(int column) { return sqlite3_column_double(s_, column); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

inline bool Exec(sqlite3* db, const char* sql, std::string* why = nullptr) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK && why) *why = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return rc == SQLITE_OK;
}

// The first column of the first row as text ("" when there is none).
inline std::string Single(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  return s.Step() == SQLITE_ROW ? s.Text(0) : "";
}

// Runs `change` as one transaction: all of it is kept or none (a kill between the two leaves the
// state before). `change` returns false to have everything it did undone.
inline bool Transaction(sqlite3* db, const std::function<bool()>& change) {
  if (!db || !Exec(db, "BEGIN IMMEDIATE")) return false;
  if (!change()) {
    Exec(db, "ROLLBACK");
    return false;
  }
  if (Exec(db, "COMMIT")) return true;
  Exec(db, "ROLLBACK");
  return false;
}

}  // namespace vx::sql
