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
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "fixture/builder.h"

namespace quarnel::sample {
namespace {

namespace fx = quarnel::fixture;

// ---------------------------------------------------------------------------
// Schema
// ---------------------------------------------------------------------------

fx::db_field fld(std::string name, char type, int size, std::vector<int> dims = {}) {
  return {std::move(name), type, size, std::move(dims), false, -1, {}};
}
fx::db_field text(std::string name, int len) {
  return fld(std::move(name), 'c', len);
}
fx::db_field as_key(fx::db_field f, int k) {
  f.key = k;
  return f;
}
fx::db_field as_unsigned(fx::db_field f) {
  f.is_unsigned = true;
  return f;
}
fx::db_field group(std::string name, std::vector<fx::db_field> members,
                   std::vector<int> dims = {}) {
  fx::db_field f = fld(std::move(name), 'g', 0, std::move(dims));
  f.members = std::move(members);
  return f;
}

// 2026-01-05 09:00:00 UTC, when both data files were initialised.
constexpr std::int32_t initialised = 1767603600;
constexpr int page_bytes = 1024;

fx::db_schema library_schema() {
  constexpr bool stamped = true, plain = false;
  fx::db_schema s;
  // Every part back to back, as the engine that wrote the library lays records out.
  s.packed = true;
  // The key file is listed in the dictionary but is no data file: the tool lists and
  // dumps only the two data files.
  s.files = {{"library.d01", 'd', 0, 0, page_bytes},
             {"library.d02", 'd', 0, 0, page_bytes},
             {"library.k01", 'k', 20, 48, page_bytes}};
  // File 0, library.d01. The system record owns the set of branches.
  s.types.push_back({"SYSTEM", 0, plain, true, {}});
  s.types.push_back(
      {"BRANCH",
       0,
       stamped,
       false,
       {text("BRANCH_CODE", 4), text("BRANCH_NAME", 28), fld("OPENING_HOURS", 's', 2, {7})}});
  s.types.push_back(
      {"AUTHOR",
       0,
       plain,
       false,
       {as_key(text("AUTHOR_NAME", 32), 1), fld("BORN", 's', 2), fld("DIED", 's', 2)}});
  s.types.push_back(
      {"BOOK",
       0,
       stamped,
       false,
       {as_key(text("ISBN", 14), 0), text("TITLE", 40), fld("PUBLISHED", 's', 2),
        as_unsigned(fld("PAGES", 'i', 4)), fld("PRICE", 'f', 4), fld("RATING", 'F', 8),
        fld("SUBJECTS", 'c', 1, {2, 10}), fld("MONTHLY_LOANS", 's', 2, {12})}});
  s.types.push_back({"COPY",
                     0,
                     plain,
                     false,
                     {as_key(as_unsigned(fld("BARCODE", 'l', 4)), 3),
                      group("SHELF", {fld("FLOOR", 's', 2), text("AISLE", 4), fld("BAY", 's', 2)}),
                      text("CONDITION", 1), fld("ACQUIRED", 'l', 4)}});
  // File 1, library.d02.
  s.types.push_back({"PATRON",
                     1,
                     stamped,
                     false,
                     {as_key(as_unsigned(fld("CARD_NO", 'i', 4)), 2), text("PATRON_NAME", 32),
                      group("PHONES", {text("PHONE_KIND", 8), text("PHONE_NO", 16)}, {3}),
                      fld("FINES_DUE", 'F', 8)}});
  s.types.push_back(
      {"LOAN",
       1,
       plain,
       false,
       {fld("ISSUED_AT", 'd', 8), fld("LOAN_DATE", 'l', 4), fld("DUE_DATE", 'l', 4),
        fld("RETURNED", 'l', 4), fld("RENEWALS", 's', 2), fld("WEEKLY_FEES", 'f', 4, {4})}});
  // Name, owner, members, timestamped.
  s.sets = {
      {"BRANCHES", "SYSTEM", {"BRANCH"}, plain},     {"HOLDINGS", "BRANCH", {"COPY"}, plain},
      {"REGISTERED", "BRANCH", {"PATRON"}, plain},   {"AUTHOR_WORKS", "AUTHOR", {"BOOK"}, plain},
      {"COPIES", "BOOK", {"COPY"}, stamped},         {"LOAN_HISTORY", "COPY", {"LOAN"}, stamped},
      {"PATRON_LOANS", "PATRON", {"LOAN"}, stamped},
  };
  return s;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

using handle = std::size_t;  // record number

// A record being described, field by field.
struct record {
  fx::db_record& r;
  record& times(std::int32_t created, std::int32_t updated) {
    r.ctime = created;
    r.utime = updated;
    return *this;
  }
  record& key(const std::string& name) {
    r.keys.push_back(name);
    return *this;
  }
  record& set(const std::string& name, fx::db_scalar v, int element = 0) {
    r.values.push_back({name, element, std::move(v), false});
    return *this;
  }
  record& str(const std::string& name, const std::string& s, int element = 0) {
    return set(name, s, element);
  }
  record& s16(const std::string& name, std::int16_t v, int element = 0) {
    return set(name, std::int64_t{v}, element);
  }
  record& i32(const std::string& name, std::int32_t v) { return set(name, std::int64_t{v}); }
  record& u32(const std::string& name, std::uint32_t v) { return set(name, std::uint64_t{v}); }
  record& f32(const std::string& name, float v, int element = 0) {
    return set(name, static_cast<double>(v), element);
  }
  record& f64(const std::string& name, double v) { return set(name, v); }
  record& addr(const std::string& name, handle a) { return set(name, fx::db_ref{a}); }
  record& s16s(const std::string& name, const std::vector<std::int16_t>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) s16(name, v[k], static_cast<int>(k));
    return *this;
  }
  record& f32s(const std::string& name, const std::vector<float>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) f32(name, v[k], static_cast<int>(k));
    return *this;
  }
};

struct database {
  fx::db_records db;

  // A new record of type `type` in the next slot of its data file.
  record add(const std::string& type, handle& where) {
    where = db.records.size();
    db.records.push_back({type, 0, false, false, 0, 0, {}, {}});
    return record{db.records.back()};
  }
  // Links `member` into the occurrence of `set` owned by `owner`, after the members already
  // there; `when` is the time of the change, for a timestamped set.
  void connect(const std::string& set, handle owner, handle member, std::int32_t when = 0) {
    db.links.push_back({set, owner, member, when});
  }
  void remove(handle a) { db.records[a].deleted = true; }
  void lock(handle a) { db.records[a].locked = true; }
};

// ---------------------------------------------------------------------------
// The library.
// ---------------------------------------------------------------------------

void write_library(const std::string& dir) {
  database db;

  handle system, cen, nth, hbr;
  db.add("SYSTEM", system);
  auto branch = [&](handle& a, const char* code, const char* name, std::vector<std::int16_t> hours,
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
  handle verne, merimee, austen, grass;
  auto author = [&](handle& a, const std::string& name, std::int16_t born, std::int16_t died) {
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
    handle* by;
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
  std::vector<handle> book(books.size());
  for (std::size_t i = 0; i < books.size(); ++i) {
    const book_data& b = books[i];
    record r = db.add("BOOK", book[i])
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
    handle* branch;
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
  std::vector<handle> copy(copies.size());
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
    handle* branch;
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
  std::vector<handle> patron(patrons.size());
  for (std::size_t i = 0; i < patrons.size(); ++i) {
    const patron_data& p = patrons[i];
    record r = db.add("PATRON", patron[i])
                   .times(p.created, p.updated)
                   .u32("CARD_NO", p.card)
                   .key("CARD_NO")
                   .str("PATRON_NAME", p.name)
                   .f64("FINES_DUE", p.fines);
    for (std::size_t k = 0; k < p.phones.size(); ++k)
      r.str("PHONE_KIND", p.phones[k].kind, static_cast<int>(k))
          .str("PHONE_NO", p.phones[k].number, static_cast<int>(k));
    db.connect("REGISTERED", *p.branch, patron[i]);
  }

  struct loan_data {
    std::size_t copy, patron;
    handle* issued_at;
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
    handle a;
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

  db.db.stamps = {{214, initialised}, {231, initialised}};
  fx::write_db(fx::build(library_schema(), db.db), dir, "library");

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
