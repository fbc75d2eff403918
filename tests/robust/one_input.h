// One whole run of the tool on one byte string: the entry shared by the fuzz target
// (fuzz/fuzz_target.cpp) and the replay test (tests/robust/replay_test.cpp).
//
// Layout of an input:
//   byte 0      option bits (see `opt` below)
//   bytes 1-8   requested slot, a signed 64-bit number in the byte order of the machine
//   byte 9      low 7 bits: file-table entry whose name is given as the data file name;
//               bit 7: the first of the more arguments is the database name
//   bytes 10-   dictionary bytes, `separator`, data file bytes, `separator`, country
//               table bytes, `separator`, more arguments; a missing separator leaves
//               the later parts empty.
// The more arguments, NUL-separated, follow the names on the command line (options, or
// names that replace the data file name); one holding a '/' is left out, so that no
// run reaches outside the private directory. With bit 7 of byte 9 the first of them
// stands in for the database name "db" (a name such as "prefix:db" still finds the
// dictionary db.dbd).
//
// The three files are written into a private directory (under /dev/shm when it exists),
// DBDPATH, DBFPATH and CTBPATH point at its subdirectories, and quarnel::run() goes
// from loading the dictionary to the last slot with the report going to a memory file
// that holds at most `out_cap` bytes: a longer report ends in the tool's own write
// failure, which bounds the work one input can cause.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/out.h"
#include "fixture/text.h"
#include "quarnel/quarnel.h"
#include "robust/run_place.h"

namespace quarnel::robust {

namespace opt {
constexpr unsigned hex_only = 0x01;     // -x
constexpr unsigned formatted = 0x02;    // -f
constexpr unsigned header_only = 0x04;  // -h
constexpr unsigned slot = 0x08;         // -rN with the requested slot
constexpr unsigned no_datfile = 0x10;   // database name alone: the listing
constexpr unsigned datfile_dir = 0x20;  // the data file is a directory
constexpr unsigned dict_dir = 0x40;     // the dictionary is a directory
constexpr unsigned no_ctb = 0x80;       // no country table file at all
}  // namespace opt

constexpr std::string_view separator = "@@QN@@";
constexpr std::size_t head_len = 10;
constexpr unsigned entry_mask = 0x7f;
constexpr unsigned dbname_arg = 0x80;  // in byte 9
constexpr std::size_t out_cap = std::size_t{4} << 20;
constexpr std::size_t err_cap = std::size_t{1} << 20;

// The parts of an input, for writing seeds.
struct parts {
  unsigned flags = 0;
  std::int64_t slot = 0;
  unsigned entry = 0;  // with dbname_arg when args[0] is the database name
  std::vector<unsigned char> dict, data, ctb;
  std::vector<std::string> args;
};

inline std::vector<unsigned char> encode(const parts& p) {
  std::string b(head_len, '\0');
  b[0] = static_cast<char>(p.flags);
  std::memcpy(b.data() + 1, &p.slot, sizeof p.slot);
  b[9] = static_cast<char>(p.entry);
  auto add = [&b](const std::vector<unsigned char>& v) {
    b.append(reinterpret_cast<const char*>(v.data()), v.size());
  };
  add(p.dict);
  b += separator;
  add(p.data);
  b += separator;
  add(p.ctb);
  if (!p.args.empty()) {
    b += separator;
    for (const std::string& a : p.args) {
      b += a;
      b += '\0';
    }
  }
  return std::vector<unsigned char>(b.begin(), b.end());
}

struct outcome {
  int status = -1;
  std::size_t out_len = 0;  // bytes of report written (at most out_cap)
  std::string out;          // the report, when asked for
  std::string err;          // standard error, at most err_cap bytes of it
  // The line held --help or --version (a data file named so included): the run prints
  // that text on standard output, no banner, and ends with 0.
  bool help = false;
};

namespace detail {

// The private directory with its three subdirectories and the two memory files.
struct place {
  run_place files{"quarnel-one", out_cap, err_cap};
  std::string dbd = files.root + "/dbd", dat = files.root + "/dat", ctb = files.root + "/ctb";
  int out = files.out, err = files.err;

  place() {
    for (const std::string* d : {&dbd, &dat, &ctb})
      if (::mkdir(d->c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
  }
};

inline place& the_place() {
  static place p;
  return p;
}

inline void remove_path(const std::string& path) {
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

// The name of file-table entry `entry` as the dictionary bytes hold it (up to its NUL,
// at most 1025 bytes), or "" when the bytes do not reach it.
inline std::string entry_name(std::string_view dict, unsigned entry) {
  std::size_t at = 22 + std::size_t{1038} * entry;
  if (at >= dict.size()) return "";
  std::string_view rest = dict.substr(at, 1025);
  return std::string(rest.substr(0, rest.find('\0')));
}

}  // namespace detail

// Runs the tool once on `data`; `keep_report` also returns the report itself.
inline outcome one_input(const unsigned char* data, std::size_t size, bool keep_report = false) {
  detail::place& pl = detail::the_place();
  parts p;
  std::string_view rest;
  if (size >= head_len) {
    p.flags = data[0];
    std::memcpy(&p.slot, data + 1, sizeof p.slot);
    p.entry = data[9];
    rest = std::string_view(reinterpret_cast<const char*>(data) + head_len, size - head_len);
  }
  // Cuts `from` at the next separator: what follows goes to `next`.
  auto cut = [](std::string_view& from, std::string_view& next) {
    if (std::size_t s = from.find(separator); s != from.npos) {
      next = from.substr(s + separator.size());
      from = from.substr(0, s);
    }
  };
  std::string_view dict = rest, dat, ctb, more;
  cut(dict, dat);
  cut(dat, ctb);
  cut(ctb, more);

  // The data file name is that of the chosen entry when it names a file of the data
  // directory; otherwise a name the dictionary is unlikely to hold.
  std::string datfile = detail::entry_name(dict, p.entry & entry_mask);
  if (datfile.empty() || datfile.find_first_of("/:") != std::string::npos) datfile = "fuzz.dat";
  bool dots = datfile == "." || datfile == "..";

  std::string dict_path = pl.dbd + "/db.dbd";
  std::string dat_path = pl.dat + "/" + datfile;
  std::string ctb_path = pl.ctb + "/ombrix.ctb";
  if (p.flags & opt::dict_dir)
    ::mkdir(dict_path.c_str(), 0700);
  else
    write_bytes(dict_path, dict);
  if (!dots) {
    if (p.flags & opt::datfile_dir)
      ::mkdir(dat_path.c_str(), 0700);
    else
      write_bytes(dat_path, dat);
  }
  if (!(p.flags & opt::no_ctb)) write_bytes(ctb_path, ctb);

  std::vector<std::string> args = {"quarnel"};
  if (p.flags & opt::hex_only) args.push_back("-x");
  if (p.flags & opt::formatted) args.push_back("-f");
  if (p.flags & opt::header_only) args.push_back("-h");
  if (p.flags & opt::slot) args.push_back("-r" + std::to_string(p.slot));
  std::vector<std::string> extra;
  while (!more.empty()) {
    std::string_view a = more.substr(0, more.find('\0'));
    more.remove_prefix(std::min(more.size(), a.size() + 1));
    if (a.find('/') == a.npos) extra.emplace_back(a);
  }
  bool named = (p.entry & dbname_arg) && !extra.empty();
  args.push_back(named ? extra.front() : "db");
  if (!(p.flags & opt::no_datfile)) args.push_back(datfile);
  args.insert(args.end(), extra.begin() + (named ? 1 : 0), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ::setenv("DBDPATH", pl.dbd.c_str(), 1);
  ::setenv("DBFPATH", pl.dat.c_str(), 1);
  ::setenv("CTBPATH", pl.ctb.c_str(), 1);
  pl.files.rewind();

  reset_all();
  out_fd = pl.out;
  err_fd = pl.err;
  outcome o;
  for (std::size_t k = 1; k < args.size(); ++k)
    o.help |= args[k] == "--help" || args[k] == "--version";
  o.status = run(static_cast<int>(args.size()), argv.data());
  out_fd = 1;  // the data file stays open until the next run's reset_all()
  err_fd = 2;

  o.out_len = static_cast<std::size_t>(::lseek(pl.out, 0, SEEK_CUR));
  if (keep_report) o.out = read_back(pl.out);
  o.err = read_back(pl.err);

  detail::remove_path(dict_path);
  if (!dots) detail::remove_path(dat_path);
  detail::remove_path(ctb_path);
  return o;
}

// What every run must show, whatever its input: exit status 0 or 1; standard error
// begins with the banner; a run that ends with 0 writes nothing else there, and one
// that ends with 1 says why. A line with --help or --version ends with 0, standard
// error empty. Returns "" when it holds, else what broke.
inline std::string check(const outcome& o) {
  constexpr std::string_view banner = fixture::banner;
  if (o.help)
    return o.status == 0 && o.err.empty() && o.out_len > 0
               ? ""
               : "--help or --version did not print its text alone with exit status 0";
  if (o.status != 0 && o.status != 1) return "exit status " + std::to_string(o.status);
  if (std::string_view(o.err).substr(0, banner.size()) != banner) return "no banner";
  if (o.status == 0 && o.err.size() != banner.size()) return "a message with exit status 0";
  bool cut = o.err.size() >= err_cap;  // a listing longer than the memory file
  if (o.status == 1 && !cut && (o.err.size() == banner.size() || o.err.back() != '\n'))
    return "exit status 1 without a whole message";
  return "";
}

}  // namespace quarnel::robust
