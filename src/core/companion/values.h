// A field's value as typed JSON: how its bytes split into elements and how each one is
// spelt (numbers, addresses as objects, strings), for every tool that writes values.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/bytes.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/types.h"

namespace quarnel::companion {

// How a value is read.
enum class value_kind {
  scalar,  // d f F i l s: a number, or a database address, an element
  text,    // a plain character field: its bytes up to the first NUL
  chars,   // a single character, or the strings of a character array: exact bytes
  group,   // an object of its members an element
  none,    // an unknown type letter, or a group inside a group: null, no damage
  broken,  // the dictionary leaves nothing to read (a negative dimension, elements
           // narrower than their type): null, listed as damaged
};

// A field's value worked out from its dictionary entry alone.
struct value_shape {
  value_kind kind = value_kind::none;
  value_type vtype = value_type::none;
  bool uns = false;           // an unsigned integer
  int width = 0;              // bytes of a scalar
  int ndims = 0;              // array levels; 0 for a single value
  std::int64_t dims[4] = {};  // their sizes (a negative dimension taken by its size)
  std::int64_t count = 1;     // elements (strings, for chars)
  std::int64_t esize = 0;     // stride of one element (of one string, for chars)
};

// The shape of field `f`; `in_group` when it is a member of a group (a group there is
// none: its members are the outer group's).
value_shape shape_of(const field_entry& f, bool in_group);

// Appends an address as {"file":F,"slot":S}.
void json_address(std::string& o, std::int64_t dba);

// Appends one element of shape `v` starting at `at` of `s` (inside it, checked by the
// caller, esize bytes): a number, an address, or a string of its exact bytes; null for a
// group or a value of no kind.
void json_element(std::string& o, const value_shape& v, bytes s, std::int64_t at);

// Appends the whole value of field `f` (no group) starting at `at` of `s`: an element,
// a plain string up to its NUL, or arrays nested by dimension; null when the value does
// not lie inside `s` or the dictionary leaves nothing to read.
void json_field(std::string& o, const field_entry& f, bytes s, std::int64_t at);

}  // namespace quarnel::companion
