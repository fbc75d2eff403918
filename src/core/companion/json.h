// JSON text on the report writer: ASCII-only strings and numbers, for the companions'
// JSON Lines output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::companion {

// Writes `b` as a JSON string, each byte taken as an ISO-8859-1 character: printable
// ASCII passes (the quote and backslash escaped), every other byte as \u00XX, so the
// output is plain ASCII whatever the bytes.
void json_str(std::string_view b);

// The same JSON string as json_str writes, returned as text (for what is worked out
// once and written many times, without touching the report writer).
std::string json_quoted(std::string_view b);

// Writes integers, and a double or float as the shortest digits that read back to the
// same value at its own precision, always with a point or an exponent (".0" added to
// digits that would read as an integer, -0 as -0.0) so that a reader takes it as a
// real; NaN and the infinities as the strings "NaN", "Infinity" and "-Infinity".
void json_int(std::int64_t v);
void json_uint(std::uint64_t v);
void json_double(double v);
void json_float(float v);

// A finite double or float spelt as json_double and json_float spell it, for other
// formats (CSV) that write NaN and the infinities their own way.
void real_number(double v);
void real_number(float v);

// The same texts appended to `to` instead of the report writer, for a writer that
// assembles a whole line (or one value) before handing it on.
void json_str(std::string& to, std::string_view b);
void json_int(std::string& to, std::int64_t v);
void json_uint(std::string& to, std::uint64_t v);
void json_double(std::string& to, double v);
void json_float(std::string& to, float v);

}  // namespace quarnel::companion
