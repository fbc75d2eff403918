// make_sample: writes the sample database "library", the catalogue and lending records
// of a small town library, into a directory:
//
//   library.dbd   the dictionary
//   library.d01   branches, authors, books and copies (file 0)
//   library.d02   patrons and loans (file 1)
//   ombrix.ctb    the country table, which prints accented letters as plain ones
//
// The database is small, but its report shows every section: several record types with
// every field type, arrays with repeat counts, a group and a group array, owners and
// members of several sets, optional keys stored and not stored, timestamped and
// untimestamped record types and sets, deleted slots on a delete chain, a locked slot,
// and bytes that the country table substitutes (and one that it leaves escaped).
//
// Usage: make_sample DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixture/fixture.h"

namespace quarnel::sample {
namespace {

namespace fx = quarnel::fixture;

// ---------------------------------------------------------------------------
// Schema: record types, fields and sets, laid out the way the engine stores them.
// ---------------------------------------------------------------------------

// One field. A group ('g') lists its members; its element size is the sum of theirs.
struct field {
  std::string name;
  char type = 'i';
  int size = 4;           // bytes of one element
  std::vector<int> dims;  // array dimensions; none for a single value
  int key = -1;           // optional key number, -1 for none
  bool is_unsigned = false;
  std::vector<field> members;
  int offset = 0;  // from the start of the slot; set by layout()
  int number = 0;  // index in the field table; set by layout()

  int count() const {
    int n = 1;
    for (int d : dims) n *= d;
    return n;
  }
  int len() const { return size * count(); }
};

field fld(std::string name, char type, int size, std::vector<int> dims = {}) {
  field f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  f.dims = std::move(dims);
  return f;
}
field text(std::string name, int len) {
  return fld(std::move(name), 'c', len);
}
field as_key(field f, int k) {
  f.key = k;
  return f;
}
field as_unsigned(field f) {
  f.is_unsigned = true;
  return f;
}
field group(std::string name, std::vector<field> members, std::vector<int> dims = {}) {
  field f = fld(std::move(name), 'g', 0, std::move(dims));
  f.members = std::move(members);
  return f;
}

struct record_type {
  std::string name;
  unsigned file = 0;  // file table index of the data file that holds it
  bool timestamped = false;
  bool system = false;  // the system record: no fields
  std::vector<field> fields;
  int number = 0;
  int len = 0;
  int bitmap = -1;  // offset of the optional key bitmap, -1 when the type has no key
  int first_field = 0;
  int field_count = 0;
};

struct set_type {
  std::string name;
  std::string owner, member;
  bool timestamped = false;
  int owner_offset = 0;
  int member_offset = 0;
};

struct schema {
  std::vector<record_type> records;
  std::vector<set_type> sets;

  // Numbers the record types and fields and places every part of each record: the slot
  // header (10 bytes, 18 with time stamps), the optional key bitmap, a set pointer for
  // each set owned, a member pointer for each set joined, then the fields in order.
  void layout() {
    int next_field = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      record_type& r = records[i];
      r.number = static_cast<int>(i);
      int at = r.timestamped ? 18 : 10;
      bool keys = false;
      for (const field& f : r.fields) {
        keys = keys || f.key >= 0;
        for (const field& m : f.members) keys = keys || m.key >= 0;
      }
      if (keys) {
        r.bitmap = at;
        at += 2;  // room for keys 0 to 15
      }
      for (set_type& s : sets)
        if (s.owner == r.name) s.owner_offset = at, at += 28;
      for (set_type& s : sets)
        if (s.member == r.name) s.member_offset = at, at += 24;
      r.first_field = next_field;
      for (field& f : r.fields) {
        f.number = next_field++;
        f.offset = at;
        if (f.type == 'g') {
          int m_at = at;
          for (field& m : f.members) {
            m.number = next_field++;
            m.offset = m_at;
            m_at += m.len();
          }
          f.size = m_at - at;
        }
        at += f.len();
      }
      r.field_count = r.system ? -1 : next_field - r.first_field;
      r.len = at;
    }
  }

  const record_type& rec(const std::string& name) const {
    for (const record_type& r : records)
      if (r.name == name) return r;
    throw std::logic_error("no record type " + name);
  }

  int set_number(const std::string& name) const {
    for (std::size_t i = 0; i < sets.size(); ++i)
      if (sets[i].name == name) return static_cast<int>(i);
    throw std::logic_error("no set " + name);
  }

  // The longest record held by data file `file`, rounded up to whole 4 bytes.
  int slot_len(unsigned file) const {
    int len = 0;
    for (const record_type& r : records)
      if (r.file == file) len = std::max(len, r.len);
    return (len + 3) / 4 * 4;
  }

  fx::dictionary dictionary(std::vector<fx::file_def> files) const {
    fx::dictionary d;
    d.files = std::move(files);
    for (const record_type& r : records) {
      d.records.push_back({static_cast<std::uint16_t>(r.file), static_cast<std::int16_t>(r.len),
                           static_cast<std::int16_t>(r.first_field),
                           static_cast<std::int16_t>(r.field_count),
                           static_cast<std::uint16_t>(r.timestamped ? 1 : 0)});
      d.rec_names.push_back(r.name);
      auto add = [&](const field& f, bool member) {
        fx::field_def e;
        e.type = f.type;
        e.len = static_cast<std::int16_t>(f.len());
        for (std::size_t k = 0; k < f.dims.size() && k < 4; ++k)
          e.dims[k] = static_cast<std::int16_t>(f.dims[k]);
        e.offset = static_cast<std::int16_t>(f.offset);
        e.record = static_cast<std::int16_t>(r.number);
        e.flags = static_cast<std::uint16_t>((member ? 2 : 0) | (f.is_unsigned ? 4 : 0) |
                                             (f.key >= 0 ? fx::opt_key_flag(f.key) : 0));
        d.fields.push_back(e);
        d.fld_names.push_back(f.name);
      };
      for (const field& f : r.fields) {
        add(f, false);
        for (const field& m : f.members) add(m, true);
      }
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const set_type& s = sets[i];
      // One member record type per set: member table entry i belongs to set i.
      d.sets.push_back({static_cast<std::int16_t>(rec(s.owner).number),
                        static_cast<std::int16_t>(s.owner_offset), static_cast<std::int16_t>(i), 1,
                        static_cast<std::int16_t>(s.timestamped ? 1 : 0)});
      d.members.push_back({static_cast<std::int16_t>(rec(s.member).number),
                           static_cast<std::int16_t>(s.member_offset)});
      d.set_names.push_back(s.name);
    }
    return d;
  }
};

// ---------------------------------------------------------------------------
// Records: the slots of the data files, filled field by field.
// ---------------------------------------------------------------------------

using address = std::pair<unsigned, std::int64_t>;  // file number, slot number

struct record {
  const record_type* type;
  fx::slot_bytes bytes;
  bool locked = false;
  bool deleted = false;
  std::int64_t link = 0;  // next slot of the delete chain, for a deleted slot

  // Offset of element `element` of field `name`; for a member of a group array, of the
  // member inside group element `element`.
  std::size_t at(const std::string& name, int element) const {
    for (const field& f : type->fields) {
      if (f.name == name) return static_cast<std::size_t>(f.offset + element * f.size);
      for (const field& m : f.members)
        if (m.name == name) return static_cast<std::size_t>(m.offset + element * f.size);
    }
    throw std::logic_error("no field " + name + " in " + type->name);
  }

  const field& find(const std::string& name) const {
    for (const field& f : type->fields) {
      if (f.name == name) return f;
      for (const field& m : f.members)
        if (m.name == name) return m;
    }
    throw std::logic_error("no field " + name + " in " + type->name);
  }

  record& times(std::int32_t created, std::int32_t updated) {
    bytes.i32(10, created).i32(14, updated);
    return *this;
  }
  // Marks the optional key of field `name` as stored.
  record& key(const std::string& name) {
    int k = find(name).key;
    auto at_byte = static_cast<std::size_t>(type->bitmap + k / 8);
    bytes.b[at_byte] = static_cast<unsigned char>(bytes.b[at_byte] | (0x80 >> (k % 8)));
    return *this;
  }
  // Text of a character field (row `row` of an array of strings), NUL-padded.
  record& str(const std::string& name, const std::string& s, int row = 0) {
    const field& f = find(name);
    int row_len = f.dims.empty() ? f.size : f.len() / f.dims[0];
    if (static_cast<int>(s.size()) > row_len) throw std::logic_error(name + " too long: " + s);
    bytes.str(at(name, 0) + static_cast<std::size_t>(row * row_len), s);
    return *this;
  }
  // Text of a character member of group element `element`.
  record& member_str(const std::string& name, const std::string& s, int element) {
    if (static_cast<int>(s.size()) > find(name).size)
      throw std::logic_error(name + " too long: " + s);
    bytes.str(at(name, element), s);
    return *this;
  }
  record& s16(const std::string& name, std::int16_t v, int element = 0) {
    bytes.i16(at(name, element), v);
    return *this;
  }
  record& i32(const std::string& name, std::int32_t v, int element = 0) {
    bytes.i32(at(name, element), v);
    return *this;
  }
  record& u32(const std::string& name, std::uint32_t v, int element = 0) {
    bytes.i32(at(name, element), static_cast<std::int32_t>(v));
    return *this;
  }
  record& f32(const std::string& name, float v, int element = 0) {
    bytes.f32(at(name, element), v);
    return *this;
  }
  record& f64(const std::string& name, double v, int element = 0) {
    bytes.f64(at(name, element), v);
    return *this;
  }
  record& addr(const std::string& name, address a, int element = 0) {
    bytes.i64(at(name, element), fx::dba(a.first, a.second));
    return *this;
  }
  record& s16s(const std::string& name, const std::vector<std::int16_t>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) s16(name, v[k], static_cast<int>(k));
    return *this;
  }
  record& f32s(const std::string& name, const std::vector<float>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) f32(name, v[k], static_cast<int>(k));
    return *this;
  }
};

class database {
 public:
  explicit database(const schema& s) : s_(s) {}

  // A new record of type `type` in the next free slot of its data file.
  record& add(const std::string& type, address& where) {
    const record_type& r = s_.rec(type);
    std::int64_t slot = static_cast<std::int64_t>(files_[r.file].size()) + 1;
    where = {r.file, slot};
    auto& slots = files_[r.file];
    slots.push_back(record{&r, fx::slot_bytes(static_cast<std::size_t>(r.len))});
    return slots.back();
  }

  // Links `member` into the occurrence of set `set` owned by `owner`, after the members
  // already there. `when` is the time of the change, for a timestamped set.
  void connect(const std::string& set, address owner, address member, std::int32_t when = 0) {
    links_.push_back({s_.set_number(set), owner, member, when});
  }

  // Deletes a record: the slot keeps its old bytes, its record id word is complemented
  // and it goes to the head of its file's delete chain.
  void remove(address a) {
    record& r = get(a);
    r.deleted = true;
    r.link = chain_[a.first];
    chain_[a.first] = a.second;
  }

  void lock(address a) { get(a).locked = true; }

  // Fills in the slot headers and the set and member pointers, and writes the data file
  // of file table entry `def` (number `file`) with the given page-zero time stamps.
  void write(const std::string& path, unsigned file, const fx::file_def& def,
             std::int32_t timestamp, std::int32_t db_time) {
    fill_pointers();
    fx::data_file f;
    f.slot_bytes = def.slot_bytes;
    f.page_bytes = def.page_bytes;
    f.page_slots = def.page_slots;
    f.timestamp = timestamp;
    f.db_time = db_time;
    f.dchain = chain_[file];
    const auto& slots = files_[file];
    f.next = static_cast<std::int64_t>(slots.size()) + 1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      record r = slots[i];
      auto slot = static_cast<std::int64_t>(i) + 1;
      r.bytes.head(r.type->number, r.deleted ? r.link : fx::dba(file, slot), r.locked, r.deleted);
      f.slots[slot] = r.bytes;
    }
    fx::write_data_file(path, f);
  }

 private:
  struct link {
    int set;
    address owner, member;
    std::int32_t when;
  };

  record& get(address a) { return files_[a.first].at(static_cast<std::size_t>(a.second - 1)); }

  static std::int64_t dba(address a) { return fx::dba(a.first, a.second); }

  void fill_pointers() {
    if (filled_) return;
    filled_ = true;
    // Members of each set occurrence, in the order they were linked.
    std::map<std::pair<int, address>, std::vector<const link*>> occurrences;
    for (const link& l : links_) occurrences[{l.set, l.owner}].push_back(&l);
    for (const auto& [key, members] : occurrences) {
      const set_type& s = s_.sets[static_cast<std::size_t>(key.first)];
      auto own_at = static_cast<std::size_t>(s.owner_offset);
      auto mem_at = static_cast<std::size_t>(s.member_offset);
      std::int32_t changed = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        record& m = get(members[i]->member);
        m.bytes.i64(mem_at, dba(key.second))
            .i64(mem_at + 8, i > 0 ? dba(members[i - 1]->member) : 0)
            .i64(mem_at + 16, i + 1 < members.size() ? dba(members[i + 1]->member) : 0);
        changed = std::max(changed, members[i]->when);
      }
      record& o = get(key.second);
      o.bytes.i64(own_at, static_cast<std::int64_t>(members.size()))
          .i64(own_at + 8, dba(members.front()->member))
          .i64(own_at + 16, dba(members.back()->member));
      if (s.timestamped) o.bytes.i32(own_at + 24, changed);
    }
  }

  const schema& s_;
  std::map<unsigned, std::vector<record>> files_;
  std::map<unsigned, std::int64_t> chain_;
  std::vector<link> links_;
  bool filled_ = false;
};

// ---------------------------------------------------------------------------
// The library.
// ---------------------------------------------------------------------------

record_type rtype(std::string name, unsigned file, bool timestamped, std::vector<field> fields) {
  record_type r;
  r.name = std::move(name);
  r.file = file;
  r.timestamped = timestamped;
  r.fields = std::move(fields);
  return r;
}

schema library_schema() {
  constexpr bool stamped = true, plain = false;
  schema s;
  // File 0, library.d01. The system record owns the set of branches.
  record_type sys = rtype("SYSTEM", 0, plain, {});
  sys.system = true;
  s.records.push_back(sys);
  s.records.push_back(
      rtype("BRANCH", 0, stamped,
            {text("BRANCH_CODE", 4), text("BRANCH_NAME", 28), fld("OPENING_HOURS", 's', 2, {7})}));
  s.records.push_back(
      rtype("AUTHOR", 0, plain,
            {as_key(text("AUTHOR_NAME", 32), 1), fld("BORN", 's', 2), fld("DIED", 's', 2)}));
  s.records.push_back(
      rtype("BOOK", 0, stamped,
            {as_key(text("ISBN", 14), 0), text("TITLE", 40), fld("PUBLISHED", 's', 2),
             as_unsigned(fld("PAGES", 'i', 4)), fld("PRICE", 'f', 4), fld("RATING", 'F', 8),
             fld("SUBJECTS", 'c', 1, {2, 10}), fld("MONTHLY_LOANS", 's', 2, {12})}));
  s.records.push_back(
      rtype("COPY", 0, plain,
            {as_key(as_unsigned(fld("BARCODE", 'l', 4)), 3),
             group("SHELF", {fld("FLOOR", 's', 2), text("AISLE", 4), fld("BAY", 's', 2)}),
             text("CONDITION", 1), fld("ACQUIRED", 'l', 4)}));
  // File 1, library.d02.
  s.records.push_back(
      rtype("PATRON", 1, stamped,
            {as_key(as_unsigned(fld("CARD_NO", 'i', 4)), 2), text("PATRON_NAME", 32),
             group("PHONES", {text("PHONE_KIND", 8), text("PHONE_NO", 16)}, {3}),
             fld("FINES_DUE", 'F', 8)}));
  s.records.push_back(
      rtype("LOAN", 1, plain,
            {fld("ISSUED_AT", 'd', 8), fld("LOAN_DATE", 'l', 4), fld("DUE_DATE", 'l', 4),
             fld("RETURNED", 'l', 4), fld("RENEWALS", 's', 2), fld("WEEKLY_FEES", 'f', 4, {4})}));
  // Name, owner, member, timestamped.
  s.sets = {
      {"BRANCHES", "SYSTEM", "BRANCH", plain},     {"HOLDINGS", "BRANCH", "COPY", plain},
      {"REGISTERED", "BRANCH", "PATRON", plain},   {"AUTHOR_WORKS", "AUTHOR", "BOOK", plain},
      {"COPIES", "BOOK", "COPY", stamped},         {"LOAN_HISTORY", "COPY", "LOAN", stamped},
      {"PATRON_LOANS", "PATRON", "LOAN", stamped},
  };
  s.layout();
  return s;
}

// 2026-01-05 09:00:00 UTC, when both data files were initialised.
constexpr std::int32_t initialised = 1767603600;
constexpr std::int16_t page_bytes = 1024;

void write_library(const std::string& dir) {
  const schema s = library_schema();
  database db(s);

  address system, cen, nth, hbr;
  db.add("SYSTEM", system);
  auto branch = [&](address& a, const char* code, const char* name, std::vector<std::int16_t> hours,
                    std::int32_t created) {
    db.add("BRANCH", a)
        .times(created, created)
        .str("BRANCH_CODE", code)
        .str("BRANCH_NAME", name)
        .s16s("OPENING_HOURS", hours);
    db.connect("BRANCHES", system, a);
  };
  branch(cen, "CEN", "Central Library", {9, 9, 9, 9, 9, 6, 0}, 2);
  branch(nth, "NTH", "Northgate Branch", {8, 8, 0, 8, 8, 4, 0}, 3);
  branch(hbr, "HBR", "Harbour Reading Room", {0, 0, 0, 0, 0, 5, 5}, 4);

  // Latin-1 names: the country table prints 0xE9 (e acute) as e; 0xFC (u umlaut) has
  // no entry and stays escaped.
  address verne, merimee, austen, grass;
  auto author = [&](address& a, const std::string& name, std::int16_t born, std::int16_t died) {
    db.add("AUTHOR", a)
        .str("AUTHOR_NAME", name)
        .key("AUTHOR_NAME")
        .s16("BORN", born)
        .s16("DIED", died);
  };
  author(verne, "Verne, Jules", 1828, 1905);
  author(merimee, "M\xe9rim\xe9\x65, Prosper", 1803, 1870);  // \x65 is e (\xe9e would be one byte)
  author(austen, "Austen, Jane", 1775, 1817);
  author(grass, "Grass, G\xfcnter", 1927, 2015);

  struct book_data {
    const char* isbn;  // empty: an old edition without one, key not stored
    const char* title;
    address* by;
    std::int16_t published;
    std::uint32_t pages;
    float price;
    double rating;
    const char* subjects[2];
    std::vector<std::int16_t> loans;
    std::int32_t created, updated;
  };
  // clang-format off
  const std::vector<book_data> books = {
      {"9780140447545", "Twenty Thousand Leagues Under the Sea", &verne, 1870, 432, 8.99f, 4.5,
       {"Adventure", "SciFi"}, {2, 3, 3, 3, 1, 0, 0, 4, 2, 2, 2, 2}, 11, 187},
      {"9780199552535", "Around the World in Eighty Days", &verne, 1872, 256, 7.5f, 4.25,
       {"Adventure", "Travel"}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3}, 12, 209},
      {"9780140449266", "Carmen", &merimee, 1845, 128, 5.25f, 3.75,
       {"Novella", "Classics"}, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, 13, 96},
      {"9780141439518", "Pride and Prejudice", &austen, 1813, 480, 6.99f, 4.75,
       {"Romance", "Classics"}, {6, 7, 7, 7, 5, 4, 4, 4, 4, 6, 8, 9}, 14, 201},
      {"", "Persuasion", &austen, 1817, 272, 4.5f, 4.0,
       {"Romance", ""}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 15, 15},
      {"9780099483151", "The Tin Drum", &grass, 1959, 592, 12.99f, 3.9,
       {"Fiction", ""}, {0, 2, 1, 1, 1, 0, 0, 0, 3, 2, 0, 1}, 16, 144},
  };
  // clang-format on
  std::vector<address> book(books.size());
  for (std::size_t i = 0; i < books.size(); ++i) {
    const book_data& b = books[i];
    record& r = db.add("BOOK", book[i])
                    .times(b.created, b.updated)
                    .str("TITLE", b.title)
                    .s16("PUBLISHED", b.published)
                    .u32("PAGES", b.pages)
                    .f32("PRICE", b.price)
                    .f64("RATING", b.rating)
                    .str("SUBJECTS", b.subjects[0], 0)
                    .str("SUBJECTS", b.subjects[1], 1)
                    .s16s("MONTHLY_LOANS", b.loans);
    if (*b.isbn) r.str("ISBN", b.isbn).key("ISBN");
    db.connect("AUTHOR_WORKS", *b.by, book[i]);
  }
  // Around the World is being edited: its record lock bit is set.
  db.lock(book[1]);

  struct copy_data {
    std::uint32_t barcode;
    std::size_t book;
    address* branch;
    std::int16_t floor;
    const char* aisle;
    std::int16_t bay;
    char condition;
    std::int32_t acquired;
    bool withdrawn;
  };
  const std::vector<copy_data> copies = {
      {31000101, 0, &cen, 1, "A12", 3, 'G', 20190412, false},
      {31000102, 0, &nth, 0, "F3", 1, 'F', 20150302, false},
      {31000103, 1, &cen, 1, "A12", 3, 'G', 20210917, false},
      {31000104, 2, &cen, 2, "C4", 7, 'G', 20180105, false},
      {31000105, 3, &nth, 0, "F8", 2, 'P', 20090923, true},
      {31000106, 3, &cen, 2, "C4", 2, 'G', 20200611, false},
      {31000107, 3, &nth, 0, "F8", 2, 'F', 20160228, false},
      {31000108, 3, &hbr, 0, "R1", 1, 'G', 20230801, false},
      {31000109, 4, &cen, 2, "C4", 2, 'P', 19980514, false},
      {31000110, 5, &cen, 1, "B2", 6, 'G', 20240120, false},
      {31000111, 5, &hbr, 0, "R1", 4, 'G', 20240120, false},
      {31000112, 0, &hbr, 0, "R1", 1, 'G', 20250603, false},
      {31000113, 2, &hbr, 0, "R1", 2, 'P', 20110830, true},
      {31000114, 2, &nth, 0, "F5", 1, 'F', 20170709, false},
  };
  std::vector<address> copy(copies.size());
  std::int32_t when = 20;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const copy_data& c = copies[i];
    db.add("COPY", copy[i])
        .u32("BARCODE", c.barcode)
        .key("BARCODE")
        .s16("FLOOR", c.floor)
        .str("AISLE", c.aisle)
        .s16("BAY", c.bay)
        .str("CONDITION", std::string(1, c.condition))
        .i32("ACQUIRED", c.acquired);
    // A withdrawn copy was taken out of its sets before it was deleted.
    if (c.withdrawn) continue;
    db.connect("COPIES", book[c.book], copy[i], when += 7);
    db.connect("HOLDINGS", *c.branch, copy[i]);
  }
  db.remove(copy[4]);
  db.remove(copy[12]);

  struct phone {
    const char* kind;
    const char* number;
  };
  struct patron_data {
    std::uint32_t card;
    const char* name;
    std::vector<phone> phones;
    address* branch;
    double fines;
    std::int32_t created, updated;
  };
  // clang-format off
  const std::vector<patron_data> patrons = {
      {100234, "Okafor, Adaeze", {{"mobile", "07700 900123"}}, &cen, 0.0, 31, 230},
      {100235, "L\xe9ger, Am\xe9lie", {{"home", "0117 496 0321"}, {"work", "0117 496 0999"}},
       &nth, 1.25, 32, 224},
      {100236, "Lindqvist, Nils", {}, &cen, 2.35, 40, 218},
      {100240, "Brennan, Siobhan", {{"mobile", "07700 900456"}}, &hbr, 0.0, 57, 229},
  };
  // clang-format on
  std::vector<address> patron(patrons.size());
  for (std::size_t i = 0; i < patrons.size(); ++i) {
    const patron_data& p = patrons[i];
    record& r = db.add("PATRON", patron[i])
                    .times(p.created, p.updated)
                    .u32("CARD_NO", p.card)
                    .key("CARD_NO")
                    .str("PATRON_NAME", p.name)
                    .f64("FINES_DUE", p.fines);
    for (std::size_t k = 0; k < p.phones.size(); ++k)
      r.member_str("PHONE_KIND", p.phones[k].kind, static_cast<int>(k))
          .member_str("PHONE_NO", p.phones[k].number, static_cast<int>(k));
    db.connect("REGISTERED", *p.branch, patron[i]);
  }

  struct loan_data {
    std::size_t copy, patron;
    address* issued_at;
    std::int32_t loaned, due, returned;  // returned 0: still out
    std::int16_t renewals;
    std::vector<float> fees;  // overdue fees, week by week
    std::int32_t when;
    bool purged;  // loans past the retention period are deleted
  };
  const std::vector<loan_data> loans = {
      {3, 2, &cen, 20240311, 20240401, 20240328, 0, {0, 0, 0, 0}, 0, true},
      {5, 3, &cen, 20251027, 20251117, 20251114, 0, {0, 0, 0, 0}, 176, false},
      {0, 1, &cen, 20251110, 20251201, 0, 0, {0.25f, 0.25f, 0.25f, 0.5f}, 181, false},
      {3, 2, &cen, 20251202, 20251223, 0, 0, {0.25f, 0.25f, 0, 0}, 203, false},
      {5, 0, &cen, 20251208, 20251229, 0, 1, {0, 0, 0, 0}, 205, false},
      {9, 0, &cen, 20251215, 20260105, 0, 0, {0, 0, 0, 0}, 211, false},
      {11, 1, &hbr, 20251218, 20260108, 0, 0, {0, 0, 0, 0}, 224, false},
      {7, 3, &hbr, 20251220, 20260110, 0, 0, {0, 0, 0, 0}, 229, false},
  };
  for (const loan_data& l : loans) {
    address a;
    db.add("LOAN", a)
        .addr("ISSUED_AT", *l.issued_at)
        .i32("LOAN_DATE", l.loaned)
        .i32("DUE_DATE", l.due)
        .i32("RETURNED", l.returned)
        .s16("RENEWALS", l.renewals)
        .f32s("WEEKLY_FEES", l.fees);
    if (l.purged) {
      db.remove(a);
      continue;
    }
    db.connect("LOAN_HISTORY", copy[l.copy], a, l.when);
    db.connect("PATRON_LOANS", patron[l.patron], a, l.when);
  }

  // The key file is listed in the dictionary but is no data file: the tool lists and
  // dumps only the two data files.
  auto data_file = [&](const char* name, unsigned file) {
    int len = s.slot_len(file);
    return fx::file_def{name, 'd', static_cast<std::int16_t>((page_bytes - 4) / len),
                        static_cast<std::int16_t>(len), page_bytes};
  };
  std::vector<fx::file_def> files = {data_file("library.d01", 0),
                                     data_file("library.d02", 1),
                                     {"library.k01", 'k', 20, 48, page_bytes}};
  fx::write_file(dir + "/library.dbd", fx::dictionary_bytes(s.dictionary(files)));
  db.write(dir + "/library.d01", 0, files[0], 214, initialised);
  db.write(dir + "/library.d02", 1, files[1], 231, initialised);

  // Byte, substitute, number, sort string: e acute, e grave and E acute print and sort
  // as the plain letters; "ignorecase" makes the small letters sort as capitals.
  fx::write_file(dir + "/ombrix.ctb", std::string("ignorecase\n"
                                                  "\xe9,e,0,e\n"
                                                  "\xe8,e,0,e\n"
                                                  "\xc9,E,0,E\n"));
}

}  // namespace
}  // namespace quarnel::sample

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample DIR\n");
    return 2;
  }
  try {
    quarnel::sample::write_library(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
