/*
 * Turns loosely typed Python arguments into the records the engines take, and reports a misfit as
 * a pending Python exception with a false return. Input limits travel from the caller's dict
 * through a list of its items and a compact JSON text to the overrides reader;
 * settings_with_limits and render_limits both start from defaults and lay the overrides on top, so
 * one reader decides which keys exist. The interpreter lock must be held for these conversions,
 * since they call the C API and may set an exception. quoted and patch_options work on plain
 * strings alone.
 */
#include "conversions.h"

#include <array>

#include "admission/input_limit_overrides.h"

namespace native {
namespace {

// Appends `text` as a JSON string.
void json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += HEX[u >> 4];
          out += HEX[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Why an object is not the given case, as one line of the Side message.
std::string case_reason(PyObject* obj, const char* expected) {
  return "'" + binding::type_name(obj) + "' object cannot be converted to '" + expected + "'";
}

}  // namespace

bool to_side(PyObject* obj, const char* param, Side& out) {
  if (PyBytes_Check(obj)) {
    out.word = true;
    return binding::to_document(obj, param, out.bytes);
  }
  std::string markdown_reason;
  if (PyUnicode_Check(obj)) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
    if (s != nullptr) {
      out.word = false;
      out.text.assign(s, static_cast<std::size_t>(len));
      return true;
    }
    // Not encodable as UTF-8 (a lone surrogate): the encoder's reason.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // Fetching takes the pending encode error out of the interpreter, so that str() runs with no
    // exception set and its text can become the Markdown line of the message.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* text = value ? PyObject_Str(value) : nullptr;
    const char* t = text ? PyUnicode_AsUTF8AndSize(text, nullptr) : nullptr;
    // The characters belong to the text object, so they are copied before it is released below.
    markdown_reason = t ? t : "the text cannot be encoded as UTF-8";
    PyErr_Clear();
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  } else {
    markdown_reason = case_reason(obj, "str");
  }
  const std::string message = "argument cannot be converted to Side (Word | Markdown)\n- Word: " +
                              case_reason(obj, "bytes") + "\n- Markdown: " + markdown_reason;
  PyErr_SetString(PyExc_TypeError, message.c_str());
  binding::add_param_note(param);
  return false;
}

namespace {

// The caller's `input_limits` mapping as overrides: none given reads as
// none. Returns false with the exception set.
bool limit_overrides(PyObject* mapping, const char* param, admission::InputLimitOverrides& out) {
  out = admission::InputLimitOverrides{};
  if (mapping == nullptr || mapping == Py_None) return true;
  if (!PyDict_Check(mapping)) return binding::conversion_error(param, "dict", mapping);

  // The mapping as one compact JSON object, read back as the overrides. The
  // items are taken first so that conversion code cannot change the dict
  // under the walk.
  PyObject* items = PyDict_Items(mapping);
  if (items == nullptr) return false;
  std::string text = "{";
  const Py_ssize_t n = PyList_Size(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Item, key and value are borrowed from the items list, so the list is released only after
    // their last use, on the early return too.
    PyObject* item = PyList_GetItem(items, i);
    PyObject* key = PyTuple_GetItem(item, 0);
    PyObject* value = PyTuple_GetItem(item, 1);
    std::string k;
    std::uint64_t v = 0;
    if (key == nullptr || value == nullptr || !binding::to_text(key, param, k) ||
        !binding::to_u64(value, param, v)) {
      Py_DECREF(items);
      return false;
    }
    if (i > 0) text += ',';
    // Escaping keeps a key that contains a quote inside its own JSON string. The mapping
    // {"max_entries": 500} gives {"max_entries":500}.
    json_string(text, k);
    text += ':';
    text += std::to_string(v);
  }
  Py_DECREF(items);
  text += '}';

  auto overrides = admission::input_limit_overrides_from_json(text);
  if (!overrides) {
    binding::raise_argument_error("invalid input limits: " + overrides.error().display());
    return false;
  }
  out = *overrides;
  return true;
}

}  // namespace

bool settings_with_limits(PyObject* mapping, const char* param, comparer::DuzAzizazuvSettings& out) {
  out = comparer::DuzAzizazuvSettings{};
  admission::InputLimitOverrides o;
  if (!limit_overrides(mapping, param, o)) return false;
  // A field left unset keeps the default assigned above. A key the reader accepts beyond these six
  // is read without changing the comparison.
  if (o.max_compressed_bytes) out.max_compressed_bytes = *o.max_compressed_bytes;
  if (o.max_entries) out.max_entries = *o.max_entries;
  if (o.max_part_bytes) out.max_part_bytes = *o.max_part_bytes;
  if (o.max_uncompressed_bytes) out.max_uncompressed_bytes = *o.max_uncompressed_bytes;
  if (o.max_xml_depth) out.max_xml_depth = *o.max_xml_depth;
  if (o.max_comparison_bytes) out.max_comparison_bytes = *o.max_comparison_bytes;
  return true;
}

bool render_limits(PyObject* mapping, const char* param, convert::RenderLimits& out) {
  admission::InputLimitOverrides overrides;
  if (!limit_overrides(mapping, param, overrides)) return false;
  out = convert::RenderLimits{}.with(overrides);
  return true;
}

bool change_filter(std::string_view filter_json, changes::ChangeFilter& out) {
  auto filter = changes::change_filter_from_json(filter_json);
  if (!filter) {
    binding::raise_argument_error("invalid change filter: " + filter.error().display());
    return false;
  }
  out = std::move(*filter);
  return true;
}

bool to_context(PyObject* obj, const char* param, std::uint32_t& out) {
  if (obj == nullptr) {
    out = 3;
    return true;
  }
  bool ok = false;
  // bool is a subclass of int in Python, so True would pass as 1 without the second test.
  if (PyLong_Check(obj) && !PyBool_Check(obj)) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    // A negative int or one over 64 bits leaves an OverflowError here; it is cleared so that the
    // caller sees the ValueError below, the same as for 4294967296, which fits 64 bits but not 32.
    if (PyErr_Occurred()) {
      PyErr_Clear();
    } else if (v <= 0xFFFFFFFFull) {
      out = static_cast<std::uint32_t>(v);
      ok = true;
    }
  }
  if (ok) return true;
  binding::raise_value_error("context must be an integer in the u32 range (0..4294967295)");
  binding::add_param_note(param);
  return false;
}

PatchOptions patch_options(std::string old_name, std::string new_name, std::string author,
                           std::string date) {
  return PatchOptions{std::move(old_name), std::move(new_name), std::move(author), std::move(date)};
}

std::string quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  auto hex = [&out](std::uint32_t cp) {
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const std::uint32_t d = (cp >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += HEX[d];
        started = true;
      }
    }
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      hex(static_cast<unsigned char>(text[i + 1]));  // a C1 control character
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace native
