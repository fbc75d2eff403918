// The engine's run over a database: loading the dictionary, readying a context and the
// checks in order.
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/paths.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "core/integrity/integrity.h"

namespace quarnel::integrity {

bool load_database(const char* dbname) {
  return companion::open_database(dbname);
}

void begin(context& c) {
  c.dict_name = base_name(companion::dict_path);
  c.files.assign(file_table.size(), data_file{});
  for (std::size_t e = 0; e < file_table.size(); ++e)
    c.files[e].data = file_table[e].file_kind == 'd';
  c.type_figures.assign(record_table.size(), type_counts{});
  c.sets.resize(set_table.size());
}

bool examine(context& c) {
  check_dictionary(c);
  return open_files(c) && scan_files(c) && (weigh_sets(c), check_sets(c), true);
}

context::~context() {
  for (data_file& d : files)
    if (d.fd >= 0) ::close(d.fd);
}

}  // namespace quarnel::integrity
