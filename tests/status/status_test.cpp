// Status lines: dberr, dbautorec, dberr_code and dbout_code, read back from the report
// writer through a pipe.
#include "core/status/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "core/common/out.h"
#include "fixture/state.h"

// An empty format is how a caller asks for no detail text.
#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace quarnel {
namespace {

// Points the report writer at a pipe and hands back what was printed.
class StatusTest : public fixture::fresh_state {
 protected:
  // Read end at index 0, write end at index 1. Both stay open for the whole test, and both are -1
  // until pipe() has filled them in.
  int pipe_fd[2] = {-1, -1};

  void SetUp() override {
    fresh_state::SetUp();
    ASSERT_EQ(::pipe(pipe_fd), 0);
    // The test holds the write end open itself, so an empty pipe never reports end of file. With a
    // blocking read end, printed() would hang once it had taken the last byte; this way the read
    // fails and its loop ends.
    ASSERT_EQ(::fcntl(pipe_fd[0], F_SETFL, O_NONBLOCK), 0);
    // The write end stays blocking and the same thread does the reading, so a test must call
    // printed() before its output exceeds what the pipe can hold, or the write would wait forever.
    out_fd = pipe_fd[1];
  }

  void TearDown() override {
    // The base class is torn down while both ends are still open, so out_fd does not name a closed
    // descriptor during that step.
    fresh_state::TearDown();
    ::close(pipe_fd[0]);
    ::close(pipe_fd[1]);
  }

  // Everything printed since the last call.
  std::string printed() {
    // Text still held in the writer's buffer has to reach the pipe first, or the read below would
    // miss it and the next call would return it instead.
    out_flush();
    std::string s;
    char buf[4096];
    ssize_t n;
    // Ends on -1 when the pipe is empty. Reading also drains it, so a loop that calls printed()
    // once per row compares each row with its own output alone.
    while ((n = ::read(pipe_fd[0], buf, sizeof buf)) > 0)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
};

// The line as dberr prints it, with a newline before and after: err_line(-4, "invalid database")
// gives an empty line, then "*** Ombrix database error -4 - invalid database". The lines of
// dberr_code have no leading newline and start with a message number, so those tests spell them
// out.
std::string err_line(int code, const char* message) {
  return "\n*** Ombrix database error " + std::to_string(code) + " - " + message + "\n";
}

// Every code with a message, letter for letter.
struct coded_message {
  int code;
  const char* message;
};

// Two unbroken runs, -1 to -50 and -900 to -926. A code added at either end also changes the
// neighbours that the tests for unknown codes rely on: -51, -899 and -927.
const coded_message all_messages[] = {
    {-1, "database not opened"},
    {-2, "invalid set"},
    {-3, "invalid record"},
    {-4, "invalid database"},
    {-5, "invalid field name"},
    {-6, "invalid db_address"},
    {-7, "no current record"},
    {-8, "set has no current owner"},
    {-9, "set has no current member"},
    {-10, "key value required"},
    {-11, "invalid lock value"},
    {-12, "record is owner of non-empty set(s)"},
    {-13, "record is member of set(s)"},
    {-14, "member already owned"},
    {-15, "field is a compound key"},
    {-16, "record not connected to set"},
    {-17, "field is not a valid key"},
    {-18, "record not legal owner of set"},
    {-19, "record not legal member of set"},
    {-20, "error in d_setpages (database open or bad param)"},
    {-21, "incompatible dictionary file"},
    {-22, "illegal attempt to delete system record"},
    {-23, "illegal attempt to lock locked set/record"},
    {-24, "attempt to access unlocked set/record"},
    {-25, "transaction id not supplied"},
    {-26, "transaction already active"},
    {-27, "transaction not active"},
    {-28, "transaction cannot begin due to locked files"},
    {-29, "cannot free locks within a transaction"},
    {-30, "too many changed database pages"},
    {-31, "cannot update database outside a transaction"},
    {-32, "exclusive access required"},
    {-33, "write locks not allowed on static files"},
    {-34, "unspecified or duplicate user id"},
    {-35, "database, path or file name too long"},
    {-36, "invalid file number was passed to d_renfile"},
    {-37, "field is not an optional key field"},
    {-38, "field is not defined in current record type"},
    {-39, "record/field has/in a compound key"},
    {-40, "invalid record or set number"},
    {-41, "record/set not timestamped"},
    {-42, "bad DBUSERID (contains non-alphanumeric)"},
    {-43, "NetBIOS has not been installed on machine"},
    {-44, "wrong # of elements in DBDPATH"},
    {-45, "wrong # of elements in DBFPATH"},
    {-46, "no current record type"},
    {-47, "invalid country table sort string"},
    {-48, "database not closed"},
    {-49, "invalid pointer"},
    {-50, "invalid internal ID"},
    {-900, "no more space on file"},
    {-901, "system error"},
    {-902, "page fault"},
    {-903, "no working file in dio"},
    {-904, "unable to allocate sufficient memory"},
    {-905, "error opening file"},
    {-906, "unable to get access to database taf file"},
    {-907, "database taf/log file error"},
    {-908, "inconsistent database locks"},
    {-909, "file record limit exceeded"},
    {-910, "key file inconsistency"},
    {-911, "maximum concurrent user limit exceeded"},
    {-912, "error seeking in database file"},
    {-913, "invalid file specified"},
    {-914, "error reading from a database/overflow file"},
    {-915, "lock manager synchronization error"},
    {-916, "debug check interrupt"},
    {-917, "network communications error"},
    {-918, "auto-recovery in process"},
    {-919, "error writing to a database/overflow file"},
    {-920, "no lock manager is installed"},
    {-921, "DBUSERID is already being used"},
    {-922, "the lock manager is busy"},
    {-923, "attempt to lock discarded memory"},
    {-924, "Ombrix Semaphore error"},
    {-925, "error in Transaction Journaling File"},
    {-926, "problem in shared memory lock manager"},
};

TEST_F(StatusTest, DberrAnnouncesEveryCodeWithItsMessage) {
  for (const coded_message& m : all_messages) {
    SCOPED_TRACE(m.code);
    // No row expects 1, so a call that failed to set db_status would be noticed.
    db_status = 1;
    int expected = m.code == -916 ? 0 : m.code;  // -916 is announced, then cleared
    EXPECT_EQ(dberr(m.code), expected);
    EXPECT_EQ(db_status, expected);
    EXPECT_EQ(printed(), err_line(m.code, m.message));
  }
}

TEST_F(StatusTest, DberrWithoutAnErrorPrintsNothing) {
  for (int status : {0, 7, INT_MAX}) {
    SCOPED_TRACE(status);
    // Starts from an earlier error to show that a status of zero or more replaces it, although
    // nothing is printed.
    db_status = -4;
    EXPECT_EQ(dberr(status), status);
    EXPECT_EQ(db_status, status);
    EXPECT_EQ(printed(), "");
  }
}

// Codes between and beyond the two ranges have no message of their own.
TEST_F(StatusTest, DberrCodeOutsideTheRangesIsUnknown) {
  // -51, -899 and -927 lie directly beside the two ranges and catch a bound that is off by one.
  // INT_MIN has no positive counterpart in an int, so a lookup that simply negated the code would
  // overflow on it.
  for (int status : {-51, -99, -100, -899, -927, -1000, INT_MIN}) {
    SCOPED_TRACE(status);
    db_status = 0;
    EXPECT_EQ(dberr(status), status);
    EXPECT_EQ(db_status, status);
    EXPECT_EQ(printed(), err_line(status, "unknown error"));
  }
}

// The pipe is read only once, after all three calls, so the comparison covers the order of the
// lines and shows that the 0 in the middle adds nothing between them.
TEST_F(StatusTest, DberrLinesFollowOneAnother) {
  dberr(-4);
  dberr(0);
  dberr(-21);
  EXPECT_EQ(printed(),
            "\n*** Ombrix database error -4 - invalid database\n"
            "\n*** Ombrix database error -21 - incompatible dictionary file\n");
  EXPECT_EQ(db_status, -21);
}

TEST_F(StatusTest, DbautorecReportsAutoRecovery) {
  EXPECT_EQ(dbautorec(), -918);
  EXPECT_EQ(db_status, -918);
  EXPECT_EQ(printed(), "\n*** Ombrix database error -918 - auto-recovery in process\n");
}

TEST_F(StatusTest, DberrCodeWithEmptyFormat) {
  db_status = 0;
  EXPECT_EQ(dberr_code(-918, 7, ""), -918);
  EXPECT_EQ(db_status, -918);
  EXPECT_EQ(printed(), "ZEPHQ0007I *** Ombrix database error -918 - auto-recovery in process\n");
}

// The detail follows the message after a colon and a space, formatted as by printf: %lld takes 3LL
// and %% comes out as a single percent sign, giving "slot 3, 50% done".
TEST_F(StatusTest, DberrCodeFillsTheFormat) {
  EXPECT_EQ(dberr_code(-4, 12, "file %s slot %lld, %d%% done", "inv.d01", 3LL, 50), -4);
  EXPECT_EQ(db_status, -4);
  EXPECT_EQ(printed(),
            "ZEPHQ0012E *** Ombrix database error -4 - invalid database: file inv.d01 slot 3, 50% "
            "done\n");
}

TEST_F(StatusTest, DberrCodeLettersNumbersAndStatuses) {
  // The field result is both what the call returns and what db_status must hold afterwards. The
  // numbers show that four digits are a minimum width: 0 prints as 0000, while 12345 is kept
  // whole.
  struct row {
    int status, number;
    const char* out;
    int result;
  };
  const row rows[] = {
      {-914, 1234,
       "ZEPHQ1234E *** Ombrix database error -914 - error reading from a database/overflow file\n",
       -914},
      {-50, 12345, "ZEPHQ12345E *** Ombrix database error -50 - invalid internal ID\n", -50},
      {-926, 0,
       "ZEPHQ0000E *** Ombrix database error -926 - problem in shared memory lock manager\n", -926},
      // announced, then cleared
      {-916, 3, "ZEPHQ0003E *** Ombrix database error -916 - debug check interrupt\n", 0},
      // no message of its own
      {-60, 9, "ZEPHQ0009E *** Ombrix database error -60 - unknown error\n", -60},
      {-500, 9, "ZEPHQ0009E *** Ombrix database error -500 - unknown error\n", -500},
      {-927, 9, "ZEPHQ0009E *** Ombrix database error -927 - unknown error\n", -927},
      // not an error: nothing printed, the status kept
      {0, 9, "", 0},
      {5, 9, "", 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.status);
    // As no row has 1 as its result, a status left untouched fails the check below.
    db_status = 1;
    EXPECT_EQ(dberr_code(r.status, r.number, ""), r.result);
    EXPECT_EQ(db_status, r.result);
    EXPECT_EQ(printed(), r.out);
  }
}

TEST_F(StatusTest, DberrCodeIgnoresTheFormatWithoutAnError) {
  EXPECT_EQ(dberr_code(0, 1, "detail %d", 4), 0);
  EXPECT_EQ(printed(), "");
}

// Type 1 gives W and type 2 gives I; the other values tried, 0, 3 and -1, fall back to E.
TEST_F(StatusTest, DboutCodeSeverityLetters) {
  struct row {
    int type;
    const char* out;
  };
  const row rows[] = {
      {1, "ZEPHQ0042W 3 files in inv\n"},  {2, "ZEPHQ0042I 3 files in inv\n"},
      {0, "ZEPHQ0042E 3 files in inv\n"},  {3, "ZEPHQ0042E 3 files in inv\n"},
      {-1, "ZEPHQ0042E 3 files in inv\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    db_status = -4;
    dbout_code(42, r.type, "%d files in %s", 3, "inv");
    EXPECT_EQ(printed(), r.out);
    EXPECT_EQ(db_status, -4);  // neither read nor set
  }
}

// The space after the letter and the closing newline are printed even when there is no text to
// follow, and a six-digit number is not cut.
TEST_F(StatusTest, DboutCodeWithEmptyFormat) {
  db_status = 0;
  dbout_code(123456, 2, "");
  EXPECT_EQ(printed(), "ZEPHQ123456I \n");
  EXPECT_EQ(db_status, 0);
}

}  // namespace
}  // namespace quarnel
