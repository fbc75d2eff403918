// The dictionary weighed against the data, for the repair: a dictionary number the data
// contradicts is given back in the copy's dictionary where every piece of evidence
// agrees, and refused (nothing written) where it does not, so that no data byte is ever
// changed under a dictionary the data contradicts.
#include <cstring>
#include <string>

#include "core/common/fd.h"
#include "core/companion/companion.h"
#include "core/dictionary/dict.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::num;
using companion::say;

bool weighed(kind k) {
  return integrity::kinds[static_cast<int>(k)].needs == gate::unanimous;
}

// A number of the loaded dictionary: a signed one, or a record type's file number.
struct number {
  std::int16_t* i = nullptr;
  std::uint16_t* u = nullptr;
  bool found() const { return i != nullptr || u != nullptr; }
  void set(std::int16_t v) const {
    if (i != nullptr) *i = v;
    if (u != nullptr) *u = static_cast<std::uint16_t>(v);
  }
};

// The loaded dictionary's number stored at byte `at` of its file, where the weighing
// finds them (a file entry's geometry, a record type's file, a set entry's owner type,
// pointer offset, first member entry or member count, a member entry's type or pointer
// offset); none for any other byte.
number number_at(std::int64_t at) {
  std::int64_t p = at - dbd::header_len;
  number n;
  if (p < 0) return n;
  auto entry = [&](std::int64_t count, int len, std::int64_t& field) {
    if (p < count * len) {
      field = p % len;
      return p / len;
    }
    p -= count * len;
    return std::int64_t{-1};
  };
  std::int64_t field = 0, e = 0;
  if ((e = entry(size_ft, dbd::file_entry, field)) >= 0) {
    file_entry& f = file_table[static_cast<std::size_t>(e)];
    n.i = field == dbd::page_slots_at   ? &f.page_slots
          : field == dbd::slot_bytes_at ? &f.slot_bytes
          : field == dbd::page_bytes_at ? &f.page_bytes
                                        : nullptr;
  } else if ((e = entry(size_rt, dbd::record_entry, field)) >= 0) {
    if (field == 0) n.u = &record_table[static_cast<std::size_t>(e)].file_no;
  } else if (entry(size_fd, dbd::field_entry, field) >= 0) {
    // no field entry is weighed
  } else if ((e = entry(size_st, dbd::set_entry, field)) >= 0) {
    set_entry& s = set_table[static_cast<std::size_t>(e)];
    n.i = field == 2   ? &s.owner_type
          : field == 4 ? &s.owner_offset
          : field == 6 ? &s.first_member
          : field == 8 ? &s.member_count
                       : nullptr;
  } else if ((e = entry(size_mt, dbd::member_entry, field)) >= 0) {
    member_entry& m = member_table[static_cast<std::size_t>(e)];
    n.i = field == 0 ? &m.member_type : field == 2 ? &m.member_offset : nullptr;
  }
  return n;
}

}  // namespace

std::string known_good_hint(const context& c) {
  return std::string(
             "to check and repair the data with a known-good dictionary (a backup's), "
             "point DBDPATH at the directory that holds it and DBFPATH at the data "
             "files': DBDPATH=BACKUP DBFPATH=DATA quarnel-repair ") +
         c.opts.dbname + " OUTDIR";
}

dict_verdict weigh_dictionary(context& c, const integrity::context& e) {
  std::int64_t found = 0;
  for (int k = 0; k < kind_count; ++k)
    if (weighed(static_cast<kind>(k))) found += e.kind_figures[k];
  if (found == 0) return dict_verdict::sound;
  for (const integrity::dict_fix& f : e.dict_fixes) {
    if (f.unanimous && f.at >= 0 && number_at(f.at).found()) continue;
    std::string why = f.what;
    if (f.at < 0) {
      why += ": no geometry fits";
    } else {
      why += ' ';
      why += num(f.stored);
      why += ", the data shows ";
      why += num(f.shown);
      why += ", but not every piece of evidence agrees";
    }
    say("%s: the dictionary does not fit the data (%s: %s): nothing written; %s",
        companion::dict_path.c_str(), integrity::kinds[static_cast<int>(f.k)].name, why.c_str(),
        known_good_hint(c).c_str());
    return dict_verdict::refused;
  }
  return dict_verdict::given_back;
}

bool give_back_dictionary(context& c, const integrity::context& e) {
  for (const integrity::dict_fix& f : e.dict_fixes) {
    const number n = number_at(f.at);
    if (!n.found()) continue;  // weigh_dictionary refuses these
    change ch;
    ch.k = f.k;
    ch.entry = -1;
    ch.offset = f.at;
    ch.what = f.what;
    ch.before.resize(2);
    ch.after.resize(2);
    std::memcpy(ch.before.data(), &f.stored, 2);
    std::memcpy(ch.after.data(), &f.shown, 2);
    ch.before_value = num(f.stored);
    ch.after_value = num(f.shown);
    ch.why = f.evidence;
    if (!apply(c, ch)) return false;
    n.set(f.shown);  // the copy is examined under the dictionary given back
  }
  return true;
}

}  // namespace quarnel::repair
