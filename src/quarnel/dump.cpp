// The data file report as a whole: page zero and its report, the slot asked for or
// the walk over every slot in use.
#include "quarnel/dump.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/fd.h"
#include "core/common/layout.h"
#include "core/common/out.h"
#include "core/country/ctb.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "quarnel/quarnel.h"
#include "quarnel/report.h"

namespace quarnel {

namespace {

// Page zero of the data file.
std::int64_t pz_dchain = 0;
std::int64_t pz_next = 0;
std::int32_t timestamp = 0;
std::int32_t db_time = 0;

constexpr const char* dashes = "------------------------------------";

void read_page_zero() {
  unsigned char pz[page_zero_len] = {};
  // Bytes the file does not hold stay zero.
  (void)pread_full(df, pz, sizeof pz, 0);
  page_zero z = decode_page_zero(bytes(pz));
  pz_dchain = z.dchain;
  pz_next = z.next;
  timestamp = z.timestamp;
  db_time = z.db_time;
}

void pr_page_zero() {
  out_printf("Ombrix Version %s\nData File Dump Utility\n%s\n\n\n", version, rights);
  out_printf("%s%s\n", dashes, dashes);
  out_printf("DATA FILE     : %s\n", datfile);
  out_printf("DATABASE      : %s\n", dbname);
  std::time_t t = db_time;
  char when[64];
  if (ctime_r(&t, when) == nullptr) std::strcpy(when, "?\n");
  out_printf("INITIALIZED   : %s", when);
  out_printf("TIMESTAMP     : %d\n", timestamp);
  out_printf("PAGE SIZE     : %d\n", pgsize);
  out_printf("SLOT SIZE     : %d\n", slot_len);
  out_printf("SLOTS PER PAGE: %d\n", slots_per_pg);
  out_printf("NEXT SLOT     : %lld (%08llx)\n", static_cast<long long>(pz_next),
             static_cast<unsigned long long>(pz_next));
  out_printf("DELETE CHAIN  : %lld (%08llx)\n", static_cast<long long>(pz_dchain),
             static_cast<unsigned long long>(pz_dchain));
  out_printf("%s%s\n\n\n", dashes, dashes);
}

// True when `s` holds a byte that a terminal takes as a control (C0, DEL or C1).
bool holds_control(std::string_view s) {
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || (b >= 0x7f && b < 0xa0)) return true;
  }
  return false;
}

// On a terminal, the names of the dictionary and the file names that hold control bytes
// are shown as the companions escape them, so that no byte of a file can drive the
// terminal; to a pipe or a file, and names without one, go as stored. The names are
// escaped once, in place: the dump only shows them.
std::string shown_datfile, shown_dbname;
void escape_names_for_terminal() {
  if (::isatty(STDOUT_FILENO) != 1) return;
  for (std::vector<std::string>* list : {&names.rec_names, &names.fld_names, &names.set_names})
    for (std::string& n : *list)
      if (holds_control(n)) n = escaped_text(n);
  if (holds_control(datfile)) {
    shown_datfile = escaped_text(datfile);
    datfile = shown_datfile.c_str();
  }
  if (holds_control(dbname)) {
    shown_dbname = escaped_text(dbname);
    dbname = shown_dbname.c_str();
  }
}

[[noreturn]] void finish(int status) {
  report_close();
  quit(status);
}

}  // namespace

void dump_file(int entry, int fd) {
  fd_guard held{fd};  // until the slot report takes the file over
  if (names_init(dbdname) != 0) {
    err_printf("Unable to read database names from %s\n", dbdname);
    quit(1);
  }
  if (ctb_init() != 0) {
    err_put("Unable to read ombrix.ctb file\n");
    quit(1);
  }
  escape_names_for_terminal();
  report_open(file_table[static_cast<std::size_t>(entry)], held.release());
  read_page_zero();

  if (requested != 0) {
    if (requested > 0 && requested < pz_next) {
      pr_record(requested);
      finish(0);
    }
    err_put("invalid record slot number\n");
    finish(1);
  }
  pr_page_zero();
  for (std::int64_t s = 1; s < pz_next; ++s) pr_record(s);
  finish(0);
}

}  // namespace quarnel
