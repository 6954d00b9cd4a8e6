// binding: our own thin layer over the stable Python C API (3.11).
// Argument matching against a parameter description, the standard argument
// conversions with the "while processing '{}'" note, the module's exception
// types, and the guard that turns internal stops into a BaseException.
#pragma once

#include <Python.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace binding {

// One parameter of a module function.
struct Param {
  const char* name;
  bool required;
};

// The parameter description used for argument matching: positional-or-keyword
// parameters in order, keyword-only ones, and whether extra keywords are
// collected into a mapping.
struct Signature {
  const char* function;
  std::vector<Param> positional;
  std::vector<Param> keyword_only;
  bool var_keywords = false;
};

// Matched arguments: one borrowed slot per parameter (positional first, then
// keyword-only), nullptr where the caller left it out; `extra` holds the
// collected extra keywords (a new dict) when the signature asks for them.
struct Args {
  std::vector<PyObject*> values;
  PyObject* extra = nullptr;
  Args() = default;
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() { Py_XDECREF(extra); }
  PyObject* operator[](std::size_t i) const { return values[i]; }
};

// Matches positional and keyword arguments; raises TypeError (returns false)
// for a missing required argument, an unknown keyword, too many positional
// arguments or a value given twice.
bool match(const Signature& sig, PyObject* args, PyObject* kwargs, Args& out);

// Attaches the note "while processing '{param}'" to the pending exception.
void add_param_note(const char* param);

// The `__name__` of an object's type ("object" when it cannot be read).
std::string type_name(PyObject* obj);

// Raises TypeError "'{type}' object cannot be converted to '{expected}'"
// with the parameter note (none when `param` is null); returns false.
bool conversion_error(const char* param, const char* expected, PyObject* obj);

// Conversions. Each returns false with an exception set (and the parameter
// note attached) when the object does not fit.
// A document: bytes or a bytes subclass, read in place for the call.
bool to_document(PyObject* obj, const char* param, std::string_view& out);
// A text: str or subclass, as UTF-8.
bool to_text(PyObject* obj, const char* param, std::string& out);
// An optional text: None means absent.
bool to_optional_text(PyObject* obj, const char* param, std::optional<std::string>& out);
// A flag: True or False (or any object whose type is a NumPy boolean).
bool to_flag(PyObject* obj, const char* param, bool& out);
// A resolution: anything float() takes, narrowed to 32 bits.
bool to_f32(PyObject* obj, const char* param, float& out);
// An unsigned count: an integer from 0 to 2^64 - 1 (OverflowError outside).
bool to_u64(PyObject* obj, const char* param, std::uint64_t& out);
// An optional count: None means absent.
bool to_optional_u64(PyObject* obj, const char* param, std::optional<std::uint64_t>& out);
// A list of texts: any sequence that is not a str.
bool to_text_list(PyObject* obj, const char* param, std::vector<std::string>& out);
// A list of counts: any sequence that is not a str.
bool to_u64_list(PyObject* obj, const char* param, std::vector<std::uint64_t>& out);
// Optional forms of the lists and of a document: None means absent.
bool to_optional_text_list(PyObject* obj, const char* param,
                           std::optional<std::vector<std::string>>& out);
bool to_optional_u64_list(PyObject* obj, const char* param,
                          std::optional<std::vector<std::uint64_t>>& out);
bool to_optional_document(PyObject* obj, const char* param, std::optional<std::string_view>& out);
// A resolution that may be None.
bool to_optional_f32(PyObject* obj, const char* param, std::optional<float>& out);

// Result conversions (new references, nullptr with an exception set on failure).
PyObject* bytes_result(std::string_view bytes);
PyObject* text_result(std::string_view text);

// The module's exception type QuorvelError (borrowed; created once per process).
PyObject* quorvel_error_type();
// The internal-stop exception type, outside the Exception hierarchy (borrowed).
PyObject* internal_stop_type();

// Raises QuorvelError with the text as its single argument; returns nullptr.
// The text starts with its code ("INPUT_LIMIT: ...").
PyObject* raise_quorvel_error(std::string_view message);
// Raises QuorvelError "INVALID_ARGUMENT: {}": an argument value, or an
// option record built from the arguments, that the function cannot use
// (raised before any engine work). Returns nullptr.
PyObject* raise_argument_error(std::string_view message);
// Raises the internal-stop exception for a failure caught at the boundary.
PyObject* raise_internal_stop(std::string_view message);

// The error mapping of engine failures, raised as QuorvelError whose text
// starts with a code: an admission code found among the display text's
// ": "-separated pieces moved to its front (admission::code_first), else the
// text as it is when it starts with a code already, else one of the engine's
// own refusal codes moved alike, else the code of a package or reader fault
// the text names put before it; any other text gets INVALID_DOCUMENT, the
// engine's "cannot process this document". Returns nullptr.
PyObject* err(std::string_view display_text);

// Raises ValueError with the text; returns nullptr.
PyObject* raise_value_error(std::string_view message);

// Releases the interpreter lock for its lifetime.
class ReleasedLock {
 public:
  ReleasedLock() : state_(PyEval_SaveThread()) {}
  ~ReleasedLock() { PyEval_RestoreThread(state_); }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace binding
