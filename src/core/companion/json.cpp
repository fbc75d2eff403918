// Writing JSON strings and numbers through the report writer.
#include "core/companion/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/common/out.h"

namespace quarnel::companion {

namespace {

// Bytes that pass unchanged inside a JSON string.
constexpr auto plain = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0x20; b <= 0x7e; ++b) t[b] = b != '"' && b != '\\';
  return t;
}();

constexpr char hexdigit[] = "0123456789abcdef";

// Room for one number.
constexpr std::size_t number_room = 64;

template <class T>
void put_number(T v) {
  char* p = out_reserve(number_room);
  out_commit(static_cast<std::size_t>(std::to_chars(p, p + number_room, v).ptr - p));
}

// A finite real into `p` (number_room bytes): the shortest digits that read back to it at
// its own precision, with ".0" added where they would read as an integer. Returns its end.
template <class T>
char* finite_text(char* p, T v) {
  char* e = std::to_chars(p, p + number_room - 2, v).ptr;
  bool looks_integral = true;
  for (char* q = p; q != e && looks_integral; ++q)
    if (*q == '.' || *q == 'e') looks_integral = false;
  if (looks_integral) {
    *e++ = '.';
    *e++ = '0';
  }
  return e;
}

template <class T>
void put_finite(T v) {
  char* p = out_reserve(number_room);
  out_commit(static_cast<std::size_t>(finite_text(p, v) - p));
}

// The JSON text of a real that is no finite number, or nullptr for a finite one.
template <class T>
const char* special_real(T v) {
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  return nullptr;
}

template <class T>
void put_real(T v) {
  if (const char* t = special_real(v))
    out_put(t);
  else
    put_finite(v);
}

template <class T>
void append_number(std::string& to, T v) {
  char b[number_room];
  to.append(b, static_cast<std::size_t>(std::to_chars(b, b + number_room, v).ptr - b));
}

template <class T>
void append_real(std::string& to, T v) {
  if (const char* t = special_real(v)) {
    to += t;
  } else {
    char b[number_room];
    to.append(b, static_cast<std::size_t>(finite_text(b, v) - b));
  }
}

// Escapes `b` as a JSON string, handing each piece to `put(const char*, size_t)`.
template <class Put>
void escape(std::string_view b, Put put) {
  put("\"", 1);
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t run = i;
    while (run < b.size() && plain[static_cast<unsigned char>(b[run])]) ++run;
    if (run > i) put(b.data() + i, run - i);
    if (run == b.size()) break;
    unsigned c = static_cast<unsigned char>(b[run]);
    char esc[6] = {'\\', 'u', '0', '0', hexdigit[c >> 4], hexdigit[c & 0xf]};
    if (c == '"' || c == '\\') {
      esc[1] = static_cast<char>(c);
      put(esc, 2);
    } else {
      put(esc, 6);
    }
    i = run + 1;
  }
  put("\"", 1);
}

}  // namespace

void json_str(std::string_view b) {
  escape(b, [](const char* p, std::size_t n) { out_put(p, n); });
}

std::string json_quoted(std::string_view b) {
  std::string s;
  s.reserve(b.size() + 2);
  escape(b, [&](const char* p, std::size_t n) { s.append(p, n); });
  return s;
}

void json_int(std::int64_t v) {
  put_number(v);
}
void json_uint(std::uint64_t v) {
  put_number(v);
}
void real_number(double v) {
  put_finite(v);
}
void real_number(float v) {
  put_finite(v);
}
void json_double(double v) {
  put_real(v);
}
void json_float(float v) {
  put_real(v);
}

void json_str(std::string& to, std::string_view b) {
  escape(b, [&](const char* p, std::size_t n) { to.append(p, n); });
}
void json_int(std::string& to, std::int64_t v) {
  append_number(to, v);
}
void json_uint(std::string& to, std::uint64_t v) {
  append_number(to, v);
}
void json_double(std::string& to, double v) {
  append_real(to, v);
}
void json_float(std::string& to, float v) {
  append_real(to, v);
}

}  // namespace quarnel::companion
