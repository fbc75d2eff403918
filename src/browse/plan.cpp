// The repair's plan in the view: reading the JSON Lines of a dry run or a repair.log,
// checking each change against the database's bytes, and the lines read back for pages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browse/state.h"
#include "core/common/fd.h"
#include "core/common/paths.h"
#include "core/companion/companion.h"
#include "core/companion/json.h"
#include "core/dictionary/dict.h"

namespace quarnel::browse {

namespace {

using companion::num;
using companion::say;

// ---------------------------------------------------------------- JSON, read

// Nesting a plan's line may have at most (a summary's files and lost lists are 3 deep).
constexpr int depth_max = 16;

// The kinds of value JSON has. parse_value picks one from the value's first byte alone, so a
// jvalue's kind is set even when the parse then fails; it counts only after a true result.
enum class jtype { null, boolean, number, string, object, array };
// A value is a view into the text parsed, not a copy: it lives as long as that text stays unmoved.
// hex_member also relies on this to turn a view back into a position in the line.
struct jvalue {
  jtype t = jtype::null;
  std::string_view text;  // the whole value as written (a string with its quotes)
};
// One member of an object, its key left undecoded: a key spelled with an escape does not match the
// plain name that member() looks for.
struct jmember {
  std::string_view key;  // as written between the quotes
  jvalue v;
};

// Moves `at` past the four whitespace bytes of JSON. It may end at s.size(), so callers test `at`
// before they index.
void skip_space(std::string_view s, std::size_t& at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) ++at;
}

bool hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The value of a digit that hex_digit has accepted; other bytes give nonsense. Setting bit 0x20
// folds upper case to lower: 'B' (0x42) becomes 'b' (0x62), and 'b' - 'a' + 10 is 11.
int hex_value(char ch) {
  return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

// Checks a string and leaves `at` just past its closing quote, decoding nothing. decoded() and
// rewrite() walk strings without bounds checks on the strength of this pass, so whatever is
// accepted here must be something they can handle.
bool parse_string(std::string_view s, std::size_t& at) {
  if (at >= s.size() || s[at] != '"') return false;
  for (++at; at < s.size(); ++at) {
    // Unsigned, since a byte from 0x80 up may be negative as a plain char and would then be
    // refused as a control byte below.
    const auto ch = static_cast<unsigned char>(s[at]);
    if (ch == '"') {
      ++at;
      return true;
    }
    if (ch < 0x20) return false;
    if (ch != '\\') continue;
    // Steps onto the escaped byte, so that an escaped quote does not end the string; a backslash
    // as the last byte of the text is refused.
    if (++at >= s.size()) return false;
    if (s[at] == 'u') {
      for (int k = 0; k < 4; ++k)
        if (++at >= s.size() || !hex_digit(s[at])) return false;
    } else if (std::string_view("\"\\/bfnrt").find(s[at]) == std::string_view::npos) {
      return false;
    }
  }
  return false;
}

// Moves `at` past a number by JSON's grammar: optional minus, whole part, fraction, exponent. What
// follows is left to the caller: of 012 just the 0 is taken, and the 12 then fails as neither a
// comma nor a closing bracket.
bool parse_number(std::string_view s, std::size_t& at) {
  auto digits = [&] {
    const std::size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // At least one digit is required, which refuses a lone minus, "1." and "1e".
    return at > from;
  };
  if (at < s.size() && s[at] == '-') ++at;
  if (at < s.size() && s[at] == '0')
    ++at;
  else if (!digits())
    return false;
  if (at < s.size() && s[at] == '.' && (++at, !digits())) return false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return true;
}

// Declared ahead because parse_nested and parse_value call each other: one for the elements of a
// container, the other for a container found as a value.
bool parse_value(std::string_view s, std::size_t& at, int depth, jvalue& v,
                 std::vector<jmember>* members = nullptr);

// An object or an array at `at`; an object's members go to `members` when given.
bool parse_nested(std::string_view s, std::size_t& at, int depth, bool object,
                  std::vector<jmember>* members) {
  // Bounds the recursion, so a line of nothing but brackets cannot exhaust the stack. The
  // outermost container has depth 0, so 16 levels pass and a 17th is refused.
  if (depth >= depth_max) return false;
  const char close = object ? '}' : ']';
  ++at;
  skip_space(s, at);
  // The empty container is dealt with here, before the loop, because the loop demands an element
  // after each comma and so refuses a trailing one such as [1,].
  if (at < s.size() && s[at] == close) {
    ++at;
    return true;
  }
  for (;;) {
    skip_space(s, at);
    jmember m;
    if (object) {
      const std::size_t key = at;
      if (!parse_string(s, at)) return false;
      // The key without its quotes. With the opening quote of "slot" at 5, parse_string leaves
      // `at` at 11, and substr(6, 4) is the four letters.
      m.key = s.substr(key + 1, at - key - 2);
      skip_space(s, at);
      if (at >= s.size() || s[at] != ':') return false;
      ++at;
      skip_space(s, at);
    }
    // Nested values get no member list, so `members` receives the outermost object's members
    // alone; a caller that wants an inner object's parses its text again.
    if (!parse_value(s, at, depth + 1, m.v)) return false;
    if (members) members->push_back(m);
    skip_space(s, at);
    if (at < s.size() && s[at] == ',') {
      ++at;
      continue;
    }
    if (at < s.size() && s[at] == close) {
      ++at;
      return true;
    }
    return false;
  }
}

// Parses one value of any kind from `at` on, and leaves `at` just past it. The first byte decides
// the kind, with no backtracking.
bool parse_value(std::string_view s, std::size_t& at, int depth, jvalue& v,
                 std::vector<jmember>* members) {
  skip_space(s, at);
  const std::size_t from = at;
  if (at >= s.size()) return false;
  bool ok = false;
  const char ch = s[at];
  auto word = [&](std::string_view w) {
    // substr stops at the end of the text, so a word cut short there compares unequal instead of
    // being read past the end.
    if (s.substr(at, w.size()) != w) return false;
    at += w.size();
    return true;
  };
  if (ch == '{') {
    v.t = jtype::object;
    ok = parse_nested(s, at, depth, true, members);
  } else if (ch == '[') {
    v.t = jtype::array;
    ok = parse_nested(s, at, depth, false, nullptr);
  } else if (ch == '"') {
    v.t = jtype::string;
    ok = parse_string(s, at);
  } else if (ch == 't' || ch == 'f') {
    v.t = jtype::boolean;
    ok = word(ch == 't' ? "true" : "false");
  } else if (ch == 'n') {
    v.t = jtype::null;
    ok = word("null");
  } else {
    // Any other first byte is tried as a number, and parse_number refuses it if it is neither a
    // minus nor a digit.
    v.t = jtype::number;
    ok = parse_number(s, at);
  }
  // The text starts after the leading space skipped above, so a string's first and last bytes are
  // its quotes, as decoded() and hex_member expect.
  v.text = s.substr(from, at - from);
  return ok;
}

// `s` as one JSON object, its members in `members`.
bool parse_object(std::string_view s, std::vector<jmember>& members) {
  // Cleared here so that load_plan can reuse one vector for all its lines. After a failure it may
  // hold the members read so far.
  members.clear();
  std::size_t at = 0;
  jvalue v;
  skip_space(s, at);
  if (at >= s.size() || s[at] != '{' || !parse_value(s, at, 0, v, &members)) return false;
  skip_space(s, at);
  // Anything but space after the closing brace refuses the line, so two objects on one line do not
  // pass.
  return at == s.size();
}

// The text of a JSON string: \u00XX is the byte XX, as the tools write a byte; any
// other \u escape is its character in UTF-8.
std::string decoded(const jvalue& v) {
  std::string out;
  // Drops the two quotes. The value must be a string that parse_string accepted: the loop reads
  // the bytes after a backslash without testing for the end.
  const std::string_view s = v.text.substr(1, v.text.size() - 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned u = 0;
        for (int k = 0; k < 4; ++k) u = u * 16 + static_cast<unsigned>(hex_value(s[++i]));
        if (u <= 0xff) {
          out += static_cast<char>(u);
        } else if (u < 0x800) {
          out += static_cast<char>(0xc0 | (u >> 6));
          out += static_cast<char>(0x80 | (u & 0x3f));
        } else {
          out += static_cast<char>(0xe0 | (u >> 12));
          out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
          out += static_cast<char>(0x80 | (u & 0x3f));
        }
        break;
      }
      default:
        // A quote, a backslash or a slash stands for itself; parse_string lets no other escape
        // reach this point.
        out += e;
        break;
    }
  }
  return out;
}

// Finds a member by a linear search; where a key is repeated, the first one counts. The pointer is
// into `ms` and ends with the next parse into that vector.
const jvalue* member(const std::vector<jmember>& ms, std::string_view key) {
  for (const jmember& m : ms)
    if (m.key == key) return &m.v;
  return nullptr;
}

// A member that is a whole number from 0 to 2^63 - 1.
bool whole_member(const std::vector<jmember>& ms, std::string_view key, std::int64_t& v) {
  const jvalue* j = member(ms, key);
  if (j == nullptr || j->t != jtype::number) return false;
  auto r = std::from_chars(j->text.data(), j->text.data() + j->text.size(), v);
  // from_chars must consume the whole text, so 1.5 and 1e3 are refused though they are valid JSON
  // numbers; a value too large for 64 bits fails through r.ec.
  return r.ec == std::errc{} && r.ptr == j->text.data() + j->text.size() && v >= 0;
}

bool string_member(const std::vector<jmember>& ms, std::string_view key) {
  const jvalue* j = member(ms, key);
  return j != nullptr && j->t == jtype::string;
}

// Member `key`, a string of hex digit pairs: where its digits start in `line`, and its
// bytes.
bool hex_member(const std::vector<jmember>& ms, std::string_view key, std::string_view line,
                std::int64_t& at, std::int32_t& bytes) {
  const jvalue* j = member(ms, key);
  if (j == nullptr || j->t != jtype::string) return false;
  const std::string_view digits = j->text.substr(1, j->text.size() - 2);
  // A backslash is no hex digit, so any escape is refused here and the digits can be used later
  // just as they stand in the text.
  if (digits.size() % 2 != 0 || !std::all_of(digits.begin(), digits.end(), hex_digit)) return false;
  // Works because the view points into `line`, which must be the very text `ms` was parsed from.
  // In {"before":"0aff"} the digits start at 11 and stand for 2 bytes.
  at = digits.data() - line.data();
  bytes = static_cast<std::int32_t>(digits.size() / 2);
  return true;
}

// ---------------------------------------------------------------- JSON, written anew

void rewrite(std::string& out, const jvalue& v, int depth) {
  if (v.t == jtype::string) {
    companion::json_str(out, decoded(v));
    return;
  }
  if (v.t != jtype::object && v.t != jtype::array) {
    out += v.text;  // a number, true, false or null: its text as read
    return;
  }
  std::vector<jmember> ms;
  std::size_t at = 0;
  jvalue again;
  const std::string_view s = v.text;
  out += v.t == jtype::object ? '{' : '[';
  // Members and elements again, one at a time.
  ++at;
  bool first = true;
  for (;;) {
    skip_space(s, at);
    if (at >= s.size() || s[at] == '}' || s[at] == ']') break;
    if (!first) out += ',';
    first = false;
    if (v.t == jtype::object) {
      const std::size_t key = at;
      (void)parse_string(s, at);
      jvalue k{jtype::string, s.substr(key, at - key)};
      companion::json_str(out, decoded(k));
      out += ':';
      skip_space(s, at);
      ++at;  // ':'
    }
    jvalue e;
    (void)parse_value(s, at, depth + 1, e);
    // Each level parses its elements again before descending, so deep text is read once per level;
    // the depth limit of the first parse bounds that.
    rewrite(out, e, depth + 1);
    skip_space(s, at);
    // Steps over the comma of the input; the one written comes from `first` at the next round.
    if (at < s.size() && s[at] == ',') ++at;
  }
  out += v.t == jtype::object ? '}' : ']';
}

// ---------------------------------------------------------------- reading the plan

constexpr std::int32_t line_max = std::int32_t{1} << 30;
// Offsets and slots past what an address (56 bits) can name are no file's.
constexpr std::int64_t place_max = (std::int64_t{1} << 56) - 1;

// What the steps of load_plan share. The dictionary's descriptor stays -1 unless a change needs
// it; load_plan opens and closes it, and the functions given a reader just borrow it.
struct reader {
  context& c;
  const char* path;
  int dict_fd = -1;
  std::int64_t dict_size = 0;
};

// Text of the plan as a message shows it: a byte outside printable ASCII as \ooo.
std::string shown(std::string_view t) {
  std::string s;
  for (char b : t) {
    const auto ch = static_cast<unsigned char>(b);
    if (ch >= 0x20 && ch < 0x7f) {
      s += b;
    } else {
      s += '\\';
      // Three octal digits, the first at most 3 for a byte: a newline is shown as \012, the byte
      // ff as \377.
      s += static_cast<char>('0' + (ch >> 6));
      s += static_cast<char>('0' + ((ch >> 3) & 7));
      s += static_cast<char>('0' + (ch & 7));
    }
  }
  return s;
}

// Returns false in every case, so a caller can report a line and fail in one statement.
bool refuse_line(const reader& r, std::int64_t no, const std::string& why) {
  say("plan %s, line %lld: %s", r.path, static_cast<long long>(no), why.c_str());
  return false;
}

// Bytes [at, at + n) of the file entry `e` as the database holds them; false past its end.
bool database_bytes(const reader& r, int e, std::int64_t at, std::size_t n, std::string& out) {
  out.resize(n);
  if (n == 0) return true;
  // An entry below 0 means the dictionary, which has no place in the table of files and comes from
  // the reader.
  int fd = r.dict_fd;
  std::int64_t size = r.dict_size;
  if (e >= 0) {
    const integrity::data_file& d = r.c.eng.files[static_cast<std::size_t>(e)];
    fd = d.fd;
    size = d.size;
  }
  // Compares with what is left after `at` instead of adding to it, so the sum cannot overflow; the
  // test of `at` before it keeps the difference from going negative.
  if (at > size || static_cast<std::int64_t>(n) > size - at) return false;
  return pread_full(fd, out.data(), n, at) == static_cast<long>(n);
}

std::string hex_of(std::string_view b) {
  std::string h;
  for (char b8 : b) {
    const auto ch = static_cast<unsigned char>(b8);
    h += "0123456789abcdef"[ch >> 4];
    h += "0123456789abcdef"[ch & 15];
  }
  return h;
}

// The bytes that pairs of hex digits stand for: "0aff" gives 0a and ff. The digits must have
// passed hex_member, which checks that they are hex and even in number.
std::string bytes_of(std::string_view digits) {
  std::string b(digits.size() / 2, '\0');
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<char>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  return b;
}

// Reads line `no` (`line`, at `at` of the text) into the plan; false after a message.
bool read_line(reader& r, std::string_view line, std::int64_t at, std::int64_t no,
               std::vector<jmember>& ms) {
  plan_state& p = r.c.plan;
  if (!parse_object(line, ms))
    return refuse_line(r, no, "not a JSON object, as every line of a repair's plan is");
  // A position and a length instead of a copy: the line is parsed again from the plan's text when
  // a page wants it, so that text must not change once lines are recorded.
  const plan_line pl{at, static_cast<std::int32_t>(line.size()), static_cast<std::int32_t>(no)};
  // The wrapper forms are recognised by their sole member, so an object that merely has a
  // "summary" among other members is judged by the tests further down.
  if (const jvalue* s = member(ms, "summary"); s != nullptr && ms.size() == 1) {
    if (s->t != jtype::object) return refuse_line(r, no, "a summary that is no object");
    p.summaries.push_back(pl);
    return true;
  }
  if (const jvalue* f = member(ms, "remaining"); f != nullptr && ms.size() == 1) {
    std::vector<jmember> inner;
    if (f->t != jtype::object || !parse_object(f->text, inner) || !string_member(inner, "kind") ||
        !string_member(inner, "message"))
      return refuse_line(r, no, "a finding left that is no finding");
    p.remaining.push_back(pl);
    return true;
  }
  // Either one marks a change, so that a line with just one of the two is refused below for what
  // it lacks and not taken for a finding.
  const bool is_change = member(ms, "before") != nullptr || member(ms, "after") != nullptr;
  if (!is_change) {
    if (string_member(ms, "kind") && string_member(ms, "severity") &&
        string_member(ms, "message")) {
      p.remaining.push_back(pl);
      return true;
    }
    return refuse_line(r, no,
                       "neither a change, a finding the plan leaves nor a summary of a "
                       "repair's plan");
  }
  plan_change ch;
  ch.line_at = at;
  ch.line_len = static_cast<std::int32_t>(line.size());
  ch.line_no = static_cast<std::int32_t>(no);
  for (const char* k : {"kind", "file", "what", "before_value", "after_value"})
    if (!string_member(ms, k)) return refuse_line(r, no, std::string("a change without its ") + k);
  if (const jvalue* e = member(ms, "evidence"); e != nullptr && e->t != jtype::string)
    return refuse_line(r, no, "a change whose evidence is no text");
  // The upper limit also leaves room for the sums of offset and length in compare_before, which
  // stay far below 2^63.
  if (!whole_member(ms, "offset", ch.offset) || ch.offset > place_max)
    return refuse_line(r, no, "a change without the offset of its bytes in a file");
  if (!hex_member(ms, "before", line, ch.before_at, ch.before_len) ||
      !hex_member(ms, "after", line, ch.after_at, ch.after_len))
    return refuse_line(r, no, "a change whose before or after is no hex bytes");
  // hex_member counts from the start of the line; these two sums make the positions count from the
  // start of the plan's text, as compare_before uses them.
  ch.before_at += at;
  ch.after_at += at;
  // Consent may be absent, and the change then keeps its initial value; when present it must be a
  // true boolean, not a string or a number.
  if (const jvalue* k = member(ms, "consent")) {
    if (k->t != jtype::boolean) return refuse_line(r, no, "a change whose consent is no boolean");
    ch.consent = k->text == "true";
  }
  // Dereferenced without a test because the loop over the required strings has already found this
  // member.
  const std::string file = decoded(*member(ms, "file"));
  // -1 for the dictionary, -2 for a name the database does not know, otherwise the file's index.
  // As -2 is refused here, a negative entry in a recorded change means the dictionary.
  ch.entry = plan_entry_named(r.c, file);
  if (ch.entry == -2)
    return refuse_line(
        r, no,
        "a change to " + companion::json_quoted(file) + ", no file of database " + r.c.opts.dbname);
  if (ch.entry >= 0) {
    const integrity::data_file& d = r.c.eng.files[static_cast<std::size_t>(ch.entry)];
    if (!d.readable)
      return refuse_line(r, no, "a change to " + shown(file) + ", which cannot be read to compare");
    if (!whole_member(ms, "slot", ch.slot) || ch.slot > place_max)
      return refuse_line(r, no, "a change to a data file without its slot");
  }
  // A change to the dictionary has no slot; one it names anyway (0, null) is passed over.
  p.changes.push_back(ch);
  return true;
}

// The bytes change `i` finds: the database's, with the plan's earlier changes over them.
// `sorted` holds every change by file and offset (each offset's in the plan's order);
// `reach` is the longest change; `work` counts the earlier changes looked at, against
// `budget`.
bool compare_before(reader& r, std::size_t i, const std::vector<std::uint32_t>& sorted,
                    std::int64_t reach, std::int64_t& work, std::int64_t budget) {
  const plan_state& p = r.c.plan;
  const plan_change& ch = p.changes[i];
  // A change with nothing before it claims nothing about the database, so there is nothing to
  // compare.
  if (ch.before_len == 0) return true;
  const std::string_view text = p.text;
  std::string now;
  const std::string want = bytes_of(text.substr(static_cast<std::size_t>(ch.before_at),
                                                static_cast<std::size_t>(ch.before_len) * 2));
  // The range compared is half open: `to` is the first byte after it.
  const std::int64_t from = ch.offset, to = ch.offset + ch.before_len;
  if (!database_bytes(r, ch.entry, from, want.size(), now))
    return refuse_line(r, ch.line_no,
                       "this change's bytes (offset " + num(from) + ", " + num(ch.before_len) +
                           ") lie past the end of its file: the plan was made for another "
                           "database, or another state of it");
  // The first change in `sorted` to this file at `offset` or later, by binary search on the same
  // order load_plan sorted by.
  auto at = [&](std::int64_t offset) {
    return std::lower_bound(sorted.begin(), sorted.end(), std::pair{ch.entry, offset},
                            [&](std::uint32_t k, const std::pair<int, std::int64_t>& v) {
                              const plan_change& x = p.changes[k];
                              return x.entry != v.first ? x.entry < v.first : x.offset < v.second;
                            });
  };
  // The earlier changes that overlap: those that start before it within reach, those of
  // its own offset back to the latest that covers it whole, and those that start inside.
  std::vector<std::uint32_t> over;
  auto look = [&](std::uint32_t k) {
    const plan_change& x = p.changes[k];
    ++work;
    // Only a change earlier in the plan (k < i) whose new bytes touch the range has altered what
    // this one should find; later ones are still to come.
    if (k < i && x.offset + x.after_len > from && x.offset < to) over.push_back(k);
  };
  const auto same = at(from), after_same = at(from + 1);
  // No change is longer than `reach`, so one that starts at from - reach or before ends by `from`.
  // With from 100 and reach 8, the search starts at 93.
  for (auto it = at(from - reach + 1); it != same; ++it) look(*it);
  // Changes of one offset stand in plan order, so a search by index finds where this change is,
  // and the walk goes back from there to the ones before it.
  for (auto it = std::lower_bound(same, after_same, static_cast<std::uint32_t>(i)); it != same;) {
    --it;
    look(*it);
    // This one overwrites all that earlier changes of the same offset left in the range, so the
    // walk can stop. It keeps many rewrites of one place from costing the square of their number.
    if (p.changes[*it].after_len >= ch.before_len) break;
  }
  for (auto it = after_same;
       it != sorted.end() && p.changes[*it].entry == ch.entry && p.changes[*it].offset < to; ++it)
    look(*it);
  // `work` runs on over all the changes of the plan, so the limit holds for the whole comparison
  // and not for one change.
  if (work > budget)
    return refuse_line(r, ch.line_no,
                       "the plan's changes overlap more than a repair's do: they cannot be "
                       "compared with the database");
  // Back into plan order, since where two earlier changes overlap the later one's bytes must be
  // the ones that remain.
  std::sort(over.begin(), over.end());
  for (std::uint32_t k : over) {
    const plan_change& x = p.changes[k];
    const std::string after = bytes_of(text.substr(static_cast<std::size_t>(x.after_at),
                                                   static_cast<std::size_t>(x.after_len) * 2));
    // Clips the earlier change to the range. For the range 100 to 104 and 4 new bytes at 98, b
    // runs over 100 and 101, and now[0] and now[1] take after[2] and after[3].
    for (std::int64_t b = std::max(from, x.offset); b < std::min(to, x.offset + x.after_len); ++b)
      now[static_cast<std::size_t>(b - from)] = after[static_cast<std::size_t>(b - x.offset)];
  }
  if (now == want) return true;
  // The names for the message are parsed from the line at this point, as a change keeps only
  // positions and numbers.
  plan_texts t;
  (void)plan_texts_of(r.c, ch, t);
  return refuse_line(
      r, ch.line_no,
      "the change of " + shown(t.file) + (ch.slot >= 0 ? " slot " + num(ch.slot) : std::string()) +
          " (" + shown(t.what) + ") finds " + hex_of(want) + " before it, but the database " +
          (over.empty() ? "holds " : "holds, after the plan's earlier changes, ") + hex_of(now) +
          " there: the plan was made for another database, or another state of "
          "it");
}

bool read_file(const char* path, std::string& text) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the test for a regular
  // file can refuse it instead of the program hanging.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say("cannot read the plan %s: %s", path, fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) ::close(fd);
    return false;
  }
  text.resize(static_cast<std::size_t>(st.st_size));
  const long n = read_full(fd, text.data(), text.size());
  ::close(fd);
  // Fewer bytes than fstat gave means the file shrank in between; a plan cut short must not be
  // taken for a whole one.
  if (n != static_cast<long>(text.size())) {
    say("cannot read the plan %s: %s", path, n < 0 ? std::strerror(errno) : "it changed size");
    return false;
  }
  return true;
}

}  // namespace

// Finds the file a plan means by a name: its index, -1 for the dictionary, -2 for none. A plan may
// spell the name as the file table does, by its base name, by its name in a copy or as the
// examination named it; the first file that matches is taken.
int plan_entry_named(const context& c, const std::string& name) {
  if (name == c.eng.dict_name || name == base_name(companion::dict_path)) return -1;
  for (std::size_t e = 0; e < c.eng.files.size() && e < file_table.size(); ++e) {
    if (!c.eng.files[e].data) continue;
    const std::string& table = file_table[e].file_name;
    std::string copy;
    if (name == table || name == base_name(table) ||
        (name_in_copy(table, copy) == copy_name_outcome::ok && name == copy) ||
        (e < c.eng.file_names.size() && name == c.eng.file_names[e]))
      return static_cast<int>(e);
  }
  return -2;
}

// Parses the change's line again for its texts. A text that is absent leaves its field as it was;
// false is returned just when the line is no JSON object.
bool plan_texts_of(const context& c, const plan_change& ch, plan_texts& t) {
  std::vector<jmember> ms;
  const std::string_view line =
      std::string_view(c.plan.text)
          .substr(static_cast<std::size_t>(ch.line_at), static_cast<std::size_t>(ch.line_len));
  if (!parse_object(line, ms)) return false;
  auto text = [&](const char* k, std::string& to) {
    const jvalue* v = member(ms, k);
    if (v != nullptr && v->t == jtype::string) to = decoded(*v);
    return v != nullptr && v->t == jtype::string;
  };
  text("kind", t.kind);
  text("file", t.file);
  text("what", t.what);
  text("before_value", t.before_value);
  text("after_value", t.after_value);
  t.has_evidence = text("evidence", t.evidence);
  return true;
}

// Appends the finding or summary of a recorded line to `out` and returns the entry of the file it
// names, or -2 if it names none that is known.
int plan_object(const context& c, const plan_line& l, std::string& out) {
  std::vector<jmember> ms;
  const std::string_view line =
      std::string_view(c.plan.text)
          .substr(static_cast<std::size_t>(l.at), static_cast<std::size_t>(l.len));
  if (!parse_object(line, ms)) {
    // Keeps the JSON being built in `out` well formed: a value is expected at this place.
    out += "null";
    return -2;
  }
  // A line {"remaining": F} or {"summary": S} gives F or S; a finding line itself.
  const jvalue* inner = ms.size() == 1 ? member(ms, "remaining") : nullptr;
  if (inner == nullptr && ms.size() == 1) inner = member(ms, "summary");
  const jvalue whole{jtype::object, line};
  const jvalue& v = inner != nullptr ? *inner : whole;
  rewrite(out, v, 0);
  std::vector<jmember> inside;
  if (!parse_object(v.text, inside) || !string_member(inside, "file")) return -2;
  return plan_entry_named(c, decoded(*member(inside, "file")));
}

// The changes of slot `s` of file `e`, as a half-open range of positions in by_slot, equal when
// there are none. If the file's changes have slots 3, 5, 5, 9 and come first, slot 5 gives 1 and
// 3, slot 6 gives 3 and 3.
std::pair<std::size_t, std::size_t> plan_of_slot(const context& c, int e, std::int64_t s) {
  const plan_state& p = c.plan;
  auto less = [&](std::uint32_t k, const std::pair<int, std::int64_t>& v) {
    const plan_change& x = p.changes[k];
    return x.entry != v.first ? x.entry < v.first : x.slot < v.second;
  };
  auto lo = std::lower_bound(p.by_slot.begin(), p.by_slot.end(), std::pair{e, s}, less);
  auto hi = std::lower_bound(lo, p.by_slot.end(), std::pair{e, s + 1}, less);
  return {static_cast<std::size_t>(lo - p.by_slot.begin()),
          static_cast<std::size_t>(hi - p.by_slot.begin())};
}

// Reads, checks, then orders the plan. The text is read first and stays in place, because every
// recorded line and change is a position in it. Any refusal ends the load after its message, with
// the plan partly filled and `loaded` not set.
bool load_plan(context& c, const char* path) {
  plan_state& p = c.plan;
  p.name = path;
  if (!read_file(path, p.text)) return false;
  reader r{c, path};
  // Lines counted first, so that the changes' table is taken once at its size.
  std::size_t lines = static_cast<std::size_t>(std::count(p.text.begin(), p.text.end(), '\n')) + 1;
  if (lines > static_cast<std::size_t>(line_max)) {
    say("plan %s: more lines than a plan has (%zu)", path, lines);
    return false;
  }
  p.changes.reserve(lines);
  std::vector<jmember> ms;
  std::int64_t no = 0;
  // A newline at the very end starts no further line, but an empty line in between is read and
  // refused as no object. An empty file gives a plan without changes.
  for (std::size_t at = 0; at < p.text.size();) {
    std::size_t nl = p.text.find('\n', at);
    if (nl == std::string::npos) nl = p.text.size();
    ++no;
    const std::string_view line(p.text.data() + at, nl - at);
    // Line lengths are kept in 32 bits, so a longer line is refused before read_line narrows its
    // size.
    if (line.size() >= static_cast<std::size_t>(line_max))
      return refuse_line(r, no, "a line longer than any of a plan");
    if (!read_line(r, line, static_cast<std::int64_t>(at), no, ms)) return false;
    at = nl + 1;
  }
  // The orders below hold changes as 32-bit indexes.
  if (p.changes.size() > 0xffffffffu) {
    say("plan %s: more changes than the view can show", path);
    return false;
  }
  // One place per line was reserved, though findings and summaries are lines too; what they did
  // not use is given back.
  p.changes.shrink_to_fit();
  p.remaining.shrink_to_fit();
  // The dictionary, for its changes' bytes.
  const bool to_dictionary = std::any_of(p.changes.begin(), p.changes.end(),
                                         [](const plan_change& ch) { return ch.entry < 0; });
  if (to_dictionary) {
    r.dict_fd = ::open(companion::dict_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (r.dict_fd < 0 || ::fstat(r.dict_fd, &st) != 0) {
      say("cannot read dictionary %s: %s", companion::dict_path.c_str(), std::strerror(errno));
      if (r.dict_fd >= 0) ::close(r.dict_fd);
      return false;
    }
    r.dict_size = st.st_size;
  }
  // Each change's before against the bytes as the changes before it leave them.
  std::vector<std::uint32_t> sorted(p.changes.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<std::uint32_t>(i);
  // Must be stable: changes of equal offset stay in plan order, which compare_before needs for its
  // search by index.
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
    const plan_change &x = p.changes[a], &y = p.changes[b];
    return x.entry != y.entry ? x.entry < y.entry : x.offset < y.offset;
  });
  // Starts at 1 so that from - reach + 1 never passes `from`, even if no change writes a byte.
  std::int64_t reach = 1;
  for (const plan_change& ch : p.changes) reach = std::max<std::int64_t>(reach, ch.after_len);
  // A repair's changes overlap little: a few earlier changes looked at for each.
  const std::int64_t budget = 64 * std::ssize(p.changes) + (std::int64_t{1} << 24);
  std::int64_t work = 0;
  bool same = true;
  // Stops at the first mismatch, whose message compare_before has already given.
  for (std::size_t i = 0; i < p.changes.size() && same; ++i)
    same = compare_before(r, i, sorted, reach, work, budget);
  if (r.dict_fd >= 0) ::close(r.dict_fd);
  if (!same) return false;
  // The orders of the pages.
  p.by_slot = std::move(sorted);
  // Within a slot the plan's order counts, not the offset order the table arrives in, hence the
  // last comparison by index. Dictionary changes, of entry -1, come before those of any file.
  std::stable_sort(p.by_slot.begin(), p.by_slot.end(), [&](std::uint32_t a, std::uint32_t b) {
    const plan_change &x = p.changes[a], &y = p.changes[b];
    return x.entry != y.entry ? x.entry < y.entry : x.slot != y.slot ? x.slot < y.slot : a < b;
  });
  // The page's three parts, in order: changes to the dictionary, those that need consent, the
  // rest. The stable sort keeps the order by file and slot inside each part.
  auto part = [&](const plan_change& ch) { return ch.entry < 0 ? 0 : ch.consent ? 1 : 2; };
  p.shown = p.by_slot;
  std::stable_sort(p.shown.begin(), p.shown.end(), [&](std::uint32_t a, std::uint32_t b) {
    return part(p.changes[a]) < part(p.changes[b]);
  });
  for (const plan_change& ch : p.changes) {
    p.dictionary += ch.entry < 0;
    // Counts each change marked for consent, including one to the dictionary, which `shown` lists
    // in the first part.
    p.consent += ch.consent;
  }
  // Set last, so it is true only of a plan that was read whole and agreed with the database.
  p.loaded = true;
  return true;
}

}  // namespace quarnel::browse
