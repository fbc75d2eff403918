// quarnel-browse's run: the command line, one examination of the database, and the
// indexes the pages are answered from.
#include "browse/browse.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "browse/state.h"
#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/country/ctb.h"
#include "core/dictionary/dict.h"

namespace quarnel::browse {

namespace {

using companion::say;
using companion::usage_error;

constexpr const char* help_text =
    "Usage: quarnel-browse [OPTIONS] dbname\n"
    "Serve a read-only view of a database to a web browser on this machine: its files,\n"
    "a map of each data file, the records of each type, set occurrences and the checker's\n"
    "findings. The database is examined once, as quarnel-check examines it; then one line\n"
    "gives the address to open, and the view is served until interrupted (Ctrl-C).\n"
    "\n"
    "      --port=N         the port to listen on (default 0: any free port)\n"
    "      --bind=ADDR      the address to listen on (default 127.0.0.1; any other address\n"
    "                       lets other machines reach the view: name one only on purpose)\n"
    "      --open           open the view in the desktop's web browser\n"
    "      --plan=FILE      show the repair's plan in FILE (the JSON Lines of\n"
    "                       quarnel-repair -n --json, or a repair.log) beside what it changes\n"
    "  -j, --jobs=N         examine the database with N worker threads (default: the\n"
    "                       processors this process may run on, at most 8); what the view\n"
    "                       shows is the same for every N\n"
    "      --progress       show a progress line on standard error\n"
    "      --no-progress    never show it (default: only when standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Every request must carry the token of the address printed (a cookie then carries it).\n"
    "Exit status: 0 after an interrupt, 2 when the view could not be served.\n";

enum {
  opt_port = 256,
  opt_bind,
  opt_open,
  opt_progress,
  opt_no_progress,
  opt_plan,
};

int set_option(options& o, int code, const char* value) {
  switch (code) {
    case opt_port: {
      char* end = nullptr;
      errno = 0;
      long p = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || errno != 0 || p < 0 || p > 65535)
        return usage_error(std::string("invalid port '") + value + "' (0 to 65535)");
      o.port = static_cast<int>(p);
      break;
    }
    case opt_bind:
      if (*value == '\0') return usage_error("--bind needs an address");
      o.bind = value;
      o.bind_given = true;
      break;
    case 'j':
      if (!companion::parse_jobs(value, o.jobs))
        return usage_error(std::string("--jobs wants a number of workers from 1 to ") +
                           std::to_string(companion::jobs_max) + ", not '" + value + "'");
      break;
    case opt_open:
      o.open = true;
      break;
    case opt_plan:
      if (*value == '\0') return usage_error("--plan needs a file");
      o.plan = value;
      break;
    case opt_progress:
      o.progress = true;
      break;
    case opt_no_progress:
      o.progress = false;
      break;
    default:
      break;
  }
  return -1;
}

int parse(options& o, int argc, char** argv) {
  static const option longs[] = {
      {"port", required_argument, nullptr, opt_port},
      {"bind", required_argument, nullptr, opt_bind},
      {"open", no_argument, nullptr, opt_open},
      {"jobs", required_argument, nullptr, 'j'},
      {"progress", no_argument, nullptr, opt_progress},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"plan", required_argument, nullptr, opt_plan},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  o.progress = companion::progress_default();
  o.jobs = companion::default_jobs();
  int s = companion::read_options(
      argc, argv, ":j:hV", longs, help_text,
      [&o](int code, const char* value) { return set_option(o, code, value); });
  if (s >= 0) return s;
  if (optind >= argc) return usage_error("missing database name");
  if (argc - optind > 1)
    return usage_error(std::string("unexpected operand '") + argv[optind + 1] + "'");
  o.dbname = argv[optind];
  return -1;
}

// Keeps finding `f` (up to findings_kept_max of them).
void keep(context& c, const integrity::finding& f) {
  ++c.findings_seen;
  if (c.findings.size() >= findings_kept_max) return;
  c.findings.push_back({f.k, f.file, f.slot, f.set, f.rtype, f.message});
}

// How the map of a file of `n` slots, `spp` a page, is laid out: a row a whole number
// of pages, as many as fit map_columns_max cells of one slot (one page a row with cells
// of several slots where a page has more slots than that), and rows and cells taken
// together twice as large until the map has at most map_cells_max cells.
map_shape shape_of_map(std::int64_t n, std::int64_t spp) {
  map_shape m;
  spp = std::max<std::int64_t>(spp, 1);
  if (spp <= map_columns_max) {
    m.pages_per_row = map_columns_max / spp;
  } else {
    m.slots_per_cell = (spp + map_columns_max - 1) / map_columns_max;
  }
  const std::int64_t pages = (n + spp - 1) / spp;
  auto cells = [&] {
    m.columns = (m.pages_per_row * spp + m.slots_per_cell - 1) / m.slots_per_cell;
    return (pages + m.pages_per_row - 1) / m.pages_per_row * m.columns;
  };
  while (cells() > map_cells_max && m.pages_per_row < n) {
    m.pages_per_row *= 2;
    m.slots_per_cell *= 2;
  }
  return m;
}

// The map of data file `e`: its slots 1 to the last the file holds or NEXT SLOT names,
// laid out by shape_of_map. A cell shows what most of its slots hold: a record type
// (live records, locked or damaged ones too), deletion, no use, or damage where most
// are live records of no usable type; it counts its damaged and locked slots apart.
std::vector<map_cell> map_of(const context& c, int e, map_shape& shape) {
  const integrity::data_file& d = c.eng.files[static_cast<std::size_t>(e)];
  std::vector<map_cell> cells;
  const std::int64_t n = std::max(d.whole, d.held);
  shape = shape_of_map(n, d.spp);
  shape.type_slots.assign(record_table.size(), 0);
  if (n <= 0) return cells;
  // The slots of the file that an error finding names, in order (the findings are
  // sorted by file and slot).
  std::vector<std::int64_t> errors;
  for (const kept& f : c.findings)
    if (f.file == e && f.slot >= 1 && integrity::kinds[static_cast<int>(f.k)].error)
      errors.push_back(f.slot);
  std::size_t next_error = 0;
  // What a cell's slots hold, by what they show + 4 (the record types from 4 on), with
  // the first slot of each; `seen` lists the entries to clear for the next cell.
  const std::size_t kinds_n = record_table.size() + 4;
  std::vector<std::int64_t> tally(kinds_n, 0), first_of(kinds_n, 0);
  std::vector<std::size_t> seen;
  const std::int64_t row_slots = shape.pages_per_row * std::max(d.spp, 1);
  for (std::int64_t row = 1; row <= n; row += row_slots) {
    const std::int64_t row_last = std::min(n, row + row_slots - 1);
    for (std::int64_t first = row; first <= row_last; first += shape.slots_per_cell) {
      map_cell cell;
      cell.first = first;
      cell.last = std::min(row_last, first + shape.slots_per_cell - 1);
      for (std::size_t k : seen) tally[k] = 0;
      seen.clear();
      std::int64_t damaged_first = 0;
      for (std::int64_t s = cell.first; s <= cell.last; ++s) {
        const integrity::sidx i = s <= d.held ? d.base + static_cast<integrity::sidx>(s) : 0;
        const std::uint8_t m = i == integrity::no_index ? 0 : c.eng.marks[i];
        while (next_error < errors.size() && errors[next_error] < s) ++next_error;
        const bool damaged = (next_error < errors.size() && errors[next_error] == s) ||
                             (m & integrity::s_error) != 0;
        int w = cell_unused;
        if (m & integrity::s_live) {
          const int t = c.eng.slot_types[i];
          w = (m & integrity::s_bad) || t < 0 || static_cast<std::size_t>(t) >= record_table.size()
                  ? cell_damaged
                  : t;
          if (m & integrity::s_warning) ++cell.locked;
        } else if (m & integrity::s_deleted) {
          w = cell_deleted;
        }
        if (damaged) {
          ++cell.damaged;
          if (damaged_first == 0) damaged_first = s;
        }
        const std::size_t k = static_cast<std::size_t>(w + 4);
        if (tally[k]++ == 0) {
          first_of[k] = s;
          seen.push_back(k);
        }
        if (w >= 0)
          ++shape.type_slots[static_cast<std::size_t>(w)];
        else if (w == cell_deleted)
          ++shape.deleted;
        else if (w == cell_unused)
          ++shape.unused;
        else
          ++shape.unknown;
      }
      // The commonest; of equal ones the first seen.
      std::size_t best = seen.front();
      for (std::size_t k : seen)
        if (tally[k] > tally[best]) best = k;
      cell.shows = static_cast<int>(best) - 4;
      cell.most = tally[best];
      cell.open = damaged_first > 0 ? damaged_first : first_of[best];
      shape.damaged += cell.damaged;
      shape.locked += cell.locked;
      cells.push_back(cell);
    }
  }
  return cells;
}

}  // namespace

bool examine(context& c) {
  integrity::context& e = c.eng;
  e.opts.dbname = c.opts.dbname;
  e.opts.silent = true;
  e.opts.types = true;
  e.opts.progress = c.opts.progress;
  e.opts.jobs = c.opts.jobs;
  e.opts.sink = [&c](const integrity::context&, const integrity::finding& f) { keep(c, f); };
  if (!integrity::load_database(c.opts.dbname)) return false;
  // Values are spelled as the dump spells them: through the country table, found as
  // the dump finds it.
  if (ctb_init() != 0) {
    out_discard();
    say("cannot load the country table %s from %s", ctb_name,
        ctbpath[0] != '\0' ? ctbpath : "the current directory");
    return false;
  }
  integrity::begin(e);
  for (integrity::data_file& d : e.files) d.checked = d.data;
  if (!integrity::examine(e)) return false;
  // Each slot's findings together, in the order they were reported.
  std::stable_sort(c.findings.begin(), c.findings.end(), [](const kept& a, const kept& b) {
    return a.file != b.file ? a.file < b.file : a.slot < b.slot;
  });
  c.types.assign(record_table.size(), type_index{});
  for (std::size_t f = 0; f < e.files.size(); ++f) {
    const integrity::data_file& d = e.files[f];
    if (!d.readable) continue;
    for (std::int64_t s = 1; s <= d.held; ++s) {
      const integrity::sidx i = d.base + static_cast<integrity::sidx>(s);
      if (!(e.marks[i] & integrity::s_live)) continue;
      const int t = e.slot_types[i];
      if (t < 0 || static_cast<std::size_t>(t) >= c.types.size()) continue;
      type_index& ti = c.types[static_cast<std::size_t>(t)];
      if (ti.live % type_stride == 0) ti.marks.push_back(i);
      ++ti.live;
      if (ti.per_file.size() <= f) ti.per_file.resize(f + 1);
      ++ti.per_file[f];
    }
  }
  c.maps.assign(e.files.size(), {});
  c.map_shapes.assign(e.files.size(), {});
  for (std::size_t f = 0; f < e.files.size(); ++f)
    if (e.files[f].readable) c.maps[f] = map_of(c, static_cast<int>(f), c.map_shapes[f]);
  return true;
}

int run(int argc, char** argv) {
  return companion::guarded_run("quarnel-browse", [&] {
    context c;
    if (int s = parse(c.opts, argc, argv); s >= 0) return s;
    if (!examine(c)) return status_failed;
    if (c.opts.plan != nullptr && !load_plan(c, c.opts.plan)) return status_failed;
    return serve(c);
  });
}

}  // namespace quarnel::browse
