/*
 * Carries values and errors between Python and the engine. An incoming call is first matched
 * against its signature, which yields one slot per parameter, and the converters then turn each
 * slot into a C++ value. Converters return false, and result and raise functions return null, with
 * a Python exception set, so a caller can pass the failure straight on. Engine messages go through
 * err, which makes sure a refusal code leads the text before it is raised. The two exception types
 * are created on first use and shared by the whole process, and everything here except the wait
 * for their creation needs the interpreter lock held.
 */
#include "binding.h"

#include "admission/code_first.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace binding {
namespace {

constexpr const char* QUORVEL_ERROR_DOC =
    "Raised when the quorvel-redlines engine cannot process a document.";

// A once-initialised, process-wide type slot. A thread that finds another
// creating the type waits with the interpreter lock released.
class TypeSlot {
 public:
  // Returns a borrowed pointer that is never null: the slot keeps the reference make returned, and
  // a failed creation ends the process. The acquire load pairs with the release store below, so a
  // thread that sees the pointer also sees the finished type.
  template <typename Make>
  PyObject* get(Make make) {
    if (PyObject* t = slot_.load(std::memory_order_acquire)) return t;
    // The interpreter lock must be let go while waiting. The thread inside make may give it up and
    // need it back to finish; a waiter that held it while blocked on the mutex would leave both
    // stuck.
    Py_BEGIN_ALLOW_THREADS mutex_.lock();
    Py_END_ALLOW_THREADS
    PyObject* t = slot_.load(std::memory_order_acquire);
    // The slot is read again under the mutex, because another thread may have filled it during the
    // wait. Without this, two distinct types could be made and an except clause for one would miss
    // the other.
    if (t == nullptr) {
      t = make();
      if (t == nullptr) {
        mutex_.unlock();
        PyErr_Print();
        Py_FatalError("quorvel_redlines: cannot create the module's exception type");
      }
      slot_.store(t, std::memory_order_release);
    }
    mutex_.unlock();
    return t;
  }

 private:
  std::atomic<PyObject*> slot_{nullptr};
  std::mutex mutex_;
};

TypeSlot g_quorvel_error;
TypeSlot g_internal_stop;

bool type_error(const char* param, const char* expected, PyObject* obj) {
  return conversion_error(param, expected, obj);
}

// Recognises NumPy's boolean by its type's module and name, so NumPy need be neither linked nor
// imported. Both names are tested because NumPy 1 calls the type bool_ and NumPy 2 calls it bool.
bool is_numpy_bool(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyObject* mod = PyObject_GetAttrString(type, "__module__");
  PyObject* name = PyObject_GetAttrString(type, "__name__");
  bool yes = false;
  if (mod && name) {
    const char* m = PyUnicode_AsUTF8AndSize(mod, nullptr);
    const char* n = PyUnicode_AsUTF8AndSize(name, nullptr);
    yes = m && n && std::strcmp(m, "numpy") == 0 &&
          (std::strcmp(n, "bool_") == 0 || std::strcmp(n, "bool") == 0);
  }
  // A failed lookup only means "not a NumPy bool", so its exception is dropped; left pending, it
  // would surface later in a call that succeeded.
  PyErr_Clear();
  Py_XDECREF(mod);
  Py_XDECREF(name);
  return yes;
}

}  // namespace

std::string type_name(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyObject* name = PyObject_GetAttrString(type, "__name__");
  const char* n = name ? PyUnicode_AsUTF8AndSize(name, nullptr) : nullptr;
  std::string out = n ? n : "object";
  PyErr_Clear();
  Py_XDECREF(name);
  return out;
}

// The result is false in every case, so a converter can return the call directly. The type name is
// fetched before the TypeError is set, since type_name clears whatever error is pending. A null
// param leaves the note out.
bool conversion_error(const char* param, const char* expected, PyObject* obj) {
  const std::string n = type_name(obj);
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", n.c_str(), expected);
  if (param != nullptr) add_param_note(param);
  return false;
}

// Spreads a call over one slot per parameter, positional ones first and keyword-only ones after.
// With 2 positional and 3 keyword-only parameters there are 5 slots, and slot 3 is
// keyword_only[1]. The slots hold borrowed references, valid only while args and kwargs live. A
// null slot means the argument was not given, which differs from a passed None.
bool match(const Signature& sig, PyObject* args, PyObject* kwargs, Args& out) {
  const std::size_t npos = sig.positional.size();
  const std::size_t total = npos + sig.keyword_only.size();
  out.values.assign(total, nullptr);
  const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  if (given < 0) return false;
  if (static_cast<std::size_t>(given) > npos) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given",
                 sig.function, npos, npos == 1 ? "" : "s", given, given == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) out.values[i] = PyTuple_GetItem(args, i);

  auto param_name = [&](std::size_t i) {
    return i < npos ? sig.positional[i].name : sig.keyword_only[i - npos].name;
  };
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, nullptr) : nullptr;
      if (k == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
        return false;
      }
      // The value total is one past the last slot and stands for "no parameter of that name".
      std::size_t slot = total;
      for (std::size_t i = 0; i < total; ++i) {
        if (std::strcmp(param_name(i), k) == 0) {
          slot = i;
          break;
        }
      }
      if (slot == total) {
        // The dict for unmatched keywords is created when the first one turns up, so a call
        // without any makes none.
        if (sig.var_keywords) {
          if (out.extra == nullptr && (out.extra = PyDict_New()) == nullptr) return false;
          if (PyDict_SetItem(out.extra, key, value) < 0) return false;
          continue;
        }
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'",
                     sig.function, k);
        return false;
      }
      // The slot is already filled when the same parameter came by position, as in f(1, a=2) where
      // a is the first parameter.
      if (out.values[slot] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                     sig.function, k);
        return false;
      }
      out.values[slot] = value;
    }
  }
  // This check has to wait until positions and keywords are both placed, as either may fill a
  // required slot.
  for (std::size_t i = 0; i < total; ++i) {
    const bool required = i < npos ? sig.positional[i].required : sig.keyword_only[i - npos].required;
    if (required && out.values[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required %sargument '%s'", sig.function,
                   i < npos ? "" : "keyword-only ", param_name(i));
      return false;
    }
  }
  return true;
}

// Adds the parameter's name to the pending exception as a note, keeping its type and message. It
// may be called with no error pending, and then does nothing.
void add_param_note(const char* param) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr || param == nullptr) {
    PyErr_Restore(type, value, tb);
    return;
  }
  // A fetched value may still be a bare message or null; normalising turns it into an exception
  // instance, which is what has an add_note method.
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    PyObject* note = PyUnicode_FromFormat("while processing '%s'", param);
    if (note != nullptr) {
      PyObject* r = PyObject_CallMethod(value, "add_note", "O", note);
      Py_XDECREF(r);
      Py_DECREF(note);
    }
    // Failing to attach the note must not replace the real error, so that failure is dropped and
    // the original goes back without a note. PyErr_Restore takes over all three references, so
    // none is released here.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

// The view points into the bytes object's own buffer and copies nothing, so obj must stay alive as
// long as out is used.
bool to_document(PyObject* obj, const char* param, std::string_view& out) {
  if (!PyBytes_Check(obj)) return type_error(param, "bytes", obj);
  char* data = nullptr;
  Py_ssize_t len = 0;
  // Because a length pointer is passed, zero bytes inside the data are accepted, which binary
  // documents need.
  if (PyBytes_AsStringAndSize(obj, &data, &len) < 0) {
    add_param_note(param);
    return false;
  }
  out = std::string_view(data, static_cast<std::size_t>(len));
  return true;
}

bool to_text(PyObject* obj, const char* param, std::string& out) {
  if (!PyUnicode_Check(obj)) return type_error(param, "str", obj);
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
  if (s == nullptr) {
    // Not encodable as UTF-8 (a lone surrogate): a TypeError carrying the
    // encoder's reason, as for a text read where a document or text may stand.
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
      PyErr_Fetch(&type, &value, &tb);
      PyErr_NormalizeException(&type, &value, &tb);
      // The reason's text must be taken before the error is cleared and formatted anew. The
      // pointer r lies inside the reason string, so that string is released only after
      // PyErr_Format has used it.
      PyObject* reason = value ? PyObject_Str(value) : nullptr;
      const char* r = reason ? PyUnicode_AsUTF8AndSize(reason, nullptr) : nullptr;
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "argument '%s' is not valid text: %s", param ? param : "text",
                   r ? r : "the text cannot be encoded as UTF-8");
      Py_XDECREF(reason);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(tb);
    }
    add_param_note(param);
    return false;
  }
  out.assign(s, static_cast<std::size_t>(len));
  return true;
}

// An argument left out and an explicit None both give an empty optional. Conversion goes into a
// local first, so a failure leaves out as it was; the other optional converters do the same.
bool to_optional_text(PyObject* obj, const char* param, std::optional<std::string>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::string s;
  if (!to_text(obj, param, s)) return false;
  out = std::move(s);
  return true;
}

// Truthiness is not enough: 1, 0 or "yes" raises a TypeError, and only a Python bool or a NumPy
// bool passes.
bool to_flag(PyObject* obj, const char* param, bool& out) {
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(obj)) {
    const int t = PyObject_IsTrue(obj);
    if (t < 0) {
      add_param_note(param);
      return false;
    }
    out = t == 1;
    return true;
  }
  return type_error(param, "bool", obj);
}

bool to_f32(PyObject* obj, const char* param, float& out) {
  const double d = PyFloat_AsDouble(obj);
  // PyFloat_AsDouble returns -1.0 both for that number and for a failure, so only the pending
  // error tells them apart.
  if (d == -1.0 && PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

bool to_u64(PyObject* obj, const char* param, std::uint64_t& out) {
  // Going through __index__ accepts integer-like objects such as NumPy integers but refuses 3.0,
  // so no fraction is cut off silently. A negative number or one above 18446744073709551615 fails
  // in the next conversion.
  PyObject* index = PyNumber_Index(obj);
  if (index == nullptr) {
    add_param_note(param);
    return false;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  out = v;
  return true;
}

bool to_optional_u64(PyObject* obj, const char* param, std::optional<std::uint64_t>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::uint64_t v = 0;
  if (!to_u64(obj, param, v)) return false;
  out = v;
  return true;
}

namespace {
// Reads a sequence item by item through conv, whose item is released before the value is stored.
// The converter must therefore copy what it needs; one that yields a view, as to_document does,
// would leave it dangling. On failure out keeps the items converted so far.
template <typename T, typename Conv>
bool to_list(PyObject* obj, const char* param, std::vector<T>& out, const char* expected,
             Conv conv) {
  // A str is itself a sequence, so "ab" would otherwise be read as the list "a", "b".
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) return type_error(param, expected, obj);
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) {
    add_param_note(param);
    return false;
  }
  // The length is only an upper bound: nothing is reserved from it (a
  // sequence may claim any length), and an IndexError before it ends the
  // list where the items end.
  out.clear();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(obj, i);
    if (item == nullptr) {
      if (PyErr_ExceptionMatches(PyExc_IndexError)) {
        PyErr_Clear();
        return true;
      }
      add_param_note(param);
      return false;
    }
    T v{};
    const bool ok = conv(item, param, v);
    Py_DECREF(item);
    if (!ok) return false;
    out.push_back(std::move(v));
  }
  return true;
}
}  // namespace

bool to_text_list(PyObject* obj, const char* param, std::vector<std::string>& out) {
  return to_list(obj, param, out, "Sequence", to_text);
}

bool to_u64_list(PyObject* obj, const char* param, std::vector<std::uint64_t>& out) {
  return to_list(obj, param, out, "Sequence", to_u64);
}

bool to_optional_text_list(PyObject* obj, const char* param,
                           std::optional<std::vector<std::string>>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::vector<std::string> v;
  if (!to_text_list(obj, param, v)) return false;
  out = std::move(v);
  return true;
}

bool to_optional_u64_list(PyObject* obj, const char* param,
                          std::optional<std::vector<std::uint64_t>>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::vector<std::uint64_t> v;
  if (!to_u64_list(obj, param, v)) return false;
  out = std::move(v);
  return true;
}

bool to_optional_document(PyObject* obj, const char* param, std::optional<std::string_view>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::string_view v;
  if (!to_document(obj, param, v)) return false;
  out = v;
  return true;
}

bool to_optional_f32(PyObject* obj, const char* param, std::optional<float>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  float v = 0;
  if (!to_f32(obj, param, v)) return false;
  out = v;
  return true;
}

// Python gets its own copy, so the view need not outlive the call.
PyObject* bytes_result(std::string_view bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// The text must be valid UTF-8; otherwise the result is null with a decode error set.
PyObject* text_result(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* quorvel_error_type() {
  return g_quorvel_error.get([] {
    return PyErr_NewExceptionWithDoc("quorvel_redlines.QuorvelError", QUORVEL_ERROR_DOC,
                                     PyExc_Exception, nullptr);
  });
}

// Deriving from BaseException keeps a broken invariant from being swallowed by a caller's "except
// Exception", which does catch the ordinary error type.
PyObject* internal_stop_type() {
  return g_internal_stop.get([] {
    return PyErr_NewExceptionWithDoc(
        "quorvel_redlines.InternalStop",
        "Raised when the engine stops on a broken internal invariant.", PyExc_BaseException,
        nullptr);
  });
}

PyObject* raise_quorvel_error(std::string_view message) {
  PyObject* type = quorvel_error_type();
  // Messages quote input (names, values); a byte that is not UTF-8 there
  // reads as its \xNN escape rather than failing the raise.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

PyObject* raise_internal_stop(std::string_view message) {
  PyObject* type = internal_stop_type();
  PyObject* text = text_result(message.empty() ? std::string_view("internal failure in the engine")
                                               : message);
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

namespace {

// The engine's own refusal codes that wrapped messages carry.
constexpr std::array<std::string_view, 8> ENGINE_CODES = {
    "INVALID_ARGUMENT", "ANCHOR_NOT_FOUND", "UNKNOWN_CHANGE", "INVALID_DOCUMENT",
    "PACKAGE_WRITE",    "UNSUPPORTED",      "INVALID_PLAN",   "INTERNAL"};

// Whether the text starts with an upper-snake-case code, a colon and a blank.
bool starts_with_code(std::string_view text) {
  // "INVALID_XML: bad tag" qualifies, while "ZIP error: bad header" fails at the blank after ZIP.
  // Refusing a colon at position 0 also ensures there is a first character to test.
  const std::size_t at = text.find(": ");
  if (at == std::string_view::npos || at == 0 || !(text[0] >= 'A' && text[0] <= 'Z')) return false;
  for (const char c : text.substr(0, at))
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The code of an engine text that names no admission code but one of the
// package layer's and the readers' own faults, or nothing. A family whose
// piece ends in a blank is matched by the piece's start.
std::optional<std::string_view> engine_code(std::string_view text) {
  // A piece must equal its entry in full, apart from the entry ending in a blank, which is
  // followed by a varying part such as the change's id.
  struct Family {
    std::string_view piece;
    std::string_view code;
  };
  static constexpr Family FAMILIES[] = {
      {"ZIP error", "INVALID_PACKAGE"},
      {"part not found", "INVALID_PACKAGE"},
      {"invalid relationship XML", "INVALID_PACKAGE"},
      {"invalid content types XML", "INVALID_PACKAGE"},
      {"XML error", "INVALID_XML"},
      {"XML attribute error", "INVALID_XML"},
      {"UTF-8 error", "INVALID_XML"},
      {"DOCX has no main document part", "UNSUPPORTED_PACKAGE"},
      {"DOCX has no main document part or body", "UNSUPPORTED_PACKAGE"},
      {"DOCX has no word/document.xml part", "UNSUPPORTED_PACKAGE"},
      {"no tracked change ", "UNKNOWN_CHANGE"},
  };
  // Walks the pieces between ": " marks from the left, and the first that matches decides. "main
  // part: ZIP error: bad header" fails on "main part", then matches "ZIP error" and gives
  // INVALID_PACKAGE.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t at = text.find(": ", start);
    const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    for (const Family& f : FAMILIES)
      if (f.piece.ends_with(' ') ? piece.starts_with(f.piece) : piece == f.piece) return f.code;
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  return std::nullopt;
}

}  // namespace

// The order of the attempts matters. Admission codes come first; then a text already led by a code
// is raised untouched; then the engine's own codes are tried; and only after that is a code
// inferred from the wording. If the earlier steps find nothing, "no tracked change 7" becomes
// "UNKNOWN_CHANGE: no tracked change 7". A text that nothing recognises is put under
// INVALID_DOCUMENT.
PyObject* err(std::string_view display_text) {
  if (auto moved = admission::code_first(display_text)) return raise_quorvel_error(*moved);
  if (starts_with_code(display_text)) return raise_quorvel_error(display_text);
  if (auto moved = admission::code_first(display_text, ENGINE_CODES)) return raise_quorvel_error(*moved);
  if (auto code = engine_code(display_text)) return raise_quorvel_error(std::string(*code) + ": " + std::string(display_text));
  return raise_quorvel_error("INVALID_DOCUMENT: " + std::string(display_text));
}

// This skips err, so a code quoted inside the message cannot displace INVALID_ARGUMENT.
PyObject* raise_argument_error(std::string_view message) {
  return raise_quorvel_error("INVALID_ARGUMENT: " + std::string(message));
}

PyObject* raise_value_error(std::string_view message) {
  PyObject* text = text_result(message);
  if (text == nullptr) return nullptr;
  PyErr_SetObject(PyExc_ValueError, text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace binding
