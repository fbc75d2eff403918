// The engine's run over a database: loading the dictionary, readying a context and the
// checks in order.
#include <sys/stat.h>
#include <unistd.h>

#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

namespace {

// A dictionary too short to hold its header: the loader reads the missing counts as
// zeros, which would pass for an empty database. False after a message.
bool whole_header() {
  struct stat st {};
  if (::stat(companion::dict_path.c_str(), &st) != 0 || st.st_size >= dbd::header_len) return true;
  companion::say("%s: damaged dictionary: %lld bytes, too short for its %d-byte header",
                 companion::dict_path.c_str(), static_cast<long long>(st.st_size), dbd::header_len);
  return false;
}

}  // namespace

bool load_database(const char* dbname) {
  return companion::open_database(dbname) && whole_header();
}

void begin(context& c) {
  std::size_t slash = companion::dict_path.rfind('/');
  c.dict_name =
      slash == std::string::npos ? companion::dict_path : companion::dict_path.substr(slash + 1);
  c.files.assign(file_table.size(), data_file{});
  for (std::size_t e = 0; e < file_table.size(); ++e)
    c.files[e].data = file_table[e].file_kind == 'd';
  c.type_figures.assign(record_table.size(), type_counts{});
  c.sets.resize(set_table.size());
}

bool examine(context& c) {
  check_dictionary(c);
  return open_files(c) && scan_files(c) && (check_sets(c), true);
}

context::~context() {
  for (data_file& d : files)
    if (d.fd >= 0) ::close(d.fd);
}

}  // namespace quarnel::integrity
