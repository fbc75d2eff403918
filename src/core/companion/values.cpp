// Typed JSON values of fields: their shapes from the dictionary and the text of each
// element.
#include "core/companion/values.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/common/layout.h"
#include "core/companion/json.h"

namespace quarnel::companion {

namespace {

std::string_view chars_at(bytes s, std::int64_t at, std::int64_t n) {
  return std::string_view(reinterpret_cast<const char*>(s.data()) + at,
                          static_cast<std::size_t>(n));
}

// The elements of dimension `level` on, nested by dimensions; `k` counts elements.
void json_array(std::string& o, const value_shape& v, bytes s, std::int64_t at, int level,
                std::int64_t& k) {
  o += '[';
  for (std::int64_t i = 0; i < v.dims[level]; ++i) {
    if (i > 0) o += ',';
    if (level + 1 < v.ndims && level + 1 < 4) {
      json_array(o, v, s, at, level + 1, k);
    } else {
      json_element(o, v, s, at + k * v.esize);
      ++k;
    }
  }
  o += ']';
}

}  // namespace

value_shape shape_of(const field_entry& f, bool in_group) {
  value_shape v;
  const type_letter& letter = type_of(f.fld_type);
  v.vtype = letter.type;
  v.uns = unsigned_field(f);
  v.width = letter.width;
  std::int64_t len = f.fld_len;
  int nd = 0;
  std::int64_t count = 1;
  while (nd < 4 && f.fld_dims[nd] != 0) count *= f.fld_dims[nd++];
  bool negative = false;
  for (int d = 0; d < nd; ++d) {
    // Arrays take their shape from the sizes of the dimensions: where two negative ones
    // multiply to a positive count the values are there, as the dump shows them.
    v.dims[d] = f.fld_dims[d] < 0 ? -std::int64_t{f.fld_dims[d]} : f.fld_dims[d];
    negative = negative || f.fld_dims[d] < 0;
  }
  if (v.vtype == value_type::chars) {
    if (nd < 2) {
      // A single character is exact; any other length a string up to its NUL.
      v.kind = len == 1 ? value_kind::chars : value_kind::text;
      v.esize = len;
    } else if (negative || len < count || len % count != 0) {
      // Dimensions that do not divide the field: all of its bytes as one exact string.
      v.kind = value_kind::chars;
      v.esize = len;
    } else {
      // The last dimension is the string length; the others make the arrays.
      v.kind = value_kind::chars;
      v.ndims = nd - 1;
      v.esize = v.dims[nd - 1] * (len / count);
      v.count = count / v.dims[nd - 1];
    }
  } else if (v.vtype == value_type::group) {
    if (in_group) {
      v.kind = value_kind::none;  // its members follow it as members of the outer group
    } else if (count < 1) {
      v.kind = value_kind::broken;
    } else {
      // Elements narrower than a byte all start where the field does, as in the dump.
      v.kind = value_kind::group;
      v.ndims = nd;
      v.count = count;
      v.esize = len / count;
    }
  } else if (v.width > 0) {
    if (count < 1 || len / count < v.width) {
      v.kind = value_kind::broken;
    } else {
      v.kind = value_kind::scalar;
      v.ndims = nd;
      v.count = count;
      v.esize = len / count;
    }
  }
  return v;
}

void json_address(std::string& o, std::int64_t dba) {
  // One append of the whole object: addresses are among the commonest values.
  static constexpr std::string_view file = "{\"file\":", slot = ",\"slot\":";
  char b[64];
  char* p = std::copy(file.begin(), file.end(), b);
  p = std::to_chars(p, b + sizeof b, dba_file(dba)).ptr;
  p = std::copy(slot.begin(), slot.end(), p);
  p = std::to_chars(p, b + sizeof b, dba_slot(dba)).ptr;
  *p++ = '}';
  o.append(b, static_cast<std::size_t>(p - b));
}

void json_element(std::string& o, const value_shape& v, bytes s, std::int64_t at) {
  std::size_t i = static_cast<std::size_t>(at);
  if (v.kind == value_kind::chars) {
    json_str(o, chars_at(s, at, v.esize));
    return;
  }
  if (v.kind != value_kind::scalar) {
    o += "null";
    return;
  }
  switch (v.vtype) {
    case value_type::integer: {
      integer_value n = get_integer(s, i, v.width, v.uns);
      if (n.uns)
        json_uint(o, n.u);
      else
        json_int(o, n.s);
      break;
    }
    case value_type::address:
      json_address(o, get<std::int64_t>(s, i));
      break;
    case value_type::real:
      if (v.width == 4)
        json_float(o, get<float>(s, i));
      else
        json_double(o, get<double>(s, i));
      break;
    default:
      o += "null";
      break;
  }
}

void json_field(std::string& o, const field_entry& f, bytes s, std::int64_t at) {
  value_shape v = shape_of(f, false);
  if (!inside(s, at, f.fld_len) ||
      (v.kind != value_kind::scalar && v.kind != value_kind::chars && v.kind != value_kind::text)) {
    o += "null";
    return;
  }
  if (v.kind == value_kind::text) {
    std::string_view b = chars_at(s, at, f.fld_len);
    json_str(o, b.substr(0, b.find('\0')));
  } else if (v.ndims == 0) {
    json_element(o, v, s, at);
  } else {
    std::int64_t k = 0;
    json_array(o, v, s, at, 0, k);
  }
}

}  // namespace quarnel::companion
