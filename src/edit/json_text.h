// edit JSON text: the compact JSON texts of plans and reports (strings with
// standard escaping, numbers in their shortest decimal form) and the key-order
// view a plan is read through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace edit {

// Appends `text` as a JSON string: quotation mark, backslash and the
// characters below U+0020 escaped (\b, \t, \n, \f, \r, else \u00xx with
// lower-case digits); everything else copied as it stands.
void append_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back to `v`, never with an exponent,
// with no fractional part when `v` is whole ("2000", "12.5", "-3").
std::string shortest_decimal(double v);

// The same, always with a fractional part ("11.0", "1.15"); "null" when `v`
// is not finite.
std::string decimal_with_fraction(double v);

// The first key an object of the document gives twice, refused as
// "duplicate field `{key}`" at its second occurrence; nothing when every
// object's keys differ.
std::optional<json::Error> repeated_key(const json::Document& doc);

// The document with every object's members in ascending byte order of their
// keys, a key given more than once keeping only its last value.
json::Document by_key_order(json::Document doc);

}  // namespace edit
