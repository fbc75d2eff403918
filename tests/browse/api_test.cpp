// quarnel-browse over HTTP: each JSON answer against the database built for it, the token
// and the Host header, hostile names given back as text, pages that do not exist, bad
// command lines, and the files it reads left unwritten.
#ifdef QUARNEL_HAVE_JSON
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture/builder.h"
#include "fixture/run.h"

namespace quarnel {
namespace {

namespace fx = quarnel::fixture;
using nlohmann::json;

// A running quarnel-browse: started in `dir`, its address read from its first line, and
// stopped with a signal; `stop` gives its exit status.
struct view {
  pid_t pid = -1;
  int out = -1;
  int port = 0;
  std::string token, line;

  view(const std::string& dir, std::vector<std::string> args,
       const std::map<std::string, std::string>& env = {}) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::close(p[0]);
      ::close(p[1]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(QUARNEL_BROWSE_BIN)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(QUARNEL_BROWSE_BIN, argv.data());
      ::_exit(127);
    }
    ::close(p[1]);
    out = p[0];
    char ch;
    while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    // http://127.0.0.1:PORT/?token=TOKEN, or http://[::1]:PORT/... on an IPv6 wildcard
    for (const std::string head : {"http://127.0.0.1:", "http://[::1]:"})
      if (line.rfind(head, 0) == 0) port = std::atoi(line.c_str() + head.size());
    if (port == 0) return;
    std::size_t t = line.find("/?token=");
    if (t != std::string::npos) token = line.substr(t + 8);
  }
  ~view() {
    if (pid > 0) stop(SIGKILL);
    if (out >= 0) ::close(out);
  }
  int stop(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    ::kill(pid, sig);
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  httplib::Result get(const std::string& path, httplib::Headers h = {}) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(10, 0);
    return cli.Get(path, h);
  }
  // GET /api/PATH with the token; the parsed answer, and its status in `status`.
  json api(const std::string& path, int* status = nullptr) {
    const char sep = path.find('?') == std::string::npos ? '?' : '&';
    auto r = get("/api" + path + sep + "token=" + token);
    if (!r) {
      ADD_FAILURE() << "no answer to " << path;
      return {};
    }
    if (status)
      *status = r->status;
    else
      EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return json::parse(r->body);
  }
};

// The library of these tests: a branch owning three books in HOLDINGS, the second left
// locked, the third's owner pointer naming the first book instead of the branch; one
// deleted book after them.
//   slot 1 BRANCH Main, 2 BOOK Moby Dick, 3 BOOK Emma (locked), 4 BOOK Dracula (owner
//   pointer [0:2]), 5 deleted; NEXT SLOT 6.
fx::built_db library() {
  fx::db_schema s;
  s.files = {{"lib.d01", 'd', 4, 120, 0}};
  s.types = {
      {"BRANCH", 0, false, false, {fx::db_field{"NAME", 'c', 12, {}, false, -1, {}}}},
      {"BOOK",
       0,
       false,
       false,
       {fx::db_field{"TITLE", 'c', 20, {}, false, -1, {}},
        fx::db_field{"YEAR", 's', 2, {}, false, 0, {}},
        fx::db_field{"CODES", 'l', 4, {3}, false, -1, {}}}},
  };
  s.sets = {{"HOLDINGS", "BRANCH", {"BOOK"}, false}};
  fx::db_records r;
  fx::db_record branch;
  branch.type = "BRANCH";
  branch.values = {{"NAME", 0, std::string("Main"), false}};
  r.records.push_back(branch);
  for (const char* title : {"Moby Dick", "Emma", "Dracula"}) {
    fx::db_record b;
    b.type = "BOOK";
    b.keys = {"YEAR"};
    b.values = {{"TITLE", 0, std::string(title), false},
                {"YEAR", 0, std::int64_t{1851}, false},
                {"CODES", 0, std::int64_t{4}, false},
                {"CODES", 1, std::int64_t{5}, false},
                {"CODES", 2, std::int64_t{6}, false}};
    r.records.push_back(b);
  }
  r.records[2].locked = true;
  fx::db_record gone;
  gone.type = "BOOK";
  gone.deleted = true;
  r.records.push_back(gone);
  r.links = {{"HOLDINGS", 0, 1, 0}, {"HOLDINGS", 0, 2, 0}, {"HOLDINGS", 0, 3, 0}};
  fx::built_db b = fx::build(s, r);
  fx::put_i64(b.files[0].slots[4], static_cast<std::size_t>(fx::member_offset(b.layout, 0, 1)),
              fx::dba(0, 2));
  return b;
}

struct database {
  fx::temp_dir dir;
  explicit database(const fx::built_db& b, const char* name = "lib") {
    fx::write_db(b, dir.path, name);
  }
};

json addr(int file, int slot) {
  return json{{"file", file}, {"slot", slot}};
}

// An address with what it names: a live record's type and naming field, or a state.
json named(int file, int slot, const json& names) {
  return json{{"file", file}, {"slot", slot}, {"names", names}};
}
json live(int type, const char* type_name, const char* field, const json& value) {
  return json{{"state", "live"},
              {"type", type},
              {"type_name", type_name},
              {"field", field},
              {"value", value}};
}
json state(const char* s) {
  return json{{"state", s}};
}
// library()'s records as an address names them: BRANCH by its first field NAME, BOOK by
// its optional key YEAR.
const json branch_main = live(0, "BRANCH", "NAME", "Main");
const json book_1851 = live(1, "BOOK", "YEAR", 1851);

TEST(Browse, AnswersFromTheDatabase) {
  database db(library());
  view v(db.dir.path, {"--no-progress", "lib"});
  ASSERT_GT(v.port, 0) << v.line;
  ASSERT_EQ(v.token.size(), 32u) << v.line;

  json d = v.api("/");
  EXPECT_EQ(d["database"], "lib");
  ASSERT_GE(d["files"].size(), 1u);
  const json& f = d["files"][0];
  EXPECT_EQ(f["name"], "lib.d01");
  EXPECT_EQ(f["next_slot"], 6);
  EXPECT_EQ(f["live"], 4);
  EXPECT_EQ(f["deleted"], 1);
  EXPECT_EQ(f["locked"], 1);
  ASSERT_EQ(d["types"].size(), 2u);
  EXPECT_EQ(d["types"][1]["name"], "BOOK");
  EXPECT_EQ(d["types"][1]["live"], 3);
  EXPECT_EQ(d["sets"][0]["name"], "HOLDINGS");
  EXPECT_EQ(d["sets"][0]["owner_name"], "BRANCH");
  EXPECT_EQ(d["sets"][0]["members"], json::array({{{"number", 1}, {"name", "BOOK"}}}));
  EXPECT_EQ(d["check"]["errors"], 1);
  EXPECT_EQ(d["check"]["warnings"], 1);

  // BOOK's list: its three live records in slot order, each field's value as the
  // exporter writes it.
  json t = v.api("/type/1");
  EXPECT_EQ(t["live"], 3);
  EXPECT_EQ(t["fields"], json::parse(R"([{"number":1,"name":"TITLE"},{"number":2,"name":"YEAR"},
                                         {"number":3,"name":"CODES"}])"));
  ASSERT_EQ(t["records"].size(), 3u);
  EXPECT_EQ(t["records"][0]["slot"], 2);
  EXPECT_EQ(t["records"][0]["values"], json::parse(R"([{"value":"Moby Dick","cut":false},
      {"value":1851,"cut":false},{"value":[4,5,6],"cut":false}])"));
  EXPECT_EQ(t["records"][2]["slot"], 4);
  // A filter by the text of TITLE.
  json m = v.api("/type/1?field=1&value=ma");
  ASSERT_EQ(m["records"].size(), 1u);
  EXPECT_EQ(m["records"][0]["slot"], 3);
  EXPECT_TRUE(m["next"].is_null());

  json r = v.api("/record/0/2");
  EXPECT_EQ(r["state"], "live");
  EXPECT_EQ(r["type_name"], "BOOK");
  EXPECT_EQ(r["header"]["address"], addr(0, 2));
  EXPECT_EQ(r["header"]["locked"], false);
  EXPECT_EQ(r["keys"], json::parse(R"([{"name":"YEAR","stored":true}])"));
  EXPECT_EQ(r["fields"][0]["value"], "Moby Dick");
  ASSERT_EQ(r["members"].size(), 1u);
  EXPECT_EQ(r["members"][0]["owner"], named(0, 1, branch_main));
  EXPECT_EQ(r["members"][0]["previous"], named(0, 0, state("none")));
  EXPECT_EQ(r["members"][0]["next"], named(0, 3, book_1851));
  EXPECT_TRUE(r["findings"].empty());

  // The finding of slot 4 stands beside its HOLDINGS member pointer, not at the top.
  json bad = v.api("/record/0/4");
  ASSERT_EQ(bad["members"].size(), 1u);
  EXPECT_EQ(bad["members"][0]["owner"], named(0, 2, book_1851));
  ASSERT_EQ(bad["members"][0]["findings"].size(), 1u);
  EXPECT_EQ(bad["members"][0]["findings"][0]["kind"], "set-owner");
  EXPECT_TRUE(bad["findings"].empty());
  // The lock finding of slot 3 names no set: at the top.
  json locked = v.api("/record/0/3");
  EXPECT_EQ(locked["header"]["locked"], true);
  ASSERT_EQ(locked["findings"].size(), 1u);
  EXPECT_EQ(locked["findings"][0]["kind"], "slot-locked");

  // The occurrence walked from the branch: slots 2 and 3, then slot 4 names another owner.
  json o = v.api("/set/0/0/1");
  EXPECT_EQ(o["count"], 3);
  ASSERT_EQ(o["members"].size(), 2u);
  EXPECT_EQ(o["members"][0]["address"], named(0, 2, book_1851));
  EXPECT_EQ(o["members"][1]["address"], named(0, 3, book_1851));
  EXPECT_EQ(o["members"][1]["previous_ok"], true);
  EXPECT_EQ(o["end"]["why"], "other-owner");
  EXPECT_EQ(o["end"]["at"], named(0, 4, book_1851));
  // Back from the last pointer, [0:4]: the same member, which names another owner; no
  // member names [0:1] that the walk did not reach.
  EXPECT_EQ(o["back_end"], json::parse(R"({"why":"other-owner","at":{"file":0,"slot":4,
      "names":{"state":"live","type":1,"type_name":"BOOK","field":"YEAR","value":1851}}})"));
  EXPECT_EQ(o["from_last"], 0);
  EXPECT_EQ(o["by_owner"], 0);

  json fs = v.api("/findings");
  EXPECT_EQ(fs["total"], 2);
  EXPECT_EQ(v.api("/findings?kind=set-owner")["total"], 1);
  json owner_finding = v.api("/findings?kind=set-owner")["findings"][0];
  EXPECT_EQ(owner_finding["slot"], 4);
  EXPECT_EQ(owner_finding["names"], book_1851);
  // Its message names the owner, the member and the owner the member names.
  EXPECT_EQ(
      owner_finding["mentions"],
      json::array({named(0, 1, branch_main), named(0, 4, book_1851), named(0, 2, book_1851)}));

  // The map: 4 slots a page, so 16 pages a row of 64 cells, one cell a slot, of the 8
  // slots of two whole pages; each cell [first, last, shows, opens, damaged, locked].
  json map = v.api("/map/0");
  EXPECT_EQ(map["slots"], 8);
  EXPECT_EQ(map["pages_per_row"], 16);
  EXPECT_EQ(map["slots_per_cell"], 1);
  EXPECT_EQ(map["columns"], 64);
  EXPECT_EQ(map["cells"], json::parse(R"([[1,1,0,1,0,0,1],[2,2,1,2,0,0,1],[3,3,1,3,0,1,1],
      [4,4,1,4,1,0,1],[5,5,-3,5,0,0,1],[6,6,-4,6,0,0,1],[7,7,-4,7,0,0,1],[8,8,-4,8,0,0,1]])"));
  EXPECT_EQ(map["types"], json::parse(R"([{"number":0,"name":"BRANCH","slots":1},
      {"number":1,"name":"BOOK","slots":3}])"));
  EXPECT_EQ(map["deleted"], 1);
  EXPECT_EQ(map["unused"], 3);
  EXPECT_EQ(map["damaged"], 1);
  EXPECT_EQ(map["locked"], 1);

  // The deleted slot and an unused one hold no record: titled by their state alone.
  json gone = v.api("/record/0/5");
  EXPECT_EQ(gone["state"], "deleted");
  EXPECT_FALSE(gone.contains("type"));
  EXPECT_EQ(gone["header"]["chain"], 0);
  EXPECT_TRUE(gone["fields"].empty() && gone["sets"].empty() && gone["members"].empty());
  json unused = v.api("/record/0/7");
  EXPECT_EQ(unused["state"], "unused");
  EXPECT_FALSE(unused.contains("type"));
  EXPECT_EQ(unused["header"], json::object());

  // The view's icon.
  auto icon = v.get("/favicon.ico?token=" + v.token);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(icon->body.rfind("<svg", 0), 0u);

  EXPECT_EQ(v.stop(SIGINT), 0);
}

// Values as the exporter writes them, and what each address names: a PLACE record
// (slot 1, NAME "Zürich" in Latin-1, its optional key CODE 8044) owning the set VISITS
// whose stored count is 1729382256910270466 (past 2^53) with no member; deleted slots 2
// and 3 (the chain runs 3 -> 2 -> 0); a TRIP in slot 4 whose PRICE (a float) is 8.99
// and whose address fields name the place, a deleted slot, a slot past NEXT SLOT in the
// file, a slot past the file and a file that is not there, and, an array, the place and
// the other deleted slot; its header holds the place's address, not its own. 3 slots a
// page: slot 4 starts the second page, whose slots 5 and 6 no record holds.
fx::built_db trips() {
  fx::db_schema s;
  s.files = {{"t.d01", 'd', 3, 160, 0}};
  s.types = {
      {"PLACE",
       0,
       false,
       false,
       {fx::db_field{"NAME", 'c', 12, {}, false, -1, {}},
        fx::db_field{"CODE", 'l', 4, {}, false, 0, {}}}},
      {"TRIP",
       0,
       false,
       false,
       {fx::db_field{"PRICE", 'f', 4, {}, false, -1, {}},
        fx::db_field{"TO", 'd', 8, {}, false, -1, {}},
        fx::db_field{"GONE", 'd', 8, {}, false, -1, {}},
        fx::db_field{"AFTER", 'd', 8, {}, false, -1, {}},
        fx::db_field{"PAST", 'd', 8, {}, false, -1, {}},
        fx::db_field{"ELSEWHERE", 'd', 8, {}, false, -1, {}},
        fx::db_field{"STOPS", 'd', 8, {2}, false, -1, {}}}},
  };
  s.sets = {{"VISITS", "PLACE", {"TRIP"}, false}};
  fx::db_records r;
  fx::db_record place;
  place.type = "PLACE";
  place.keys = {"CODE"};
  place.values = {{"NAME", 0, std::string("Z\xfcrich"), false},
                  {"CODE", 0, std::int64_t{8044}, false}};
  r.records.push_back(place);
  for (int k = 0; k < 2; ++k) {
    fx::db_record gone;
    gone.type = "TRIP";
    gone.deleted = true;
    r.records.push_back(gone);
  }
  fx::db_record trip;
  trip.type = "TRIP";
  trip.values = {{"PRICE", 0, 8.99, false},
                 {"TO", 0, fx::db_ref{0}, false},
                 {"GONE", 0, fx::db_ref{1}, false},
                 {"AFTER", 0, std::int64_t{fx::dba(0, 6)}, false},
                 {"PAST", 0, std::int64_t{fx::dba(0, 9)}, false},
                 {"ELSEWHERE", 0, std::int64_t{fx::dba(7, 1)}, false},
                 {"STOPS", 0, fx::db_ref{0}, false},
                 {"STOPS", 1, fx::db_ref{2}, false}};
  r.records.push_back(trip);
  fx::built_db b = fx::build(s, r);
  // The trip's header holds the place's address, not its own.
  fx::put_i64(b.files[0].slots[4], 2, fx::dba(0, 1));
  const fx::type_layout& pt = b.layout.types[0];
  fx::put_i64(b.files[0].slots[1], static_cast<std::size_t>(pt.owner_offset[0]),
              std::int64_t{1729382256910270466});
  return b;
}

TEST(Browse, ValuesAsTheyAreAndWhatEachAddressNames) {
  database db(trips(), "t");
  view v(db.dir.path, {"--no-progress", "t"});
  ASSERT_GT(v.port, 0) << v.line;
  const json zurich = live(0, "PLACE", "CODE", 8044);
  json trip = v.api("/record/0/4");
  ASSERT_EQ(trip["fields"].size(), 7u);
  const json& f = trip["fields"];
  EXPECT_EQ(f[1]["value"], addr(0, 1));
  EXPECT_EQ(f[1]["names"], zurich);
  EXPECT_EQ(f[2]["names"], state("deleted"));
  EXPECT_EQ(f[3]["names"], state("unused"));
  EXPECT_EQ(f[4]["names"], state("past the file"));
  EXPECT_EQ(f[5]["names"], state("no file"));
  EXPECT_EQ(f[6]["value"], json::array({addr(0, 1), addr(0, 3)}));
  EXPECT_EQ(f[6]["names"], json::array({zurich, state("deleted")}));
  EXPECT_EQ(trip["header"]["address"], addr(0, 1));
  EXPECT_EQ(trip["header"]["address_ok"], false);
  EXPECT_EQ(trip["header"]["address_names"], zurich);
  // The text of the answer: the float spelt as the exporter spells it, the count whole.
  auto raw = v.get("/api/record/0/4?token=" + v.token);
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->body.find(R"("name":"PRICE","value":8.99,)"), std::string::npos) << raw->body;
  auto owner = v.get("/api/record/0/1?token=" + v.token);
  ASSERT_TRUE(owner);
  EXPECT_NE(owner->body.find(R"("count":1729382256910270466,)"), std::string::npos) << owner->body;
  // The name's Latin-1 ü as the character, in the record and in its type's list.
  json place = v.api("/record/0/1");
  EXPECT_EQ(place["fields"][0]["value"], "Z\xc3\xbcrich");
  EXPECT_FALSE(place["header"].contains("address_names"));  // its own address
  EXPECT_EQ(v.api("/type/0")["records"][0]["values"][0]["value"], "Z\xc3\xbcrich");
  // A filter looks in the same values: the characters of NAME, the exporter's PRICE, an
  // address as [f:s].
  json by_name = v.api("/type/0?field=0&value=Z%C3%BCr");
  ASSERT_EQ(by_name["records"].size(), 1u);
  EXPECT_EQ(by_name["records"][0]["slot"], 1);
  json by_price = v.api("/type/1?field=2&value=8.99");
  ASSERT_EQ(by_price["records"].size(), 1u);
  EXPECT_EQ(by_price["records"][0]["slot"], 4);
  EXPECT_EQ(v.api("/type/1?field=3&value=%5B0:1%5D")["records"].size(), 1u);  // TO [0:1]
  EXPECT_EQ(v.api("/type/1?field=3&value=%5B0:2%5D")["records"].size(), 0u);
  // A deleted slot's chain link names the next deleted slot: 3 -> 2 -> 0.
  json d3 = v.api("/record/0/3");
  EXPECT_EQ(d3["header"]["chain"], 2);
  EXPECT_EQ(d3["header"]["chain_names"], state("deleted"));
  EXPECT_FALSE(v.api("/record/0/2")["header"].contains("chain_names"));
  EXPECT_EQ(v.stop(), 0);
}

// A broken occurrence: BRANCH [0:1] owns the BOOKs A to D (slots 2 to 5) in HOLDINGS,
// but B's next pointer names [0:99], no slot; E (slot 6), linked to nothing, names [0:1]
// as its owner.
TEST(Browse, ABrokenOccurrenceListsEveryMemberTheEvidenceReaches) {
  fx::db_schema schema;
  schema.files = {{"lib.d01", 'd', 4, 120, 0}};
  schema.types = {
      {"BRANCH", 0, false, false, {fx::db_field{"NAME", 'c', 12, {}, false, -1, {}}}},
      {"BOOK", 0, false, false, {fx::db_field{"TITLE", 'c', 20, {}, false, -1, {}}}},
  };
  schema.sets = {{"HOLDINGS", "BRANCH", {"BOOK"}, false}};
  fx::db_records r;
  fx::db_record branch;
  branch.type = "BRANCH";
  branch.values = {{"NAME", 0, std::string("Main"), false}};
  r.records.push_back(branch);
  for (const char* title : {"A", "B", "C", "D", "E"}) {
    fx::db_record book;
    book.type = "BOOK";
    book.values = {{"TITLE", 0, std::string(title), false}};
    r.records.push_back(book);
  }
  r.links = {
      {"HOLDINGS", 0, 1, 0}, {"HOLDINGS", 0, 2, 0}, {"HOLDINGS", 0, 3, 0}, {"HOLDINGS", 0, 4, 0}};
  fx::built_db lib = fx::build(schema, r);
  const std::size_t m = static_cast<std::size_t>(fx::member_offset(lib.layout, 0, 1));
  fx::put_i64(lib.files[0].slots[3], m + 16, fx::dba(0, 99));  // next
  fx::put_i64(lib.files[0].slots[6], m, fx::dba(0, 1));        // owner
  database db(lib);
  view v(db.dir.path, {"--no-progress", "lib"});
  ASSERT_GT(v.port, 0) << v.line;
  json o = v.api("/set/0/0/1");
  auto book = [](const char* title) { return live(1, "BOOK", "TITLE", title); };
  // From first: A and B, then [0:99]; from last, D (its next 0) and C (its next D), whose
  // previous link names B, reached already; then E, which only names the owner.
  EXPECT_EQ(o["members"], json::array({
                              {{"part", "first"},
                               {"place", 1},
                               {"address", named(0, 2, book("A"))},
                               {"type", 1},
                               {"type_name", "BOOK"},
                               {"previous_ok", true}},
                              {{"part", "first"},
                               {"place", 2},
                               {"address", named(0, 3, book("B"))},
                               {"type", 1},
                               {"type_name", "BOOK"},
                               {"previous_ok", true}},
                              {{"part", "last"},
                               {"place", 1},
                               {"address", named(0, 5, book("D"))},
                               {"type", 1},
                               {"type_name", "BOOK"},
                               {"next_ok", true}},
                              {{"part", "last"},
                               {"place", 2},
                               {"address", named(0, 4, book("C"))},
                               {"type", 1},
                               {"type_name", "BOOK"},
                               {"next_ok", true}},
                              {{"part", "owner"},
                               {"place", 1},
                               {"address", named(0, 6, book("E"))},
                               {"type", 1},
                               {"type_name", "BOOK"}},
                          }));
  EXPECT_EQ(o["reached"], 2);
  EXPECT_EQ(o["from_last"], 2);
  EXPECT_EQ(o["by_owner"], 1);
  EXPECT_EQ(o["listed"], 5);
  EXPECT_EQ(o["end"]["why"], "bad-address");
  EXPECT_EQ(o["back_end"]["why"], "loop");
  EXPECT_EQ(o["back_end"]["at"], named(0, 3, book("B")));
  EXPECT_EQ(v.stop(), 0);
}

// A page of 100 slots is more than a row's 64 cells: one page a row, a cell 2 slots. Of
// 250 BOOKs in slots 1 to 250, slot 10 is left locked, slots 21 to 23 deleted.
TEST(Browse, TheMapFollowsPages) {
  fx::db_schema s;
  s.files = {{"m.d01", 'd', 100, 40, 0}};
  s.types = {{"BOOK", 0, false, false, {fx::db_field{"TITLE", 'c', 8, {}, false, -1, {}}}}};
  s.sets = {};
  fx::db_records r;
  for (int k = 1; k <= 250; ++k) {
    fx::db_record book;
    book.type = "BOOK";
    std::string title = std::to_string(k);
    title.insert(title.begin(), 'b');
    book.values = {{"TITLE", 0, title, false}};
    book.locked = k == 10;
    book.deleted = k == 21 || k == 22 || k == 23;
    r.records.push_back(book);
  }
  database db(fx::build(s, r), "m");
  view v(db.dir.path, {"--no-progress", "m"});
  ASSERT_GT(v.port, 0) << v.line;
  json map = v.api("/map/0");
  // 3 whole pages: 300 slots, 50 cells a row.
  EXPECT_EQ(map["slots"], 300);
  EXPECT_EQ(map["pages_per_row"], 1);
  EXPECT_EQ(map["slots_per_cell"], 2);
  EXPECT_EQ(map["columns"], 50);
  const json& c = map["cells"];
  ASSERT_EQ(c.size(), 150u);
  EXPECT_EQ(c[4], json::parse("[9,10,0,9,0,1,2]"));          // a BOOK cell with a locked one
  EXPECT_EQ(c[10], json::parse("[21,22,-3,21,0,0,2]"));      // deleted
  EXPECT_EQ(c[11], json::parse("[23,24,-3,23,0,0,1]"));      // one each: the first seen
  EXPECT_EQ(c[50], json::parse("[101,102,0,101,0,0,2]"));    // the second page's first row
  EXPECT_EQ(c[125], json::parse("[251,252,-4,251,0,0,2]"));  // unused, past NEXT SLOT
  EXPECT_EQ(map["types"], json::parse(R"([{"number":0,"name":"BOOK","slots":247}])"));
  EXPECT_EQ(map["deleted"], 3);
  EXPECT_EQ(map["unused"], 50);
  EXPECT_EQ(map["locked"], 1);
  // A click on cell 4 lists its two slots.
  json cell = v.api("/map/0/4");
  EXPECT_EQ(cell, json::parse(R"({"file":0,"cell":4,"first":9,"last":10,"page":0,"pages":1,
      "slots":[{"slot":9,"damaged":false,"locked":false,
                "names":{"state":"live","type":0,"type_name":"BOOK","field":"TITLE","value":"b9"}},
               {"slot":10,"damaged":false,"locked":true,
                "names":{"state":"live","type":0,"type_name":"BOOK","field":"TITLE","value":"b10"}}]})"));
  int status = 0;
  v.api("/map/0/150", &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(v.stop(), 0);
}

TEST(Browse, EveryRequestNeedsTheTokenAndItsOwnHost) {
  database db(library());
  view v(db.dir.path, {"--no-progress", "lib"});
  ASSERT_GT(v.port, 0) << v.line;
  const std::string port = std::to_string(v.port);
  const std::string cookie = "quarnel-browse-" + port;
  // Tokens right but for their last character, or right in their first half only.
  const auto other = [](char ch) { return ch == '0' ? '1' : '0'; };
  std::string all_but_last = v.token, first_half = v.token;
  all_but_last.back() = other(all_but_last.back());
  for (std::size_t i = 16; i < first_half.size(); ++i) first_half[i] = other(first_half[i]);
  struct request {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<request> cases = {
      {"no token", "/api/", {}, 403},
      {"a wrong token", "/api/?token=" + std::string(32, '0'), {}, 403},
      {"the token but its last character", "/api/?token=" + all_but_last, {}, 403},
      {"the token's first half, then another", "/api/?token=" + first_half, {}, 403},
      {"the token's first half alone", "/api/?token=" + v.token.substr(0, 16), {}, 403},
      {"the token and more", "/api/?token=" + v.token + "0", {}, 403},
      {"the token but its last character, in the cookie",
       "/api/",
       {{"Cookie", cookie + "=" + all_but_last}},
       403},
      {"the token's first half, in the cookie",
       "/api/",
       {{"Cookie", cookie + "=" + first_half}},
       403},
      {"the token in a header", "/api/", {{"X-Token", v.token}}, 403},
      {"the token as a path", "/" + v.token, {}, 403},
      {"the token in another port's cookie",
       "/api/",
       {{"Cookie", "quarnel-browse-1=" + v.token}},
       403},
      {"the token in the cookie", "/api/", {{"Cookie", "x=1; " + cookie + "=" + v.token}}, 200},
      {"the token", "/api/?token=" + v.token, {}, 200},
      {"another host", "/api/?token=" + v.token, {{"Host", "evil.example:" + port}}, 403},
      {"another port", "/api/?token=" + v.token, {{"Host", "127.0.0.1:1"}}, 403},
      {"localhost", "/api/?token=" + v.token, {{"Host", "localhost:" + port}}, 200},
      {"the script without a token", "/app.js", {}, 403},
  };
  for (const request& q : cases) {
    SCOPED_TRACE(q.what);
    auto r = v.get(q.path, q.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, q.status);
    if (q.status == 403) {
      EXPECT_EQ(r->body.find('{'), std::string::npos) << r->body;
    }
  }
  // The token sets the cookie, for this port alone, out of the page's reach.
  auto r = v.get("/api/?token=" + v.token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Set-Cookie"),
            cookie + "=" + v.token + "; Path=/; HttpOnly; SameSite=Strict");
  // The page's address drops the token once the cookie is set.
  r = v.get("/type/1?token=" + v.token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/type/1");
  EXPECT_EQ(v.stop(), 0);
}

TEST(Browse, HostileNamesAndValuesComeBackAsText) {
  const std::string script = "<script>alert(1)</script>";
  const std::string img = "\"><img src=x onerror=alert(1)>";
  fx::db_schema s;
  s.files = {{"h.d01", 'd', 4, 80, 0}};
  s.types = {{script, 0, false, false, {fx::db_field{img, 'c', 40, {}, false, -1, {}}}}};
  s.sets = {};
  fx::db_records recs;
  for (const std::string& text : {script, img}) {
    fx::db_record r;
    r.type = script;
    r.values = {{img, 0, text, false}};
    recs.records.push_back(r);
  }
  database db(fx::build(s, recs), "h");
  view v(db.dir.path, {"--no-progress", "h"});
  ASSERT_GT(v.port, 0) << v.line;
  json d = v.api("/");
  EXPECT_EQ(d["types"][0]["name"], script);
  json t = v.api("/type/0");
  EXPECT_EQ(t["fields"][0]["name"], img);
  ASSERT_EQ(t["records"].size(), 2u);
  EXPECT_EQ(t["records"][0]["values"][0]["value"], script);
  EXPECT_EQ(t["records"][1]["values"][0]["value"], img);
  // The pages carry nothing of the database: it reaches the browser only as JSON, which
  // the script puts into text nodes; and JSON is never taken for a page.
  for (const char* page : {"/", "/type/0", "/record/0/1"}) {
    auto r = v.get(std::string(page),
                   {{"Cookie", "quarnel-browse-" + std::to_string(v.port) + "=" + v.token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.find("alert"), std::string::npos) << page;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
  }
  auto r = v.get("/api/type/0?token=" + v.token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(v.stop(), 0);
}

TEST(Browse, PagesThatDoNotExistAre404AndTheServerGoesOn) {
  database db(library());
  view v(db.dir.path, {"--no-progress", "lib"});
  ASSERT_GT(v.port, 0) << v.line;
  for (const char* path : {"/record/0/999999", "/record/0/-1", "/record/0/0", "/record/7/1",
                           "/record/0/x", "/type/99", "/type/-1", "/set/9/0/1", "/set/0/0/2",
                           "/map/5", "/findings?kind=no-such-kind", "/nothing"}) {
    SCOPED_TRACE(path);
    int status = 0;
    json j = v.api(path, &status);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty());
  }
  EXPECT_EQ(v.api("/")["database"], "lib");
  EXPECT_EQ(v.stop(), 0);
}

// On a wildcard address, the Host check answers the machine's own names and addresses
// with the port, and no other; the token is needed as ever; the address printed names
// the loopback.
TEST(Browse, AWildcardAddressAnswersTheMachinesNames) {
  database db(library());
  char name[256] = "";
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  // The machine's first IPv4 and IPv6 addresses that are no loopback, where it has any.
  std::string v4, v6;
  ifaddrs* all = nullptr;
  ASSERT_EQ(::getifaddrs(&all), 0);
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (i->ifa_addr->sa_family == AF_INET && v4.empty())
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
    if (i->ifa_addr->sa_family == AF_INET6 && v6.empty())
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                  sizeof text);
    const std::string t = text;
    if (t.empty() || t.rfind("127.", 0) == 0 || t == "::1" || t.rfind("fe80:", 0) == 0) continue;
    (t.find(':') == std::string::npos ? v4 : v6) = t;
  }
  ::freeifaddrs(all);
  // "::" only where this machine has IPv6.
  bool has_ipv6 = false;
  if (int s6 = ::socket(AF_INET6, SOCK_STREAM, 0); s6 >= 0) {
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    has_ipv6 = ::bind(s6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
    ::close(s6);
  }
  for (const char* bind : {"0.0.0.0", "::"}) {
    SCOPED_TRACE(bind);
    const bool ipv6 = std::string(bind) == "::";
    if (ipv6 && !has_ipv6) continue;
    view v(db.dir.path, {"--no-progress", std::string("--bind=") + bind, "lib"});
    ASSERT_GT(v.port, 0) << v.line;
    const std::string port = ":" + std::to_string(v.port);
    EXPECT_EQ(
        v.line.rfind(
            ipv6 ? "http://[::1]" + port + "/?token=" : "http://127.0.0.1" + port + "/?token=", 0),
        0u)
        << v.line;
    std::vector<std::pair<std::string, int>> hosts = {{"127.0.0.1" + port, 200},
                                                      {"localhost" + port, 200},
                                                      {std::string(name) + port, 200},
                                                      {"evil.example" + port, 403},
                                                      {"127.0.0.1:1", 403},
                                                      {std::string(bind) + port, 403},
                                                      {"[::1]" + port, ipv6 ? 200 : 403}};
    if (!v4.empty()) hosts.push_back({v4 + port, 200});
    if (!v6.empty()) hosts.push_back({"[" + v6 + "]" + port, ipv6 ? 200 : 403});
    for (const auto& [host, status] : hosts) {
      SCOPED_TRACE(host);
      auto r = v.get("/api/?token=" + v.token, {{"Host", host}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, status);
      // The token as ever: without it, a Host answered is refused.
      if (status == 200) {
        auto no = v.get("/api/", {{"Host", host}});
        ASSERT_TRUE(no);
        EXPECT_EQ(no->status, 403);
      }
    }
    EXPECT_EQ(v.stop(), 0);
  }
}

// Every number a request gives, at and past every bound, on every route: a number out
// of range is 404, a parameter that is no number 400, each with a message; the first
// number (0) is answered where it names something. After each route, a request as the
// page makes it is answered.
TEST(Browse, EveryNumberOfARequestIsBounded) {
  database db(library());
  view v(db.dir.path, {"--no-progress", "lib"});
  ASSERT_GT(v.port, 0) << v.line;
  // 0, -1, 2^31, 2^53, 10^18 - 1 (whose product with a page's rows once overflowed),
  // 2^63 - 1, 2^64 (20 digits), 30 digits; then texts.
  const std::vector<std::string> numbers = {"0",
                                            "-1",
                                            "2147483648",
                                            "9007199254740992",
                                            "999999999999999999",
                                            "9223372036854775807",
                                            "18446744073709551616",
                                            "999999999999999999999999999999",
                                            "1e3",
                                            "0x1",
                                            "x"};
  struct route {
    std::string path;  // N stands for the number
    bool in_path;      // a part of the path (404 for text) or a parameter (400)
    int at_zero;       // the status of N = 0
  };
  const std::vector<route> routes = {
      {"/map/N", true, 200},
      {"/type/N", true, 200},
      {"/type/1?page=N", false, 200},
      {"/type/1?field=N&value=a", false, 400},  // field 0 is BRANCH's NAME, no field of BOOK
      {"/type/1?field=1&value=a&from=N", false, 200},
      {"/record/N/2", true, 200},
      {"/record/0/N", true, 404},  // no slot 0
      {"/record/0/2?hex=1&offset=N", false, 200},
      {"/record/0/2?field=N", false, 200},
      {"/set/N/0/1", true, 200},
      {"/set/0/N/1", true, 200},
      {"/set/0/0/N", true, 404},
      {"/set/0/0/1?page=N", false, 200},
      {"/findings?page=N", false, 200},
      {"/findings?file=N", false, 200},
  };
  for (const route& r : routes)
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      std::string path = r.path;
      path.replace(path.find('N'), 1, numbers[k]);
      SCOPED_TRACE(path);
      const bool number = k < 8 && numbers[k] != "-1";
      const int want = k == 0 ? r.at_zero : number || r.in_path ? 404 : 400;
      int status = 0;
      json j = v.api(path, &status);
      EXPECT_EQ(status, want) << j.dump();
      if (status != 200) {
        EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty()) << j.dump();
      }
      if (k == numbers.size() - 1) {
        EXPECT_EQ(v.api("/record/0/2")["fields"][0]["value"], "Moby Dick");
      }
    }
  // An address keeps 56 bits of its slot: 2^56 + 1 names no slot 1.
  int status = 0;
  v.api("/set/0/0/72057594037927937", &status);
  EXPECT_EQ(status, 404);
  // The message of a page out of range names the pages there are.
  json p = v.api("/type/1?page=9223372036854775807", &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(p["error"], "no page 9223372036854775807 (0 to 0)");
  EXPECT_EQ(v.api("/")["database"], "lib");
  EXPECT_EQ(v.stop(), 0);
}

// ---------------------------------------------------------------- the repair's plan

// Bytes as a plan writes them: hex digits, in the order they stand in the file.
std::string hex_le(std::uint64_t v, int bytes) {
  std::string h;
  for (int i = 0; i < bytes; ++i, v >>= 8) {
    h += "0123456789abcdef"[(v >> 4) & 15];
    h += "0123456789abcdef"[v & 15];
  }
  return h;
}

// A change line of the repair's shape.
std::string change_line(const std::string& file, const std::string& slot, std::int64_t offset,
                        const std::string& what, const std::string& before,
                        const std::string& after, const std::string& more = "") {
  return "{\"kind\":\"set-owner\",\"file\":\"" + file + "\"" + slot +
         ",\"offset\":" + std::to_string(offset) + ",\"what\":\"" + what + "\",\"before\":\"" +
         before + "\",\"after\":\"" + after + "\",\"before_value\":\"b\",\"after_value\":\"a\"" +
         more + "}\n";
}

// The library's plan, by hand: slot 4's HOLDINGS owner changed twice (from [0:2] to
// [0:1], then as it then is), slot 3's record id word with consent to a loss, the
// dictionary's first two bytes; a finding left as repair.log writes it and as the dry run
// prints it; a summary with one loss.
struct library_plan {
  fx::built_db b = library();
  database db{b};
  std::int64_t owner_at = 0, rid3_at = 0;
  std::string dict_head, path;
  library_plan() {
    owner_at = fx::slot_offset(b.files[0], 4) + fx::member_offset(b.layout, 0, 1);
    rid3_at = fx::slot_offset(b.files[0], 3);
    const std::string dict = fx::read_file(db.dir / "lib.dbd");
    dict_head = hex_le(static_cast<unsigned char>(dict[0]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(dict[1])) << 8),
                       2);
    path = db.dir / "plan.jsonl";
  }
  std::string lines() const {
    return change_line("lib.d01", ",\"slot\":4", owner_at, "owner of [0:4]", hex_le(2, 8),
                       hex_le(1, 8), ",\"evidence\":\"first of [0:1]\"") +
           change_line("lib.d01", ",\"slot\":4", owner_at, "again", hex_le(1, 8), hex_le(1, 8)) +
           change_line("lib.d01", ",\"slot\":3", rid3_at, "lock", hex_le(0x4001, 2), hex_le(1, 2),
                       ",\"consent\":true") +
           change_line("lib.dbd", "", 0, "dictionary", dict_head, "0000") +
           "{\"remaining\":{\"kind\":\"set-owner\",\"severity\":\"error\",\"file\":\"lib.d01\","
           "\"slot\":4,\"record_type\":\"BOOK\",\"set\":\"HOLDINGS\",\"expected\":null,"
           "\"found\":null,\"message\":\"m\\u00e9\"}}\n"
           "{\"kind\":\"slot-locked\",\"severity\":\"warning\",\"file\":\"lib.d01\",\"slot\":3,"
           "\"record_type\":\"BOOK\",\"set\":null,\"expected\":null,\"found\":null,"
           "\"message\":\"locked\"}\n"
           "{\"summary\":{\"database\":\"lib\",\"changes\":4,\"lost\":[{\"file\":\"lib.d01\","
           "\"first\":5,\"last\":5,\"why\":\"w\",\"members\":0,\"owners\":0}],\"status\":1,"
           "\"dry_run\":true}}\n";
  }
};

TEST(BrowsePlan, ThePlanBesideWhatItChanges) {
  library_plan lp;
  fx::write_file(lp.path, lp.lines());
  view v(lp.db.dir.path, {"--no-progress", "--plan=" + lp.path, "lib"});
  ASSERT_GT(v.port, 0) << v.line;

  json p = v.api("/plan");
  EXPECT_EQ(p["loaded"], true);
  EXPECT_EQ(p["changes"], 4);
  EXPECT_EQ(p["dictionary"], 1);
  EXPECT_EQ(p["consent"], 1);
  EXPECT_EQ(p["remaining"], 2);
  EXPECT_EQ(p["total"], 6);
  EXPECT_EQ(p["pages"], 1);
  ASSERT_EQ(p["summaries"].size(), 1u);
  EXPECT_EQ(p["summaries"][0]["lost"][0]["first"], 5);
  // The dictionary's change, the one that needs consent, slot 4's two in the plan's
  // order; then the findings left.
  const json& it = p["items"];
  ASSERT_EQ(it.size(), 6u);
  std::vector<int> lines;
  for (std::size_t k = 0; k < 4; ++k) lines.push_back(it[k]["change"]["line"]);
  EXPECT_EQ(lines, (std::vector<int>{4, 3, 1, 2}));
  EXPECT_EQ(it[0]["change"]["file"], -1);
  EXPECT_TRUE(it[0]["change"]["slot"].is_null());
  EXPECT_EQ(it[0]["change"]["part"], "dictionary");
  EXPECT_EQ(it[1]["change"]["part"], "consent");
  EXPECT_EQ(it[1]["change"]["consent"], true);
  const json& first = it[2]["change"];
  EXPECT_EQ(first["part"], "change");
  EXPECT_EQ(first["consent"], false);  // a line without the field
  EXPECT_EQ(first["file"], 0);
  EXPECT_EQ(first["slot"], 4);
  EXPECT_EQ(first["offset"], lp.owner_at);
  EXPECT_EQ(first["before"], "0200000000000000");
  EXPECT_EQ(first["after"], "0100000000000000");
  EXPECT_EQ(first["evidence"], "first of [0:1]");
  EXPECT_TRUE(it[3]["change"]["evidence"].is_null());
  EXPECT_EQ(it[4]["line"], 5);
  EXPECT_EQ(it[4]["file"], 0);
  EXPECT_EQ(it[4]["finding"]["message"], "m\xc3\xa9");  // \u00e9, the byte 0xe9
  EXPECT_EQ(it[5]["line"], 6);
  EXPECT_EQ(it[5]["finding"]["kind"], "slot-locked");
  int status = 0;
  v.api("/plan?page=1", &status);
  EXPECT_EQ(status, 404);

  // Slot 4's changes beside its HOLDINGS member pointer; slot 3's in its header.
  json r4 = v.api("/record/0/4");
  ASSERT_EQ(r4["plan"].size(), 2u);
  for (const json& ch : r4["plan"])
    EXPECT_EQ(ch["place"], json::parse(R"({"at":"member","set":0})"));
  json r3 = v.api("/record/0/3");
  ASSERT_EQ(r3["plan"].size(), 1u);
  EXPECT_EQ(r3["plan"][0]["place"]["at"], "header");
  EXPECT_TRUE(v.api("/record/0/2")["plan"].empty());
  // The map's cells of slots 3 and 4 (one cell a slot, from slot 1).
  EXPECT_EQ(v.api("/map/0")["planned"], json::array({2, 3}));
  // The dictionary's change on the database page.
  json d = v.api("/");
  ASSERT_EQ(d["plan"]["dictionary_changes"].size(), 1u);
  EXPECT_EQ(d["plan"]["dictionary_changes"][0]["line"], 4);
  EXPECT_EQ(v.stop(), 0);

  // Without --plan the plan page says so, and the pages name none.
  view bare(lp.db.dir.path, {"--no-progress", "lib"});
  ASSERT_GT(bare.port, 0);
  EXPECT_EQ(bare.api("/plan"), json::parse(R"({"loaded":false})"));
  EXPECT_TRUE(bare.api("/")["plan"].is_null());
  EXPECT_FALSE(bare.api("/record/0/4").contains("plan"));
  EXPECT_EQ(bare.stop(), 0);
}

TEST(BrowsePlan, APlanForOtherBytesOrOfOtherLinesIsRefused) {
  library_plan lp;
  const std::string change1 =
      change_line("lib.d01", ",\"slot\":4", lp.owner_at, "owner", hex_le(2, 8), hex_le(1, 8));
  struct row {
    const char* what;
    std::string text;
    std::string err;  // a part of the message
  };
  std::vector<row> rows = {
      {"no object", change1 + "[1]\n", "line 2: not a JSON object"},
      {"an empty line", change1 + "\n" + change1, "line 2: not a JSON object"},
      {"a line of no plan", change1 + "{\"kind\":\"set-owner\"}\n", "line 2: neither a change"},
      {"a summary that is no object", "{\"summary\":1}\n", "line 1: a summary that is no object"},
      {"other bytes",
       change_line("lib.d01", ",\"slot\":4", lp.owner_at, "owner", hex_le(7, 8), hex_le(1, 8)),
       "line 1: the change of lib.d01 slot 4 (owner) finds 0700000000000000 before it, but the "
       "database holds 0200000000000000 there"},
      // The second change finds the bytes as the database holds them, not as the first
      // leaves them.
      {"the bytes before the plan's earlier change", change1 + change1,
       "line 2: the change of lib.d01 slot 4 (owner) finds 0200000000000000 before it, but the "
       "database holds, after the plan's earlier changes, 0100000000000000 there"},
      {"past the end of the file",
       change_line("lib.d01", ",\"slot\":4", 1 << 20, "owner", hex_le(0, 8), hex_le(1, 8)),
       "line 1: this change's bytes (offset 1048576, 8) lie past the end of its file"},
      {"another file", change_line("other.d09", ",\"slot\":1", 0, "x", "00", "01"),
       "line 1: a change to \"other.d09\", no file of database lib"},
      {"a data file without a slot", change_line("lib.d01", "", 0, "x", "00", "01"),
       "line 1: a change to a data file without its slot"},
      {"bytes that are no hex", change_line("lib.d01", ",\"slot\":1", 0, "x", "0g", "01"),
       "line 1: a change whose before or after is no hex bytes"},
  };
  // Changes over changes: the owner pointer set to [0:1], its first byte to 3, bytes 1-2
  // and 2-3 after it, then the whole pointer as they leave it (030a0c0d00000000).
  const auto at = [&](std::int64_t k, const std::string& before, const std::string& after) {
    return change_line("lib.d01", ",\"slot\":4", lp.owner_at + k, "owner", before, after);
  };
  const std::string layered = at(0, hex_le(2, 8), hex_le(1, 8)) + at(0, "01", "03") +
                              at(1, "0000", "0a0b") + at(2, "0b00", "0c0d");
  fx::write_file(lp.path, layered + at(0, "030a0c0d00000000", hex_le(2, 8)));
  {
    view v(lp.db.dir.path, {"--no-progress", "--plan=" + lp.path, "lib"});
    EXPECT_GT(v.port, 0) << "the layered plan is refused";
    EXPECT_EQ(v.stop(), 0);
  }
  rows.push_back({"the bytes under changes over changes",
                  layered + at(0, hex_le(3, 8), hex_le(2, 8)),
                  "line 5: the change of lib.d01 slot 4 (owner) finds 0300000000000000 before it, "
                  "but the database holds, after the plan's earlier changes, 030a0c0d00000000 "
                  "there"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fx::write_file(lp.path, r.text);
    fx::run_result res =
        fx::run_program(QUARNEL_BROWSE_BIN, {"--no-progress", "--plan=" + lp.path, "lib"},
                        lp.db.dir.path, fx::run_options{});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, "");
    EXPECT_NE(res.err.find("quarnel-browse: plan " + lp.path + ", " + r.err), std::string::npos)
        << res.err;
  }
  fx::run_result res =
      fx::run_program(QUARNEL_BROWSE_BIN, {"--no-progress", "--plan=" + lp.path + ".none", "lib"},
                      lp.db.dir.path, fx::run_options{});
  EXPECT_EQ(res.status, 2);
  EXPECT_NE(res.err.find("cannot read the plan"), std::string::npos) << res.err;
}

// The repair's own plans of the library: its dry run's lines and a repair's repair.log
// both load on the database they were made for, the owner pointer of slot 4 put back to
// the branch beside that pointer; the log refused on the repaired copy, whose bytes the
// changes left otherwise.
TEST(BrowsePlan, TheRepairsOwnPlansLoad) {
  database db(library());
  fx::run_result dry =
      fx::run_program(QUARNEL_REPAIR_BIN, {"-n", "--json", "lib"}, db.dir.path, fx::run_options{});
  ASSERT_TRUE(dry.status == 0 || dry.status == 1) << dry.err;
  fx::write_file(db.dir / "dry.jsonl", dry.out);
  const std::string out = db.dir / "repaired";
  fx::run_result rep =
      fx::run_program(QUARNEL_REPAIR_BIN, {"lib", out}, db.dir.path, fx::run_options{});
  ASSERT_TRUE(rep.status == 0 || rep.status == 1) << rep.err;
  for (const std::string& plan : {db.dir / "dry.jsonl", out + "/repair.log"}) {
    SCOPED_TRACE(plan);
    view v(db.dir.path, {"--no-progress", "--plan=" + plan, "lib"});
    ASSERT_GT(v.port, 0) << v.line;
    json p = v.api("/plan");
    ASSERT_EQ(p["summaries"].size(), 1u);
    EXPECT_EQ(p["changes"], p["summaries"][0]["changes"]);
    json r = v.api("/record/0/4");
    ASSERT_GE(r["plan"].size(), 1u);
    const json& ch = r["plan"][0];
    EXPECT_EQ(ch["kind"], "set-owner");
    EXPECT_EQ(ch["before_value"], "[0:2]");
    EXPECT_EQ(ch["after_value"], "[0:1]");
    EXPECT_EQ(ch["place"], json::parse(R"({"at":"member","set":0})"));
    EXPECT_EQ(v.stop(), 0);
  }
  fx::run_result again =
      fx::run_program(QUARNEL_BROWSE_BIN, {"--no-progress", "--plan=" + out + "/repair.log", "lib"},
                      out, fx::run_options{});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("the plan was made for another database, or another state of it"),
            std::string::npos)
      << again.err;
}

TEST(Browse, BadCommandLinesAndDatabasesStopWithStatus2) {
  database db(library());
  // A port already taken.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string taken = std::to_string(ntohs(a.sin_port));
  struct row {
    std::vector<std::string> args;
    std::string err;  // a part of the message
  };
  const std::vector<row> rows = {
      {{}, "missing database name"},
      {{"lib", "more"}, "unexpected operand 'more'"},
      {{"--port=http", "lib"}, "invalid port 'http'"},
      {{"--port=70000", "lib"}, "invalid port '70000'"},
      {{"--bogus", "lib"}, "unknown option '--bogus'"},
      {{"nodb"}, "nodb.dbd"},
      {{"--port=" + taken, "lib"}, "cannot listen on 127.0.0.1 port " + taken},
  };
  for (const row& r : rows) {
    std::vector<std::string> args{"--no-progress"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    fx::run_result res = fx::run_program(QUARNEL_BROWSE_BIN, args, db.dir.path, fx::run_options{});
    SCOPED_TRACE(res.err);
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, "");
    EXPECT_NE(res.err.find("quarnel-browse: "), std::string::npos);
    EXPECT_NE(res.err.find(r.err), std::string::npos);
  }
  ::close(s);
}

// --open: the opener gets the name of a file only the user can read, which sends the
// browser to the address; the token is on no command line, and the file goes at the end.
TEST(Browse, OpenHandsTheAddressOverInAPrivateFile) {
  database db(library());
  fx::temp_dir bin, tmp;
  const std::string seen = bin / "seen";
  fx::write_file(bin / "xdg-open",
                 "#!/bin/sh\n{ echo \"$#\"; stat -c %a \"$1\"; cat \"$1\"; } > \"$SEEN.new\"\n"
                 "mv \"$SEEN.new\" \"$SEEN\"\n");
  ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
  view v(db.dir.path, {"--no-progress", "--open", "lib"},
         {{"PATH", bin.path + ":/usr/bin:/bin"}, {"TMPDIR", tmp.path}, {"SEEN", seen}});
  ASSERT_GT(v.port, 0) << v.line;
  std::string got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    ::usleep(50000);
    got = fx::read_file(seen);
  }
  // One argument, a file of mode 600 whose text leads to the address.
  ASSERT_EQ(got.substr(0, 6), "1\n600\n") << got;
  EXPECT_NE(got.find("url=" + v.line + "\""), std::string::npos) << got;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path)) {
    EXPECT_EQ(e.path().string().find(v.token), std::string::npos);
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(v.stop(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

TEST(Browse, ReadsTheDatabaseWithoutWritingIt) {
  database db(library());
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  std::map<int, std::string> names;
  for (const char* n : {"lib.dbd", "lib.d01"}) {
    int w = ::inotify_add_watch(in, (db.dir / n).c_str(), IN_OPEN | IN_CLOSE | IN_MODIFY);
    ASSERT_GE(w, 0);
    names[w] = n;
  }
  {
    view v(db.dir.path, {"--no-progress", "lib"});
    ASSERT_GT(v.port, 0);
    v.api("/record/0/2");
    v.api("/type/1?field=1&value=a");
    EXPECT_EQ(v.stop(), 0);
  }
  std::map<std::string, int> opened, written;
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = ::read(in, buf, sizeof buf)) > 0)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      opened[names[e->wd]] += (e->mask & IN_OPEN) != 0;
      written[names[e->wd]] += (e->mask & (IN_CLOSE_WRITE | IN_MODIFY)) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  ::close(in);
  for (const char* f : {"lib.dbd", "lib.d01"}) {
    EXPECT_GE(opened[f], 1) << f;
    EXPECT_EQ(written[f], 0) << f;
  }
}

}  // namespace
}  // namespace quarnel
#endif
