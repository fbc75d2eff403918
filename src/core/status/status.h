// Status codes and their messages. Routines return 0 or a negative status, leave it
// in db_status, and announce an error through dberr, which prints one line on the
// report (standard output).
#pragma once

namespace quarnel {

// The last status; 0 is success. Written by dberr and by the routines that return a
// status, as the comment on each says.
extern int db_status;

// Message tables: user_error[-s - 1] for -50 <= s <= -1, system_error[-s - 900]
// for -926 <= s <= -900.
extern const char* const user_error[50];
extern const char* const system_error[27];

// Message of a negative status; "unknown error" for a code without one.
const char* status_text(int status);

// Announces a negative status as "\n*** Ombrix database error %d - %s\n", records
// it in db_status and returns it (-916 is announced and then becomes 0). A status
// of 0 or more prints nothing.
int dberr(int status);

// Reports auto-recovery in process (-918) through dberr.
int dbautorec();

// Coded form of dberr: "ZEPHQ%04d%c *** Ombrix database error %d - %s", then ": " and
// the filled format when the format is not empty, then a newline.
int dberr_code(int status, int number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// One coded line of any severity: "ZEPHQ%04d%c " and the filled format; type 1 is a
// warning (W), 2 information (I), anything else an error (E). Leaves db_status alone.
void dbout_code(int number, int type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace quarnel
