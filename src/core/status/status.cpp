// Status codes, their messages and dberr.
#include "core/status/status.h"

#include <cstdarg>

#include "core/common/out.h"

namespace quarnel {

int db_status = 0;

// Indexed by -status - 1, so the order is fixed: -1 gives "database not opened" and -50 the last
// entry. Inserting or removing a line shifts the text of each code after it.
const char* const user_error[50] = {
    "database not opened",
    "invalid set",
    "invalid record",
    "invalid database",
    "invalid field name",
    "invalid db_address",
    "no current record",
    "set has no current owner",
    "set has no current member",
    "key value required",
    "invalid lock value",
    "record is owner of non-empty set(s)",
    "record is member of set(s)",
    "member already owned",
    "field is a compound key",
    "record not connected to set",
    "field is not a valid key",
    "record not legal owner of set",
    "record not legal member of set",
    "error in d_setpages (database open or bad param)",
    "incompatible dictionary file",
    "illegal attempt to delete system record",
    "illegal attempt to lock locked set/record",
    "attempt to access unlocked set/record",
    "transaction id not supplied",
    "transaction already active",
    "transaction not active",
    "transaction cannot begin due to locked files",
    "cannot free locks within a transaction",
    "too many changed database pages",
    "cannot update database outside a transaction",
    "exclusive access required",
    "write locks not allowed on static files",
    "unspecified or duplicate user id",
    "database, path or file name too long",
    "invalid file number was passed to d_renfile",
    "field is not an optional key field",
    "field is not defined in current record type",
    "record/field has/in a compound key",
    "invalid record or set number",
    "record/set not timestamped",
    "bad DBUSERID (contains non-alphanumeric)",
    "NetBIOS has not been installed on machine",
    "wrong # of elements in DBDPATH",
    "wrong # of elements in DBFPATH",
    "no current record type",
    "invalid country table sort string",
    "database not closed",
    "invalid pointer",
    "invalid internal ID",
};

// Indexed by -status - 900: -900 is the first entry, and -918 gives index 18, "auto-recovery in
// process".
const char* const system_error[27] = {
    "no more space on file",
    "system error",
    "page fault",
    "no working file in dio",
    "unable to allocate sufficient memory",
    "error opening file",
    "unable to get access to database taf file",
    "database taf/log file error",
    "inconsistent database locks",
    "file record limit exceeded",
    "key file inconsistency",
    "maximum concurrent user limit exceeded",
    "error seeking in database file",
    "invalid file specified",
    "error reading from a database/overflow file",
    "lock manager synchronization error",
    "debug check interrupt",
    "network communications error",
    "auto-recovery in process",
    "error writing to a database/overflow file",
    "no lock manager is installed",
    "DBUSERID is already being used",
    "the lock manager is busy",
    "attempt to lock discarded memory",
    "Ombrix Semaphore error",
    "error in Transaction Journaling File",
    "problem in shared memory lock manager",
};

const char* status_text(int status) {
  // The bounds match the array sizes; change them together, or a code could index past the end.
  if (status >= -50 && status <= -1) return user_error[-status - 1];
  if (status >= -926 && status <= -900) return system_error[-status - 900];
  return "unknown error";
}

int dberr(int status) {
  if (status < 0) out_printf("\n*** Ombrix database error %d - %s\n", status, status_text(status));
  // The debug check interrupt is printed but then counts as success: both db_status and the caller
  // get 0.
  if (status == -916) status = 0;
  // Runs for zero and positive statuses too, so dberr(0) silently clears an earlier error.
  db_status = status;
  return status;
}

int dbautorec() {
  return dberr(-918);
}

// With a status of zero or more, nothing is printed and number and format go unused.
int dberr_code(int status, int number, const char* format, ...) {
  if (status < 0) {
    out_printf("%s%04d%c *** Ombrix database error %d - %s", "ZEPHQ", number,
               status == -918 ? 'I' : 'E', status, status_text(status));
    // An empty format leaves out the colon and detail, ending the line after the status text.
    if (format[0] != '\0') {
      out_put(": ");
      va_list ap;
      va_start(ap, format);
      out_vprintf(format, ap);
      va_end(ap);
    }
    out_putc('\n');
  }
  if (status == -916) status = 0;
  db_status = status;
  return status;
}

// Type 1 marks a warning, 2 information, and other values an error; number 7 with type 1 prints
// 0007W after the prefix.
void dbout_code(int number, int type, const char* format, ...) {
  out_printf("%s%04d%c ", "ZEPHQ", number, type == 1 ? 'W' : type == 2 ? 'I' : 'E');
  va_list ap;
  va_start(ap, format);
  out_vprintf(format, ap);
  va_end(ap);
  out_putc('\n');
}

}  // namespace quarnel
