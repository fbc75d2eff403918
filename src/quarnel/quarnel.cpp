// The tool's run: the command line, locating and loading the dictionary, choosing and
// opening the data file, and every failure on the way.
#include "quarnel/quarnel.h"

#include <cstdlib>
#include <cstring>

#include "core/common/fd.h"
#include "core/common/out.h"
#include "core/country/ctb.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/state/state.h"
#include "core/status/status.h"
#include "quarnel/dump.h"
#include "quarnel/report.h"

namespace quarnel {

const char* dbname = nullptr;
const char* datfile = nullptr;
std::int64_t requested = 0;
char dbdname[name_max + 1];
char dbfname[name_max + 1];

namespace {

constexpr const char* usage_text =
    "usage: quarnel [-x] [-f] [-h] [-rN] dbname filename\n"
    "    where   -x selects hex output only (no formatted output)\n"
    "            -f selects formatted output only (no hex output)\n"
    "            -h selects header info only (no field info)\n"
    "            -r prints record at slot N only\n"
    "Default is both formatted and hex print of entire file.\n"
    "To see list of data files, omit filename from command line.\n";

// --help and --version: the first of them on the line prints its text on standard
// output and ends the run with status 0, before the banner and whatever else the line
// holds.
void help_or_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      out_put(usage_text);
      out_put("quarnel --help prints this text, quarnel --version the version.\n");
      quit(0);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      out_printf("quarnel (Ombrix %s)\n%s\n", version, rights);
      quit(0);
    }
  }
}

}  // namespace

void usage() {
  err_put(usage_text);
  quit(1);
}

namespace {

void banner() {
  err_printf("Ombrix Version %s\nData File Dump Utility\n%s\n\n", version, rights);
}

// The -r number: strtoll rules with base 10, clamped to the 64-bit limits.
std::int64_t slot_number(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  return static_cast<std::int64_t>(v);
}

void parse(int argc, char** argv) {
  if (argc < 2) usage();
  int with_header = 1, with_formatted = 1, with_hex = 1;
  dbname = datfile = nullptr;
  requested = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-x") == 0) {
      with_header = with_formatted = 0;
    } else if (std::strcmp(a, "-h") == 0) {
      with_hex = with_formatted = 0;
    } else if (std::strcmp(a, "-f") == 0) {
      with_hex = 0;
    } else if (std::strncmp(a, "-r", 2) == 0) {
      requested = slot_number(a + 2);
    } else if (a[0] == '-') {
      usage();
    } else if (dbname == nullptr) {
      dbname = a;
    } else {
      datfile = a;
    }
  }
  if (dbname == nullptr) usage();
  report_select(with_header, with_formatted, with_hex);
}

[[noreturn]] void list_data_files() {
  err_put("Valid data file names are:\n");
  for (const file_entry& f : file_table)
    if (f.file_kind == 'd') err_printf("  %s\n", f.file_name.c_str());
  quit(1);
}

}  // namespace

int run(int argc, char** argv) {
  try {
    help_or_version(argc, argv);
    banner();
    parse(argc, argv);

    con_dbd(dbdname, dbname, get_element(std::getenv("DBDPATH"), 0));
    if (tabinit(dbdname) != 0) {
      if (db_status == -21)
        err_put("Incompatible dictionary file. Re-run tarsk.\n");
      else if (db_status == -4)
        err_printf("Unable to locate database: %s\n", dbname);
      else
        err_printf("Error %d opening database.\n", db_status);
      quit(1);
    }
    if (datfile == nullptr) {
      err_put("A data file name must be supplied.\n");
      list_data_files();
    }
    int entry = -1;
    for (std::size_t i = 0; i < file_table.size() && entry < 0; ++i)
      if (file_table[i].file_name == datfile) entry = static_cast<int>(i);
    if (entry < 0) {
      err_printf("File %s not found in database %s\n", datfile, dbname);
      list_data_files();
    }
    if (file_table[static_cast<std::size_t>(entry)].file_kind != 'd') {
      err_printf("File %s is not a data file\n", datfile);
      list_data_files();
    }
    // A name too long to build is never opened: a shorter file could stand in for it.
    bool built = con_dbf(dbfname, datfile, dbname, get_element(std::getenv("DBFPATH"), 0)) == 0;
    int fd = built ? open_u(dbfname) : -1;
    if (fd < 0) {
      err_printf("Unable to open file %s\n", dbfname);
      quit(1);
    }
    dump_file(entry, fd);
  } catch (const stop& s) {
    return s.status;
  }
}

void reset_all() {
  report_reset();
  core_reset();
  dbname = datfile = nullptr;
  requested = 0;
  dbdname[0] = dbfname[0] = '\0';
}

}  // namespace quarnel
