// The change log: each change applied to the copy and written as a text or JSON line on
// standard output and as a JSON line in OUTDIR/repair.log; the summary line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/common/fd.h"
#include "core/common/out.h"
#include "core/companion/companion.h"
#include "core/companion/json.h"
#include "repair/repair.h"
#include "repair/state.h"

namespace quarnel::repair {

namespace {

using companion::json_int;
using companion::json_quoted;
using companion::json_str;
using companion::num;

// Log text held before it is written to the log file.
constexpr std::size_t log_block = std::size_t{1} << 20;

// Appends two lowercase digits a byte, high half first: bytes 0x0a 0xff come out as "0aff". No
// bytes append nothing.
void hex(std::string& s, const std::vector<unsigned char>& b) {
  for (unsigned char ch : b) {
    s += "0123456789abcdef"[ch >> 4];
    s += "0123456789abcdef"[ch & 0xf];
  }
}

// The file's name as messages show it (escaped); entry -1 is the dictionary, the first
// copy made.
const std::string& file_of(const context& c, int entry) {
  return entry < 0 ? c.outs.front().name : c.file_names[static_cast<std::size_t>(entry)];
}

// The file's own name, as it stands in OUTDIR.
const std::string& real_name(const context& c, int entry) {
  // An entry of 0 or more must have a copy: out_of_entry turns it into a place in `outs`, and a
  // negative value there would wrap to a huge index in the cast. The file loop in summary skips
  // such entries before it asks for the name.
  return entry < 0
             ? c.outs.front().name
             : c.outs[static_cast<std::size_t>(c.out_of_entry[static_cast<std::size_t>(entry)])]
                   .name;
}

// The change's JSON line, in `s` (emptied first: one string serves every change).
void json_line(std::string& s, const context& c, const change& ch) {
  s.assign("{\"kind\":");
  json_str(s, integrity::kinds[static_cast<int>(ch.k)].name);
  s += ",\"file\":";
  json_str(s, real_name(c, ch.entry));
  s += ",\"slot\":";
  if (ch.entry < 0)
    s += "null";  // a dictionary entry: `what` names it
  else
    json_int(s, ch.slot);
  s += ",\"offset\":";
  json_int(s, ch.offset);
  s += ",\"what\":";
  json_str(s, ch.what);
  // The quotes are written by hand here because hex digits need no escaping; the other text fields
  // go through json_str.
  s += ",\"before\":\"";
  hex(s, ch.before);
  s += "\",\"after\":\"";
  hex(s, ch.after);
  s += "\",\"before_value\":";
  json_str(s, ch.before_value);
  s += ",\"after_value\":";
  json_str(s, ch.after_value);
  // Without evidence the key is left out, not written as null or as an empty string.
  if (!ch.why.empty()) {
    s += ",\"evidence\":";
    json_str(s, ch.why);
  }
  if (ch.consent) s += ",\"consent\":true";  // gives up slots: needs --accept-loss
  s += "}\n";
}

// Gathers lines in c.log_text and writes them out in one go once a block is full or `force` is
// set. True may mean that the line is only held in memory, so the last call has to be a forced
// one, as in summary. False means the write failed, with the text still held. With no log file it
// does nothing and succeeds.
bool log_write(context& c, const std::string& line, bool force) {
  if (c.log_out < 0) return true;
  // The held text is below log_block before each append, so a line of up to 4096 bytes fits
  // without a new allocation.
  if (c.log_text.capacity() < log_block) c.log_text.reserve(log_block + 4096);  // no doubling
  c.log_text += line;
  if (!force && c.log_text.size() < log_block) return true;
  const out_file& l = c.outs[static_cast<std::size_t>(c.log_out)];
  if (write_full(l.fd, c.log_text.data(), c.log_text.size()) !=
      static_cast<long>(c.log_text.size())) {
    companion::say("error writing %s/repair.log: %s", c.opts.outdir, std::strerror(errno));
    return false;
  }
  c.log_text.clear();
  return true;
}

// Builds the JSON line once and uses it for both outputs: the log file gets JSON even when
// standard output shows text. c.log_line is shared by all calls, so its content lasts only until
// the next one. The text form reads like "name:12: changed: what: 5 -> 7 [kind] (why)".
bool log_change(context& c, const change& ch, const char* verb) {
  std::string& line = c.log_line;
  json_line(line, c, ch);
  if (!c.opts.quiet) {
    if (c.opts.json) {
      out_put(line);
    } else {
      out_put(file_of(c, ch.entry));
      if (ch.entry >= 0) {
        out_putc(':');
        out_int(ch.slot, 0);
      }
      out_put(verb);
      out_put(ch.what);
      // Equal values are shown once and two empty ones not at all: "5" and "5" give ": 5", "5" and
      // "7" give ": 5 -> 7".
      if (ch.before_value != ch.after_value || !ch.before_value.empty()) {
        out_put(": ");
        out_put(ch.before_value);
        if (ch.before_value != ch.after_value) {
          out_put(" -> ");
          out_put(ch.after_value);
        }
      }
      out_put(" [");
      out_put(integrity::kinds[static_cast<int>(ch.k)].name);
      out_putc(']');
      if (!ch.why.empty()) {
        out_put(" (");
        out_put(ch.why);
        out_putc(')');
      }
      if (ch.consent) out_put(" [needs --accept-loss]");
      out_putc('\n');
    }
  }
  return log_write(c, line, false);
}

}  // namespace

// The bytes go into the copy first, so a failed write is neither counted nor logged. False can
// also come from the log, and then the change is already in the copy and in the counts.
bool apply(context& c, const change& ch) {
  if (!write_at(c, ch.entry, ch.after.data(), ch.after.size(), ch.offset)) return false;
  ++c.changes;
  ++c.by_kind[static_cast<int>(ch.k)];
  // Bytes past the end of the source never were: "before" stops there (the summary has
  // the source's size).
  if (ch.entry < 0) return log_change(c, ch, ": changed: ");  // the dictionary keeps its size
  // The dictionary has returned by now, so the entry is a valid index into source_size.
  const std::int64_t end = c.source_size[static_cast<std::size_t>(ch.entry)];
  const auto len = static_cast<std::int64_t>(ch.before.size());
  if (ch.offset + len <= end) return log_change(c, ch, ": changed: ");
  // Only the logged record is shortened, and in a copy: the bytes written to the file and `after`
  // stay whole.
  change cut = ch;
  // With a source of 100 bytes, 8 bytes at offset 96 keep 100 - 96 = 4 bytes of "before". At
  // offset 120 the difference is -20, clamped to 0, and the value reads "none, past the end of the
  // file".
  cut.before.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(end - ch.offset, 0, len)));
  cut.before_value = cut.before.empty() ? "none, past the end of the file"
                                        : cut.before_value + ", partly past the end of the file";
  return log_change(c, cut, ": changed: ");
}

// Wraps each line of `json` in an object of its own, for the log file only. The text goes in
// unescaped, so each line must already be a JSON value: "1\n2" gives {"remaining":1} and
// {"remaining":2}. A last line without a newline counts too, and empty input logs nothing.
bool log_remaining(context& c, const std::string& json) {
  std::string line;
  for (std::size_t at = 0; at < json.size();) {
    std::size_t nl = json.find('\n', at);
    if (nl == std::string::npos) nl = json.size();
    line.assign("{\"remaining\":");
    line.append(json, at, nl - at);
    line += "}\n";
    if (!log_write(c, line, false)) return false;
    at = nl + 1;
  }
  return true;
}

// Logs a change without writing it to the copy or adding it to the counts. A log failure does not
// reach the caller.
void note(context& c, const change& ch) {
  (void)log_change(c, ch, ": kept: ");
}

// Reads the running totals, so it belongs after the last apply. Its forced write also sends out
// the log lines still held in memory.
void summary(context& c, int status) {
  std::string s = "{\"summary\":{\"database\":" + json_quoted(c.opts.dbname);
  s += ",\"changes\":" + num(c.changes) + ",\"kinds\":{";
  std::string text;
  bool first = true;
  // Builds the JSON object and the text list side by side, leaving out kinds with a count of 0.
  // `first` steers the separators of both, and if it is still true at the end there is no
  // parenthesis to close.
  for (int k = 0; k < kind_count; ++k) {
    if (c.by_kind[k] == 0) continue;
    s += std::string(first ? "" : ",") + json_quoted(integrity::kinds[k].name) + ":" +
         num(c.by_kind[k]);
    text += std::string(first ? " (" : ", ") + integrity::kinds[k].name + " " + num(c.by_kind[k]);
    first = false;
  }
  if (!first) text += ")";
  s += "},\"restored\":" + num(c.restored);
  s += ",\"quarantined\":" + num(c.quarantined);
  s += ",\"reconnected\":" + num(c.reconnected);
  s += ",\"disconnected\":" + num(c.disconnected);
  s += ",\"locks_cleared\":" + num(c.locks_cleared);
  s += ",\"check\":{\"errors\":" + num(c.check_errors) + ",\"warnings\":" + num(c.check_warnings) +
       "}";
  // Every data file's size before and after, and the slots lost.
  s += ",\"files\":[";
  bool more = false;
  for (std::size_t e = 0; e < c.source_size.size(); ++e) {
    if (e >= c.out_of_entry.size() || c.out_of_entry[e] < 0) continue;
    struct stat st {};
    const int fd = c.outs[static_cast<std::size_t>(c.out_of_entry[e])].fd;
    // The size is asked of the open descriptor, so the copies must not be closed before the
    // summary; -1 stands for a size that could not be read.
    const std::int64_t after = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    s += std::string(more ? "," : "") +
         "{\"file\":" + json_quoted(real_name(c, static_cast<int>(e))) +
         ",\"size_before\":" + num(c.source_size[e]) + ",\"size_after\":" + num(after) + "}";
    more = true;
  }
  s += "],\"lost\":[";
  std::string lost;
  for (const loss& l : c.losses) {
    std::int64_t members = 0, owners = 0;
    for (const loss::pointing& p : l.from) {
      members += p.members;
      owners += p.owners;
    }
    // `lost` also tells whether this is the first loss, so the JSON part has to be built before
    // the text is added to it. "last" is null when the range is empty, which means every slot; for
    // an emptied file with a known range it is marked as a lower bound.
    s += std::string(lost.empty() ? "" : ",") + "{\"file\":" + json_quoted(real_name(c, l.entry)) +
         ",\"first\":" + num(l.first) +
         ",\"last\":" + (l.last < l.first ? std::string("null") : num(l.last)) +
         (l.emptied && l.last >= l.first ? ",\"last_is_lower_bound\":true" : "") +
         ",\"why\":" + json_quoted(loss_why(l)) + ",\"members\":" + num(members) +
         ",\"owners\":" + num(owners) + "}";
    lost += std::string(lost.empty() ? "; lost with --accept-loss: " : ", ") + file_of(c, l.entry) +
            " " + loss_range(l) + " (" + loss_why(l) + ")";
  }
  s += "]";
  s += ",\"status\":" + num(status);
  s += c.opts.dry_run ? ",\"dry_run\":true}}\n" : ",\"dry_run\":false}}\n";
  (void)log_write(c, s, true);
  // The log file has had its line by now; quiet silences standard output alone.
  if (c.opts.quiet) return;
  if (c.opts.json) {
    out_put(s);
    return;
  }
  // The strings made inside the argument list live until the call ends, so their c_str() pointers
  // hold long enough.
  out_printf(
      "\nsummary of %s: %lld %s%s, %lld %s quarantined, %lld %s reconnected, %lld "
      "disconnected%s%s; the %s checks with %lld %s and %lld %s",
      c.opts.dbname, static_cast<long long>(c.changes), c.changes == 1 ? "change" : "changes",
      text.c_str(), static_cast<long long>(c.quarantined), c.quarantined == 1 ? "slot" : "slots",
      static_cast<long long>(c.reconnected), c.reconnected == 1 ? "member" : "members",
      static_cast<long long>(c.disconnected),
      c.locks_cleared > 0 ? (", " + num(c.locks_cleared) + " lock bits cleared").c_str() : "",
      lost.c_str(), c.opts.dry_run ? "repaired data" : "copy",
      static_cast<long long>(c.check_errors), c.check_errors == 1 ? "error" : "errors",
      static_cast<long long>(c.check_warnings), c.check_warnings == 1 ? "warning" : "warnings");
  if (status == status_errors_left)
    out_put(c.opts.dry_run ? " (errors remain that the repair cannot mend)\n"
                           : " (errors remain that the repair cannot mend; the copy is written so "
                             "that it can be inspected)\n");
  else
    out_putc('\n');
}

}  // namespace quarnel::repair
