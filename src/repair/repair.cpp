// The repair's run: command line, reading the database as the checker does, OUTDIR and
// the copies, the repairs in order, checking the copy, the summary and the exit status.
#include "repair/repair.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "core/common/fd.h"
#include "core/common/out.h"
#include "core/common/paths.h"
#include "core/companion/companion.h"
#include "core/companion/runs.h"
#include "core/country/ctb.h"
#include "core/dictionary/dict.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::say;

constexpr const char* help_text =
    "Usage: quarnel-repair [OPTIONS] dbname OUTDIR\n"
    "Repair a copy of a database: the dictionary and every data file are copied into\n"
    "OUTDIR (created when missing, it must be empty) with the repairs applied, and every\n"
    "change is logged in OUTDIR/repair.log (JSON Lines) and on standard output as\n"
    "FILE:SLOT: changed: WHAT: BEFORE -> AFTER [KIND]. The database is only read.\n"
    "\n"
    "  -n, --dry-run        write nothing; print the changes the repair would make\n"
    "      --json           the change log as JSON Lines on standard output\n"
    "  -q, --quiet          print nothing but messages\n"
    "      --clear-locks    also clear record lock bits (left alone by default)\n"
    "      --accept-loss    go ahead when the copy cannot hold every slot of the\n"
    "                       database (a data file cut short or emptied, a record\n"
    "                       lost to a slot of zeros)\n"
    "      --orphans=reconnect|disconnect\n"
    "                       a member no walk reaches, whose owner pointer names a live\n"
    "                       owner: appended to that occurrence (default) or disconnected\n"
    "  -j, --jobs=N         examine the database and the copy with N worker threads\n"
    "                       (default: the processors this process may run on, at most\n"
    "                       8); the changes, the copy and the output are the same for every N\n"
    "      --progress       show a progress line on standard error\n"
    "      --no-progress    never show it (default: only when standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 nothing needed changing, 1 changes made and the copy checks with no\n"
    "error, 2 the repair could not run, 3 changes made but errors remain, 4 slots would\n"
    "be lost and --accept-loss was not given (nothing written; a dry run prints its\n"
    "whole plan first, each change that needs the option marked). DBDPATH and DBFPATH\n"
    "locate the dictionary and the data files as for quarnel.\n";

using companion::usage_error;
static_assert(status_failed == companion::status_cannot_run);

// The codes of the long options without a short form.
enum {
  opt_json = 256,
  opt_progress,
  opt_no_progress,
  opt_clear_locks,
  opt_orphans,
  opt_accept_loss
};

// Sets the option `code` with its `value` in `o`; -1 to go on, else the exit status.
int set_option(options& o, int code, const char* value) {
  switch (code) {
    case 'n':
      o.dry_run = true;
      break;
    case opt_json:
      o.json = true;
      break;
    case 'j':
      if (!companion::parse_jobs(value, o.jobs))
        return usage_error(std::string("--jobs wants a number of workers from 1 to ") +
                           std::to_string(companion::jobs_max) + ", not '" + value + "'");
      break;
    case 'q':
      o.quiet = true;
      break;
    case opt_clear_locks:
      o.clear_locks = true;
      break;
    case opt_accept_loss:
      o.accept_loss = true;
      break;
    case opt_orphans:
      if (std::strcmp(value, "reconnect") == 0)
        o.orphan = orphans::reconnect;
      else if (std::strcmp(value, "disconnect") == 0)
        o.orphan = orphans::disconnect;
      else
        return usage_error(std::string("--orphans wants reconnect or disconnect, not '") + value +
                           "'");
      break;
    case opt_progress:
      o.progress = true;
      break;
    case opt_no_progress:
      o.progress = false;
      break;
  }
  return -1;
}

// Parses the command line into `o`; -1 to go on, else the exit status.
int parse(options& o, int argc, char** argv) {
  static const option longs[] = {
      {"dry-run", no_argument, nullptr, 'n'},
      {"json", no_argument, nullptr, opt_json},
      {"quiet", no_argument, nullptr, 'q'},
      {"jobs", required_argument, nullptr, 'j'},
      {"clear-locks", no_argument, nullptr, opt_clear_locks},
      {"orphans", required_argument, nullptr, opt_orphans},
      {"accept-loss", no_argument, nullptr, opt_accept_loss},
      {"progress", no_argument, nullptr, opt_progress},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  o.progress = companion::progress_default();
  o.jobs = companion::default_jobs();
  int s = companion::read_options(
      argc, argv, ":nqj:hV", longs, help_text,
      [&o](int code, const char* value) { return set_option(o, code, value); });
  if (s >= 0) return s;
  if (optind >= argc) return usage_error("missing database name");
  o.dbname = argv[optind];
  if (optind + 1 < argc) o.outdir = argv[optind + 1];
  if (o.outdir == nullptr && !o.dry_run) return usage_error("missing output directory");
  if (optind + 2 < argc)
    return usage_error(std::string("unexpected argument '") + argv[optind + 2] + "'");
  return -1;
}

// Whether `name` lies under `dir` (a directory part of it).
bool inside(const std::string& dir, const std::string& name) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
         name[dir.size()] == '/';
}

// Opens a regular file read-only; -1 when it is missing, unreadable or no regular file.
int open_regular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Examines the copies with everything checked: quietly, keeping the facts the repairs
// are decided from, or (`list`) printing each error found as the checker prints it
// (unless --quiet) and adding its JSON line to `listed`.
bool examine_copy(const context& c, integrity::context& r, const integrity::context& src,
                  bool facts, bool list = false, std::string* listed = nullptr) {
  r.opts.dbname = c.opts.dbname;
  r.opts.silent = !list || c.opts.quiet;
  r.opts.json_copy = list ? listed : nullptr;
  r.opts.json = c.opts.json;
  for (int k = 0; k < kind_count; ++k) r.opts.ignored[k] = list && !integrity::kinds[k].error;
  r.opts.keep = facts;
  r.opts.record = facts;
  r.opts.progress = c.opts.progress;
  r.opts.jobs = c.opts.jobs;
  integrity::begin(r);
  for (std::size_t e = 0; e < r.files.size(); ++e) {
    integrity::data_file& d = r.files[e];
    if (!d.data) continue;
    d.checked = true;
    d.mapped = true;  // the repair's own copy
    d.path = src.files[e].path;
    const out_file& o = c.outs[static_cast<std::size_t>(c.out_of_entry[e])];
    d.fd = ::dup(o.fd);
    if (d.fd < 0) {
      say("cannot read the copy of %s: %s", o.name.c_str(), std::strerror(errno));
      return false;
    }
  }
  return integrity::examine(r);
}

// Slots of the sources the copy cannot hold: without --accept-loss each range is said
// with what points into it, from the sources examined as they are, and the run ends
// with status_loss before anything is copied (a dry run goes on to print its whole plan
// and ends with status_loss then); with it they are kept for the summary.
// -1 to go on, else the exit status.
int weigh_losses(context& c, integrity::context& src) {
  std::vector<loss> losses = find_losses(src);
  if (losses.empty()) return -1;
  if (c.opts.accept_loss) {
    c.losses = std::move(losses);
    return -1;
  }
  if (!integrity::scan_files(src)) return status_failed;
  integrity::check_sets(src);
  std::vector<loss> told = losses;
  count_pointing(src, told);
  tell_losses(c, told);
  if (c.opts.dry_run) {
    // A dry run writes nothing: the whole plan is printed, each change that gives up
    // slots marked, and the run still ends with status_loss.
    say("the plan gives up these slots: it needs --accept-loss (a dry run: nothing written)");
    c.losses = std::move(losses);
    c.loss_refused = true;
    return -1;
  }
  say("nothing written: the copy cannot hold these slots (repair with --accept-loss to go "
      "ahead without them)");
  return status_loss;
}

// The copies' names in OUTDIR with the files they are copied from (`sources`): the
// dictionary's own, and each file-table name as the dump joins it to a directory, so
// that the copied dictionary names the copies; then, unless this is a dry run, the key
// files and the country table that are there, opened into `extra_fds`.
void copy_names(context& c, const integrity::context& src,
                const std::vector<std::string>& table_names, std::vector<std::string>& sources,
                std::vector<std::string>& names, std::deque<fd_guard>& extra_fds) {
  sources.push_back(companion::dict_path);
  names.push_back(base_name(companion::dict_path));
  for (std::size_t e = 0; e < src.files.size(); ++e)
    if (src.files[e].data) {
      sources.push_back(src.files[e].path);
      names.push_back(table_names[e]);
    }
  // Key files and the country table go along unchanged when they are there, so that the
  // copy stands alone; a missing one is no error.
  if (!c.opts.dry_run) {
    for (std::size_t e = 0; e < src.files.size() && e < file_table.size(); ++e) {
      std::string path;
      if (src.files[e].data || table_names[e].empty() || e >= c.file_names.size() ||
          !companion::data_file_path(c.opts.dbname, static_cast<int>(e), path))
        continue;
      int fd = open_regular(path);
      if (fd < 0) continue;
      extra_fds.emplace_back(fd);
      sources.push_back(path);
      names.push_back(table_names[e]);
      c.key_files.push_back(c.file_names[e]);
    }
    if (std::string ctb = ctb_file_name(); !ctb.empty())
      if (int fd = open_regular(ctb); fd >= 0) {
        extra_fds.emplace_back(fd);
        sources.push_back(ctb);
        names.push_back(ctb_name);
      }
  }
}

// Whether every copy has a name of its own in OUTDIR, none the log's and none a
// directory part of another's; says the first clash when not.
bool names_apart(const std::vector<std::string>& sources, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j] || names[j] == "repair.log") {
        say("%s and %s would have the same name %s in the output directory", sources[i].c_str(),
            sources[j].c_str(), names[j].c_str());
        return false;
      } else if (inside(names[i], names[j]) || inside(names[j], names[i])) {
        say("%s and %s would be a file and a directory of the same name in the output "
            "directory (%s, %s)",
            sources[i].c_str(), sources[j].c_str(), names[i].c_str(), names[j].c_str());
        return false;
      }
  return true;
}

// Copies the dictionary, every data file and the extra files into OUTDIR under `names`.
bool copy_all(context& c, const integrity::context& src, const std::vector<std::string>& names,
              std::deque<fd_guard>& extra_fds) {
  int dict_fd = ::open(companion::dict_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (dict_fd < 0) {
    say("cannot read dictionary %s: %s", companion::dict_path.c_str(), std::strerror(errno));
    return false;
  }
  int copied = copy_out(c, dict_fd, names[0], -1);
  ::close(dict_fd);
  if (copied < 0) return false;
  std::size_t n = 1;
  for (std::size_t e = 0; e < src.files.size(); ++e)
    if (src.files[e].data && copy_out(c, src.files[e].fd, names[n++], static_cast<int>(e)) < 0)
      return false;
  for (std::size_t k = 0; k < extra_fds.size(); ++k, ++n)
    if (copy_out(c, extra_fds[k].fd, names[n], -1) < 0) return false;
  return true;
}

// The repairs, in order, on the copies, and their proof: sets c.changes and the errors
// and warnings the copy checks with. False after a message when the run cannot go on.
bool fix_and_prove(context& c, const integrity::context& src) {
  bool proved = false;
  {
    // NEXT SLOT first: records it hid are then examined like every other slot. The facts
    // are let go before the proof, so that the two are never held at once.
    auto first = std::make_unique<integrity::context>();
    if (!examine_copy(c, *first, src, true)) return false;
    // A dictionary the data contradicts: given back in the copy on unanimous evidence,
    // else refused; no data byte is changed under it, nor in the run that gives it back.
    if (dict_verdict v = weigh_dictionary(c, *first); v == dict_verdict::refused) {
      return false;
    } else if (v == dict_verdict::given_back) {
      if (!give_back_dictionary(c, *first)) return false;
      first.reset();
      integrity::context proof;
      if (!examine_copy(c, proof, src, false)) return false;
      c.check_errors = proof.errors;
      c.check_warnings = proof.warnings;
      return true;
    }
    count_pointing(*first, c.losses);
    bool ok = true;
    // Zero slots before anything else is changed: without consent to a loss nothing is.
    if (settle_zeros(c, *first, ok) && ok) {
      first = std::make_unique<integrity::context>();
      if (!examine_copy(c, *first, src, true)) return false;
    }
    if (!ok) return false;
    if (c.loss_refused && !c.opts.dry_run) return true;
    if (fix_next_slots(c, *first, ok) && ok) {
      first = std::make_unique<integrity::context>();
      if (!examine_copy(c, *first, src, true)) return false;
    }
    if (ok && restore_records(c, *first, ok) && ok) {
      first = std::make_unique<integrity::context>();
      if (!examine_copy(c, *first, src, true)) return false;
    }
    if (!ok || !fix_all(c, *first)) return false;
    // The proof: a copy that nothing changed is what the facts were read from; else the
    // facts are brought up to date from the slots the repairs rewrote, and the delete
    // chains and sets walked again, which counts what examining the whole copy would.
    proved = c.changes == 0 || integrity::reexamine(*first);
    c.check_errors = first->errors;
    c.check_warnings = first->warnings;
  }

  // A change the facts cannot follow: the changed copy examined as the checker does.
  if (!proved) {
    integrity::context proof;
    if (!examine_copy(c, proof, src, false)) return false;
    c.check_errors = proof.errors;
    c.check_warnings = proof.warnings;
  }
  return true;
}

int repair(context& c, int argc, char** argv) {
  if (int s = parse(c.opts, argc, argv); s >= 0) return s;
  if (!integrity::load_database(c.opts.dbname)) return status_failed;

  // The dictionary and the geometry first, from the sources: a damaged dictionary is
  // never guessed at, and nothing is written.
  integrity::context src;
  src.opts.dbname = c.opts.dbname;
  src.opts.silent = true;
  integrity::begin(src);
  for (integrity::data_file& d : src.files) d.checked = d.data;
  auto damaged = [&src, &c] {
    for (int k = 0; k < kind_count; ++k)
      if (src.kind_figures[k] > 0 && gate_of(static_cast<kind>(k)) == gate::refused) {
        say("%s: the dictionary is damaged (%s): compile the schema again; or, %s",
            companion::dict_path.c_str(), integrity::kinds[k].name, known_good_hint(c).c_str());
        return true;
      }
    // A geometry or a record type's file the data contradicts, on evidence that is not
    // unanimous: refused before anything is written.
    for (const integrity::dict_fix& f : src.dict_fixes)
      if (!f.unanimous) return weigh_dictionary(c, src) == dict_verdict::refused;
    return false;
  };
  integrity::check_dictionary(src);
  if (damaged()) return status_failed;
  // A file-table name whose copy could not stand under OUTDIR, before any file is read.
  std::vector<std::string> table_names(src.files.size());
  for (std::size_t e = 0;
       e < src.files.size() && e < file_table.size() && e < src.file_names.size(); ++e)
    if (!out_name(file_table[e].file_name, src.file_names[e], table_names[e])) return status_failed;
  if (!integrity::open_files(src) || damaged()) return status_failed;
  c.file_names = src.file_names;

  // The copies' names in OUTDIR, and the files copied under them.
  std::vector<std::string> sources, names;
  std::deque<fd_guard> extra_fds;
  copy_names(c, src, table_names, sources, names, extra_fds);
  if (!names_apart(sources, names)) return status_failed;
  if (!c.opts.dry_run && !ready_outdir(c, sources, names)) return status_failed;
  c.source_size.assign(src.files.size(), 0);
  for (std::size_t e = 0; e < src.files.size(); ++e) c.source_size[e] = src.files[e].size;
  if (int s = weigh_losses(c, src); s >= 0) return s;

  if (!copy_all(c, src, names, extra_fds)) return status_failed;
  if (!open_log(c)) return status_failed;

  if (!fix_and_prove(c, src)) return status_failed;
  if (c.loss_refused && !c.opts.dry_run) {
    say("nothing written: the copy cannot hold these slots (repair with --accept-loss to go "
        "ahead without them)");
    return status_loss;
  }

  int status = c.check_errors > 0                   ? status_errors_left
               : c.changes > 0 || !c.losses.empty() ? status_repaired
                                                    : status_unchanged;
  if (c.loss_refused) status = status_loss;  // a dry run: the whole plan, then the refusal
  if (status == status_errors_left) {
    // Each error left, listed as the checker lists it, and in the log.
    integrity::context list;
    std::string listed;
    if (!examine_copy(c, list, src, false, true, &listed) || !log_remaining(c, listed))
      return status_failed;
  }
  summary(c, status);
  if (!c.key_files.empty() && !c.opts.quiet && !c.opts.json) {
    std::string list;
    for (const std::string& k : c.key_files) list += (list.empty() ? "" : ", ") + k;
    out_printf(
        "key files copied unchanged and not checked: %s (rebuild them with the engine's "
        "key utility)\n",
        list.c_str());
  }
  // Everything printed and logged is out before the first final name: a report that
  // cannot be written ends the run here, with no final name.
  out_flush();
  if (!commit(c)) return status_failed;
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  context c;
  int status = companion::guarded_run("quarnel-repair", [&] { return repair(c, argc, argv); });
  discard(c);
  return status;
}

void reset() {
  companion::reset();
  optind = 0;
}

}  // namespace quarnel::repair
