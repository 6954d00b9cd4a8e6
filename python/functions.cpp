// The 36 module functions. Each handler converts its arguments in parameter
// order, builds the option records its engine entry needs, runs that entry
// (with the interpreter lock released where the table says so) and converts
// the result. A function whose engine has not landed in this build stops
// after its records are built with "{name} is not available in this build".
#include "functions.h"

#include <array>
#include <initializer_list>
#include <set>

#include "capabilities/capabilities.h"
#include "changes/carriers.h"
#include "changes/resolve.h"
#include "document_comparer/whole_document.h"
#include "cli/parse.h"
#include "comments/listing.h"
#include "conversions.h"
#include "convert/diff_render.h"
#include "convert/render.h"
#include "convert/revisions.h"
#include "append/append.h"
#include "audit/audit.h"
#include "scrub/scrub.h"
#include "validate/validate.h"
#include "inspect/snapshot.h"
#include "inspect/source_sha256.h"
#include "edit/flags.h"
#include "edit/plan.h"
#include "edit/apply_plan.h"
#include "edit/preview.h"
#include "edit/report.h"
#include "fields/update.h"
#include "inspect/opened.h"
#include "markdown/markdown.h"
#include "markdown/from_docx/text.h"
#include "markdown/write/write.h"
#include "debug/text_view.h"
#include "text_diff/unified.h"
#include "text_diff/view.h"
#include "markdown/diff/diff.h"
#include "markdown/redline/redline.h"
#include "markdown/unified/unified.h"

namespace native {
namespace {

using binding::Args;
using binding::Param;

// The interim answer of a function whose engine is not in this build.
PyObject* not_available(const char* name) {
  std::string message = "UNSUPPORTED: ";
  message += name;
  message += " is not available in this build";
  return binding::raise_quorvel_error(message);
}

// Conversion helpers: an argument left out keeps the default already in `out`.
#define QRV_CONVERT(conv, index, param, out) \
  if (args[index] != nullptr && !binding::conv(args[index], param, out)) return nullptr

// Absence counts as valid. read_view has to ask this before change_view, which maps a text it does
// not recognise to All: "Accept" with a capital letter would otherwise show the changes instead of
// applying them.
bool valid_track_changes(const std::optional<std::string>& mode) {
  return !mode || *mode == "all" || *mode == "accept" || *mode == "reject";
}

// Runs an engine entry with the lock released, then converts its result with
// `convert` or raises its error through the error mapping.
template <typename Run, typename Convert>
PyObject* released(Run&& run, Convert&& convert) {
  // The outcome leaves the block as plain strings because no Python object may be made while the
  // lock is released. On success the value goes to convert, which makes the Python object; on
  // failure the display text goes to binding::err, which settles the code in front of the message.
  // run must therefore stay clear of the Python API.
  std::string value;
  std::string failure;
  bool ok = false;
  {
    // The guard is declared before the result, so the result is destroyed first and the lock is
    // taken back last, also when run throws. The error text is made inside the block because the
    // result does not outlive it.
    binding::ReleasedLock released_lock;
    auto result = run();
    if (result) {
      value = std::move(*result);
      ok = true;
    } else {
      failure = result.error().display();
    }
  }
  if (!ok) return binding::err(failure);
  return convert(value);
}

// Gives released the converter for a str. run must return something that tests true on success and
// then dereferences to a string, and that otherwise has an error with display().
template <typename Run>
PyObject* released_text(Run&& run) {
  return released(std::forward<Run>(run), [](const std::string& v) { return binding::text_result(v); });
}

template <typename Run>
PyObject* released_bytes(Run&& run) {
  return released(std::forward<Run>(run), [](const std::string& v) { return binding::bytes_result(v); });
}

// ---- Comparison and revisions ------------------------------------------

// The code a QuorvelError's text leads with ("" for another exception).
std::string raised_code(PyObject* type, PyObject* value) {
  // Must be called with no exception pending, since it runs str() on the value;
  // readable_or_refused fetches the exception first. "INPUT_LIMIT: too large" gives "INPUT_LIMIT",
  // and a text without ": " comes back whole, because substr then gets npos as its length.
  if (type == nullptr || value == nullptr || !PyErr_GivenExceptionMatches(type, binding::quorvel_error_type())) return "";
  PyObject* text = PyObject_Str(value);
  const char* t = text ? PyUnicode_AsUTF8AndSize(text, nullptr) : nullptr;
  // The characters live in the text object, so the copy is made before that object is released. An
  // error from str() itself is cleared and leaves the code empty.
  std::string out = t ? std::string(t) : std::string();
  Py_XDECREF(text);
  if (!t) PyErr_Clear();
  return out.substr(0, out.find(": "));
}

// Refuses, with the reading calls' code, a document they do not read: a
// call that reads or rewrites a document admits it by their rules, so what
// it writes reads back. A result made of a document the readers refuse is
// dropped for their refusal; a call's own refusal stands, and so does a
// result within the call's own budgets where only the readers' are passed.
PyObject* readable_or_refused(PyObject* result, std::initializer_list<std::string_view> inputs,
                              const admission::InputLimits& limits) {
  // Takes over the caller's reference to the result and gives back either that or nullptr with an
  // exception set. A null result means the engine's own error is pending; the check is then left
  // out so that this error is what the caller sees. Handlers can therefore wrap binding::err,
  // which returns nullptr.
  if (result == nullptr) return nullptr;
  std::optional<inspect::InspectError> refusal;
  {
    // The input views point into bytes objects that the Python caller holds for the length of the
    // call, so they stay readable without the lock. The inputs are checked in order and the first
    // refusal ends the loop: of two bad documents the first one is reported.
    binding::ReleasedLock released_lock;
    for (std::string_view docx : inputs)
      if ((refusal = inspect::reading_refusal(docx, limits))) break;
  }
  if (!refusal) return result;
  // The code exists only in the mapped text, so the refusal is raised, fetched back out of the
  // interpreter and read by raised_code. Fetching also clears the pending state. raised_code needs
  // that, and so does the return of a kept result, since CPython treats a value returned with an
  // exception set as an error.
  binding::err(refusal->display());
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (raised_code(type, value) == "INPUT_LIMIT") {
    Py_XDECREF(type), Py_XDECREF(value), Py_XDECREF(tb);
    return result;
  }
  // The refusal wins here: the finished result is dropped and the fetched exception is put back.
  // PyErr_Restore takes over the three references, so they are not released as they are in the
  // INPUT_LIMIT branch.
  Py_DECREF(result);
  PyErr_Restore(type, value, tb);
  return nullptr;
}

// The index into args is the parameter's place in the table at the end: positional ones first,
// then keyword-only ones, so input_limits is 4 after the four positional names. Moving a parameter
// in the table means changing the indices in its handler, here and in the functions below.
PyObject* compare_documents(Args& args) {
  std::string_view original, modified;
  std::string author = "quorvel";
  std::optional<std::string> date;
  QRV_CONVERT(to_document, 0, "original", original);
  QRV_CONVERT(to_document, 1, "modified", modified);
  QRV_CONVERT(to_text, 2, "author", author);
  QRV_CONVERT(to_optional_text, 3, "date", date);
  comparer::DuzAzizazuvSettings settings;
  if (!settings_with_limits(args[4], "input_limits", settings)) return nullptr;
  // settings_with_limits resets the record to its defaults before it applies the mapping, so
  // author and date have to be set after it.
  settings.author = author;
  // Without a date the tracked changes carry a fixed time instead of the clock's, so the output
  // does not vary with the moment of the call.
  settings.date = date ? *date : "1970-01-01T00:00:00Z";
  return released_bytes([&] { return document_comparer::compare_documents_impl(original, modified, settings); });
}

PyObject* get_revisions_json(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  comparer::DuzAzizazuvSettings settings;
  if (!settings_with_limits(args[1], "input_limits", settings)) return nullptr;
  return released_text([&]() -> std::expected<std::string, opc::PackageError> {
    auto list = document_comparer::get_revisions(docx, settings);
    if (!list) return std::unexpected(list.error());
    return document_comparer::revision_to_json::write(*list);
  });
}

PyObject* accept_revisions(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  // The engine runs while the argument is evaluated, so before the readers' check. A document it
  // cannot process keeps the engine's error; one it can process but the readers refuse loses its
  // result, except where that refusal is INPUT_LIMIT.
  return readable_or_refused(released_bytes([&] { return document_comparer::accept_revisions(docx); }), {docx},
                             admission::InputLimits::comparison());
}

PyObject* reject_revisions(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  return readable_or_refused(released_bytes([&] { return document_comparer::reject_revisions(docx); }), {docx},
                             admission::InputLimits::comparison());
}

PyObject* list_changes_json(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  return released_text([&] { return changes::list_changes_json(docx); });
}

// One body for both directions: accept_changes uses false and reject_changes true, and the value
// goes straight to changes::resolve as its third argument. The filter is parsed before the engine
// starts, so a faulty filter raises INVALID_ARGUMENT whatever the document's bytes hold.
template <bool Reject>
PyObject* selective_changes(Args& args) {
  std::string_view docx;
  std::string filter_json;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_text, 1, "filter_json", filter_json);
  changes::ChangeFilter filter;
  if (!change_filter(filter_json, filter)) return nullptr;
  return readable_or_refused(released_bytes([&] { return changes::resolve(docx, filter, Reject); }), {docx},
                             admission::InputLimits::comparison());
}

template <const char* Name>
PyObject* docx_only(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  return not_available(Name);
}


// ---- Rendering -----------------------------------------------------------

// The revision style of the render arguments, or nothing with QuorvelError
// raised with the choice's own message.
std::optional<convert::RevisionStyle> revision_style(const std::string& revisions,
                                                     const std::optional<std::string>& palette) {
  // An empty return means an exception is already pending, so the callers return nullptr at once
  // and raise nothing more. The handlers that also take input_limits ask for the style first, so a
  // wrong revision choice is reported ahead of a wrong mapping.
  auto style = convert::RevisionStyle::from_choice(revisions, palette);
  if (style) return *style;
  binding::raise_argument_error(style.error());
  return std::nullopt;
}

// A new list of bytes objects, or nullptr with an exception set.
PyObject* bytes_list(const std::vector<std::string>& items) {
  // The list starts with empty slots at its final size. PyList_SetItem takes over the bytes
  // reference, so when a later item fails, releasing the list also releases the items already
  // placed. No items give an empty list, not None.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* b = binding::bytes_result(items[i]);
    if (b == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), b);
  }
  return list;
}

// A tuple holding the given new references; they are released when the
// tuple cannot be made (a null item means the conversion already failed).
PyObject* tuple_of(std::initializer_list<PyObject*> items) {
  // The items are used up whatever happens. With {a, null, c}, a goes into slot 0, the null clears
  // ok, c is released directly, and releasing the tuple at the end releases a. The exception the
  // caller then sees is the one left by the conversion that gave the null.
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  bool ok = tuple != nullptr;
  Py_ssize_t k = 0;
  for (PyObject* item : items) {
    if (item == nullptr) ok = false;
    if (!ok || tuple == nullptr) {
      Py_XDECREF(item);
    } else {
      PyTuple_SetItem(tuple, k, item);  // steals the reference
    }
    ++k;
  }
  if (!ok) {
    Py_XDECREF(tuple);
    return nullptr;
  }
  return tuple;
}

// PyTuple_SetItem and PyList_SetItem take over a reference, so None needs one of its own for each
// slot it fills.
PyObject* new_none() {
  Py_INCREF(Py_None);
  return Py_None;
}

PyObject* docx_to_pdf(Args& args) {
  std::string_view docx;
  bool compress = false, move_comments = false, changed_only = false;
  std::string revisions = "conventional";
  std::optional<std::string> palette;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_flag, 1, "compress", compress);
  QRV_CONVERT(to_text, 2, "revisions", revisions);
  QRV_CONVERT(to_optional_text, 3, "revision_palette", palette);
  QRV_CONVERT(to_flag, 4, "move_comments", move_comments);
  QRV_CONVERT(to_flag, 5, "changed_only", changed_only);
  auto style = revision_style(revisions, palette);
  if (!style) return nullptr;
  // The empty braces give the limits member its defaults, and render_limits then writes the
  // caller's values into it. The input part of the same record later serves the readers' check, so
  // the render and the check work to the same budgets.
  convert::PdfOptions options{compress, move_comments, changed_only, *style, {}};
  if (!render_limits(args[6], "input_limits", options.limits)) return nullptr;
  // Declared outside the block because its bytes are turned into a Python object after the lock is
  // taken back.
  std::expected<std::string, convert::ConvertError> result;
  {
    binding::ReleasedLock released_lock;
    result = convert::docx_to_pdf_body(docx, options);
  }
  if (!result) return readable_or_refused(binding::err(result.error().message()), {docx}, options.limits.input);
  return readable_or_refused(binding::bytes_result(*result), {docx}, options.limits.input);
}

PyObject* docx_to_png(Args& args) {
  std::string_view docx;
  float dpi = 96.0f;
  bool move_comments = false, changed_only = false;
  std::string revisions = "conventional";
  std::optional<std::string> palette;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_f32, 1, "dpi", dpi);
  QRV_CONVERT(to_text, 2, "revisions", revisions);
  QRV_CONVERT(to_optional_text, 3, "revision_palette", palette);
  QRV_CONVERT(to_flag, 4, "move_comments", move_comments);
  QRV_CONVERT(to_flag, 5, "changed_only", changed_only);
  auto style = revision_style(revisions, palette);
  if (!style) return nullptr;
  convert::PdfOptions options{false, move_comments, changed_only, *style, {}};
  if (!render_limits(args[6], "input_limits", options.limits)) return nullptr;
  // The members are the page choice, the PNG resolution and whether a PDF is wanted: here no
  // choice of pages, the given dpi and no PDF. The render function fills the same record from its
  // arguments.
  convert::RenderRequest request{std::nullopt, dpi, false};
  std::expected<convert::RenderReport, convert::ConvertError> result;
  {
    binding::ReleasedLock released_lock;
    result = convert::render(docx, options, request);
  }
  if (!result) return readable_or_refused(binding::err(result.error().message()), {docx}, options.limits.input);
  return readable_or_refused(bytes_list(result->pngs), {docx}, options.limits.input);
}

PyObject* render(Args& args) {
  std::string_view docx;
  bool pdf = true, compress = false, move_comments = false, changed_only = false;
  // Unlike docx_to_png, no default resolution is put in: left out or None, the request goes on
  // without one, while pdf is on by default.
  std::optional<float> png_dpi;
  std::string revisions = "conventional";
  std::optional<std::string> palette;
  std::optional<std::vector<std::uint64_t>> pages;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_flag, 1, "pdf", pdf);
  QRV_CONVERT(to_optional_f32, 2, "png_dpi", png_dpi);
  QRV_CONVERT(to_flag, 3, "compress", compress);
  QRV_CONVERT(to_text, 4, "revisions", revisions);
  QRV_CONVERT(to_optional_text, 5, "revision_palette", palette);
  QRV_CONVERT(to_optional_u64_list, 6, "pages", pages);
  QRV_CONVERT(to_flag, 7, "move_comments", move_comments);
  QRV_CONVERT(to_flag, 8, "changed_only", changed_only);
  auto style = revision_style(revisions, palette);
  if (!style) return nullptr;
  convert::PdfOptions options{compress, move_comments, changed_only, *style, {}};
  if (!render_limits(args[9], "input_limits", options.limits)) return nullptr;
  convert::RenderRequest request{pages, png_dpi, pdf};
  std::expected<convert::RenderReport, convert::ConvertError> result;
  std::string report;
  {
    binding::ReleasedLock released_lock;
    result = convert::render(docx, options, request);
    if (result) report = result->to_json();
  }
  if (!result) return readable_or_refused(binding::err(result.error().message()), {docx}, options.limits.input);
  // Without a PDF in the result the first slot is None, so the tuple has three places whatever was
  // asked for.
  PyObject* pdf_obj = result->pdf ? binding::bytes_result(*result->pdf) : new_none();
  return readable_or_refused(tuple_of({pdf_obj, bytes_list(result->pngs), binding::text_result(report)}), {docx},
                             options.limits.input);
}

PyObject* diff_render_json(Args& args) {
  std::string_view a, b;
  float dpi = 100.0f;
  bool overlay = true;
  std::string revisions = "conventional";
  std::optional<std::string> palette;
  QRV_CONVERT(to_document, 0, "a", a);
  QRV_CONVERT(to_document, 1, "b", b);
  QRV_CONVERT(to_f32, 2, "dpi", dpi);
  QRV_CONVERT(to_flag, 3, "overlay", overlay);
  QRV_CONVERT(to_text, 4, "revisions", revisions);
  QRV_CONVERT(to_optional_text, 5, "revision_palette", palette);
  auto style = revision_style(revisions, palette);
  if (!style) return nullptr;
  convert::diff_render::Options options{dpi, *style, overlay};
  std::expected<convert::diff_render::RenderDiff, convert::ConvertError> result;
  std::string pages, report_a, report_b;
  {
    binding::ReleasedLock released_lock;
    // The JSON texts are made in this block too, which keeps the lock free during that work. The
    // PNG bytes stay in result and are copied into Python objects later.
    result = convert::diff_render::diff_render(a, b, options);
    if (result) {
      pages = convert::diff_render::pages_json(result->pages);
      report_a = result->a_report.to_json();
      report_b = result->b_report.to_json();
    }
  }
  if (!result) return binding::err(result.error().message());
  // A missing overlay becomes None, so position i in the list still belongs to overlay i of the
  // result. If an entry fails, the partly filled list is dropped, and the null pointer makes
  // tuple_of release the other parts and return nullptr.
  PyObject* overlays = PyList_New(static_cast<Py_ssize_t>(result->overlays.size()));
  if (overlays != nullptr)
    for (std::size_t i = 0; i < result->overlays.size(); ++i) {
      PyObject* o = result->overlays[i] ? binding::bytes_result(*result->overlays[i]) : new_none();
      if (o == nullptr) {
        Py_DECREF(overlays);
        overlays = nullptr;
        break;
      }
      PyList_SetItem(overlays, static_cast<Py_ssize_t>(i), o);
    }
  return tuple_of({binding::text_result(pages), bytes_list(result->a_pngs), bytes_list(result->b_pngs), overlays,
                   binding::text_result(report_a), binding::text_result(report_b)});
}

// ---- Inspection, edit plans, command line -------------------------------

PyObject* source_sha256(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  return binding::text_result(inspect::source_sha256(docx));
}

PyObject* inspect_json(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  return released_text([&] { return inspect::inspect_json(docx); });
}

PyObject* capabilities_json(Args&) {
  return binding::text_result(capabilities::to_json(capabilities::manifest()));
}

// edit_json and preview_json: the plan is read and run with the lock
// released; a plan that does not read, or asks for update_fields with
// existing revisions kept, is refused as data before the document is looked
// at.
template <const char* Name>
PyObject* plan_function(Args& args) {
  std::string_view docx;
  std::string plan_json;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_text, 1, "plan_json", plan_json);
  // Compares the characters of Name, not the pointer, and does so at compile time, so an instance
  // holds just one of the two engine branches and the preview form contains no call to apply_plan.
  constexpr bool preview = std::string_view(Name) == "preview_json";
  std::optional<std::string> refusal;
  std::optional<std::string> report;
  std::optional<edit::EditResult> result;
  {
    binding::ReleasedLock released;
    // On leaving the block either refusal or report is set, not both, and the return lines rely on
    // that when they dereference one without a further test. In the edit form result is set
    // together with report.
    auto plan = edit::EditPlan::from_json(plan_json);
    if (!plan) {
      refusal = plan.error().serialize();
    } else if (auto keep = edit::keep_with_update_fields(*plan)) {
      // keep is an optional error that is present when the plan is refused, the reverse of the
      // expected values around it, which test true on success.
      refusal = keep->serialize();
    } else if constexpr (preview) {
      if (auto previewed = edit::preview(docx, *plan); !previewed) {
        refusal = previewed.error().serialize();
      } else {
        report = previewed->serialize();
      }
    } else {
      if (auto applied = edit::apply_plan(docx, *plan); !applied) {
        refusal = applied.error().serialize();
      } else {
        // The report is serialized before applied is moved into result, since its content can no
        // longer be counted on after the move.
        report = applied->report.serialize();
        result = std::move(*applied);
      }
    }
  }
  // An engine refusal comes back as data, not as an exception. Success gives (True, clean,
  // redline, report) and refusal gives (False, None, None, error JSON), both four long, so the
  // caller can unpack the tuple before it looks at the flag.
  if constexpr (!preview) {
    if (result) {
      return tuple_of({PyBool_FromLong(1), binding::bytes_result(result->clean),
                       binding::bytes_result(result->redline), binding::text_result(*report)});
    }
    return tuple_of({PyBool_FromLong(0), new_none(), new_none(), binding::text_result(*refusal)});
  }
  // The preview form has no documents to return, so its tuple has two places: the flag and the
  // report or error JSON.
  if (report) return tuple_of({PyBool_FromLong(1), binding::text_result(*report)});
  return tuple_of({PyBool_FromLong(0), binding::text_result(*refusal)});
}

// Reads the report back and writes its JSON lines, with the lock held.
PyObject* report_jsonl(Args& args) {
  std::string report_json;
  QRV_CONVERT(to_text, 0, "report_json", report_json);
  auto report = edit::EditReport::from_json(report_json);
  if (!report) return binding::raise_argument_error(report.error().display());
  return binding::text_result(report->to_jsonl());
}

// The plan the flag groups describe and its notes; every usage fault is a
// ValueError.
PyObject* flag_plan(Args& args) {
  std::string verb, operations, author, existing = "auto";
  std::string_view docx;
  std::optional<std::string> date;
  QRV_CONVERT(to_text, 0, "verb", verb);
  QRV_CONVERT(to_text, 1, "operations", operations);
  QRV_CONVERT(to_document, 2, "docx", docx);
  QRV_CONVERT(to_text, 3, "author", author);
  QRV_CONVERT(to_optional_text, 4, "date", date);
  QRV_CONVERT(to_text, 5, "existing", existing);
  // verb, operations and existing go on as the caller wrote them, so a wrong one comes back as the
  // string error of this call. It is raised below as a plain ValueError and gets no QuorvelError
  // code.
  std::expected<edit::flags::FlagPlanText, std::string> plan;
  {
    binding::ReleasedLock released;
    plan = edit::flags::plan_from_flags_json(verb, operations, author, date, existing, docx);
  }
  if (!plan) return binding::raise_value_error(plan.error());
  PyObject* notes = PyList_New(0);
  // PyList_Append adds its own reference, unlike PyList_SetItem, so the item is released at the
  // end of each turn. A failed list or item leaves notes null, and tuple_of then releases the plan
  // text and returns nullptr.
  for (const std::string& note : plan->notes) {
    if (notes == nullptr) break;
    PyObject* item = binding::text_result(note);
    if (item == nullptr || PyList_Append(notes, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(notes);
      notes = nullptr;
      break;
    }
    Py_DECREF(item);
  }
  return tuple_of({binding::text_result(plan->plan_json), notes});
}

PyObject* parse_cli_json(Args& args) {
  std::vector<std::string> arguments;
  std::string program = "quorvel-redlines";
  std::optional<std::vector<std::string>> supported;
  QRV_CONVERT(to_text_list, 0, "arguments", arguments);
  QRV_CONVERT(to_text, 1, "program", program);
  QRV_CONVERT(to_optional_text_list, 2, "supported", supported);
  // An absent supported reaches the parser as an empty list, so leaving it out and passing [] mean
  // the same.
  const std::vector<std::string> none;
  return binding::text_result(cli::parse_json(arguments, program, supported ? *supported : none));
}

// ---- Text diffs and redlines ---------------------------------------------

// An engine message that is its own display text.
struct Message {
  // released and released_pair call display() on the error they are given. Engine entries that
  // report a plain string, and errors that get a prefix first, are wrapped in this type to fit.
  std::string text;
  const std::string& display() const { return text; }
};

text_diff::SideRef side_ref(const Side& side) {
  return side.word ? text_diff::SideRef{true, side.bytes} : text_diff::SideRef{false, side.text};
}

markdown::unified::PatchOptions unified_options(const PatchOptions& p) {
  // The members are filled by position: old name, new name, author, date. All four are texts, so a
  // changed order on either side would still compile and would swap them.
  return {p.old_name, p.new_name, p.author, p.date};
}

// The patch text and the hunks JSON of a paragraph patch.
std::expected<std::pair<std::string, std::string>, Message> diffed(const markdown::unified::Patch& patch,
                                                                   std::uint64_t columns) {
  auto json = markdown::unified::hunks_json(patch);
  if (!json) return std::unexpected(Message{json.error()});
  // Clamps instead of casting: where size_t has 32 bits, a column count of 4294967296 would wrap
  // to 0, which stands for no wrapping at all. With a 64-bit size_t the test is never true.
  const std::size_t width = columns > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(columns);
  return std::make_pair(markdown::unified::render(patch, width), std::move(*json));
}

// Runs a pair-giving engine entry with the lock released and returns the
// tuple of two str.
template <typename Run>
PyObject* released_pair(Run&& run) {
  // Follows the same course as released, but carries two strings out of the block. If the second
  // str cannot be made, the first is released by hand, since no tuple owns it yet.
  std::pair<std::string, std::string> value;
  std::string failure;
  bool ok = false;
  {
    binding::ReleasedLock released_lock;
    auto result = run();
    if (result) {
      value = std::move(*result);
      ok = true;
    } else {
      failure = result.error().display();
    }
  }
  if (!ok) return binding::err(failure);
  PyObject* a = binding::text_result(value.first);
  if (a == nullptr) return nullptr;
  PyObject* b = binding::text_result(value.second);
  if (b == nullptr) {
    Py_DECREF(a);
    return nullptr;
  }
  // PyTuple_Pack adds its own references, so a and b are released whether or not the tuple was
  // made; a null t goes back with its exception set.
  PyObject* t = PyTuple_Pack(2, a, b);
  Py_DECREF(a);
  Py_DECREF(b);
  return t;
}

// The text a Word side shows to the Git patch: its text view, no switches.
std::expected<std::string, Message> unified_text(const Side& side) {
  // A Markdown side is compared as written. A Word side is first turned into text, and a string
  // error from that step is wrapped so that released_text can display it.
  if (!side.word) return side.text;
  auto view = debug::document_text_view(side.bytes, false, false);
  if (!view) return std::unexpected(Message{view.error()});
  return std::move(*view);
}

// The result with each warning raised as a UserWarning after it; nothing
// when the result is already an error or a warning is turned into one.
PyObject* with_warnings(PyObject* result, const std::vector<std::string>& warnings) {
  if (result == nullptr) return nullptr;
  for (const std::string& warning : warnings) {
    // A non-zero return means the warning filter turned the warning into an exception, which is
    // now pending. The result is dropped because a call cannot both return a value and raise; the
    // warnings after this one are not issued.
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

PyObject* diff_json(Args& args) {
  Side old_side, new_side;
  std::string old_name, new_name, author, date;
  std::uint64_t columns = 72;
  bool critic = false;
  // Both sides are required parameters, so a missing one is refused while the arguments are
  // matched, and the slots are passed on without a null test. The old side is converted first, so
  // it is the one named when neither fits.
  if (!to_side(args[0], "old", old_side) || !to_side(args[1], "new", new_side)) return nullptr;
  QRV_CONVERT(to_text, 2, "old_name", old_name);
  QRV_CONVERT(to_text, 3, "new_name", new_name);
  QRV_CONVERT(to_text, 4, "author", author);
  QRV_CONVERT(to_text, 5, "date", date);
  QRV_CONVERT(to_u64, 6, "columns", columns);
  QRV_CONVERT(to_flag, 7, "critic", critic);
  comparer::DuzAzizazuvSettings settings;
  settings.author = author;
  settings.date = date;
  const PatchOptions patch = patch_options(old_name, new_name, author, date);
  markdown::redline::RedlineOptions options;
  options.settings = settings;
  std::vector<std::string> warnings;
  // The engine work runs while this argument is evaluated, and with_warnings holds warnings by
  // reference, so it sees what the lambda moved into the vector. The lock is held again by the
  // time the warnings are issued.
  return with_warnings(released_pair([&]() -> std::expected<std::pair<std::string, std::string>, Message> {
    using Pair = std::pair<std::string, std::string>;
    const auto po = unified_options(patch);
    // Two Markdown sides are compared as text: no redline document is built, so warnings stays
    // empty. In the critic form the answer is the whole marked text, and the hunks are a fixed
    // empty array.
    if (!old_side.word && !new_side.word) {
      if (critic) return Pair{markdown::diff::diff_markdown(old_side.text, new_side.text), "[]"};
      return diffed(markdown::unified::patch_markdown(old_side.text, new_side.text, po), columns);
    }
    // With at least one Word side the comparison goes through a redline document, whatever the
    // other side is. The critic text and the patch below are both read from it.
    auto redlined = markdown::redline::redline(side_ref(old_side), side_ref(new_side), options);
    if (!redlined) return std::unexpected(Message{redlined.error().display()});
    warnings = std::move(redlined->warnings);
    const std::string* redline = &redlined->docx;
    if (critic) {
      auto md = markdown::docx_to_markdown(*redline, markdown::unified::plain_options());
      if (!md) return std::unexpected(Message{md.error().display()});
      return Pair{std::move(md->text), "[]"};
    }
    // patch_word takes the redline and both sides as documents, but a Markdown side has none. Its
    // document is recovered from the redline: rejecting the changes gives the old state, accepting
    // them the new one. For a Word old side and a Markdown new side, old_doc is the caller's bytes
    // and new_doc the accepted redline.
    std::string old_doc, new_doc;
    if (old_side.word) {
      old_doc = std::string(old_side.bytes);
    } else {
      auto r = document_comparer::reject_revisions(*redline);
      if (!r) return std::unexpected(Message{"cannot write the document: " + r.error().display()});
      old_doc = std::move(*r);
    }
    if (new_side.word) {
      new_doc = std::string(new_side.bytes);
    } else {
      auto a = document_comparer::accept_revisions(*redline);
      if (!a) return std::unexpected(Message{"cannot write the document: " + a.error().display()});
      new_doc = std::move(*a);
    }
    auto old_md = markdown::docx_to_markdown(old_doc, markdown::unified::plain_options());
    if (!old_md) return std::unexpected(Message{old_md.error().display()});
    // Collects the note segments found in the old document's Markdown for patch_word. A set keeps
    // a repeated note once.
    std::set<std::string> notes;
    for (const auto& seg : markdown::unified::segments(old_md->text)) {
      if (seg.kind == markdown::unified::Segment::Kind::Note) notes.insert(seg.text);
    }
    auto p = markdown::unified::patch_word(*redline, old_doc, new_doc, notes, po);
    if (!p) return std::unexpected(Message{p.error().display()});
    return diffed(*p, columns);
  }), warnings);
}

PyObject* diff_unified(Args& args) {
  Side old_side, new_side;
  std::string old_name = "old.docx", new_name = "new.docx";
  std::uint32_t context = 3;
  if (!to_side(args[0], "old", old_side) || !to_side(args[1], "new", new_side)) return nullptr;
  QRV_CONVERT(to_text, 2, "old_name", old_name);
  QRV_CONVERT(to_text, 3, "new_name", new_name);
  // to_context writes 3 itself for an absent argument and refuses None with a ValueError. It is
  // called without the macro, which would skip an absent argument.
  if (!to_context(args[4], "context", context)) return nullptr;
  return released_text([&]() -> std::expected<std::string, Message> {
    auto old_text = unified_text(old_side);
    if (!old_text) return old_text;
    auto new_text = unified_text(new_side);
    if (!new_text) return new_text;
    return text_diff::diff_text(*old_text, *new_text, text_diff::UnifiedOptions{old_name, new_name, context});
  });
}

// The view options of diff_view, in the order the caller gave them.
struct ViewOptions {
  std::string old_name = "old.docx";
  std::string new_name = "new.docx";
  bool full_lines = false;
  bool accept_changes = false;
};

// Reads the extra keywords that argument matching collected for diff_view. A null mapping leaves
// the defaults in place. Keys are taken in dict order and the first misfit ends the walk; options
// before it have been written by then, so the caller has to give up the record on false.
bool read_view_options(PyObject* extra, ViewOptions& out) {
  if (extra == nullptr) return true;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(extra, &pos, &key, &value)) {
    const char* k = PyUnicode_AsUTF8AndSize(key, nullptr);
    if (k == nullptr) return false;
    const std::string_view name = k;
    bool ok = true;
    if (name == "old_name") ok = binding::to_text(value, nullptr, out.old_name);
    else if (name == "new_name") ok = binding::to_text(value, nullptr, out.new_name);
    else if (name == "full_lines") ok = binding::to_flag(value, nullptr, out.full_lines);
    else if (name == "accept_changes") ok = binding::to_flag(value, nullptr, out.accept_changes);
    else {
      // The signature of diff_view collects extra keywords, so argument matching lets a misspelt
      // name through and this is where it is refused.
      PyErr_Format(PyExc_TypeError, "unexpected keyword argument '%s'", k);
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

PyObject* diff_view(Args& args) {
  Side old_side, new_side;
  std::string format = "github";
  std::uint32_t context = 3;
  if (!to_side(args[0], "old", old_side) || !to_side(args[1], "new", new_side)) return nullptr;
  QRV_CONVERT(to_text, 2, "format", format);
  if (!to_context(args[3], "context", context)) return nullptr;
  ViewOptions view;
  if (!read_view_options(args.extra, view)) return nullptr;
  // Seven names are accepted. "text" and "unified" have no branch of their own in the choice below
  // and fall to Github like "github" itself; a name added here without a branch would do the same.
  static constexpr std::array<std::string_view, 7> FORMATS = {
      "github", "text", "unified", "word", "normal", "context", "side-by-side"};
  bool known = false;
  for (std::string_view f : FORMATS) known = known || f == format;
  if (!known) return binding::raise_value_error("format must be github, word, normal, context or side-by-side");
  text_diff::TextOptions options = text_diff::TextOptions::defaults();
  // The defaults carry a display window; full_lines removes it instead of setting a wide one.
  if (view.full_lines) options.window.reset();
  options.old_name = view.old_name;
  options.new_name = view.new_name;
  options.context = context;
  options.accept_changes = view.accept_changes;
  options.format = format == "word"           ? text_diff::ViewFormat::Word
                   : format == "normal"       ? text_diff::ViewFormat::Normal
                   : format == "context"      ? text_diff::ViewFormat::Context
                   : format == "side-by-side" ? text_diff::ViewFormat::SideBySide
                                              : text_diff::ViewFormat::Github;
  return released_text([&]() -> std::expected<std::string, Message> {
    auto result = text_diff::diff_documents_view(side_ref(old_side), side_ref(new_side), options);
    if (!result) return std::unexpected(Message{result.error()});
    return std::move(*result);
  });
}

PyObject* redline_documents(Args& args) {
  Side old_side, new_side;
  std::string author, date;
  if (!to_side(args[0], "old", old_side) || !to_side(args[1], "new", new_side)) return nullptr;
  QRV_CONVERT(to_text, 2, "author", author);
  QRV_CONVERT(to_text, 3, "date", date);
  comparer::DuzAzizazuvSettings settings;
  settings.author = author;
  settings.date = date;
  markdown::redline::RedlineOptions options;
  options.settings = settings;
  std::vector<std::string> warnings;
  return with_warnings(released_bytes([&]() -> std::expected<std::string, Message> {
    auto redline = markdown::redline::redline(side_ref(old_side), side_ref(new_side), options);
    if (!redline) return std::unexpected(Message{redline.error().display()});
    warnings = std::move(redline->warnings);
    return std::move(redline->docx);
  }), warnings);
}

PyObject* redline_diff_json(Args& args) {
  std::string_view docx;
  std::string name, author, date;
  std::uint64_t columns = 72;
  bool own_only = false;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_text, 1, "name", name);
  QRV_CONVERT(to_text, 2, "author", author);
  QRV_CONVERT(to_text, 3, "date", date);
  QRV_CONVERT(to_u64, 4, "columns", columns);
  QRV_CONVERT(to_flag, 5, "own_only", own_only);
  // One document holds both states of the text, so the old and the new side carry the same name.
  const PatchOptions patch = patch_options(name, name, author, date);
  return released_pair([&]() -> std::expected<std::pair<std::string, std::string>, Message> {
    const auto po = unified_options(patch);
    std::string source(docx);
    // Accepts the changes that are not from this author and date, which turns them into plain text
    // and leaves the wanted ones tracked. Both must match: a change by the same author on another
    // date counts as foreign, and so does one that has no author or no date. The false passed to
    // resolve is the accept direction, as in accept_changes.
    if (own_only) {
      auto listed = changes::list_changes(docx);
      if (!listed) return std::unexpected(Message{"cannot read the document: " + listed.error().display()});
      std::vector<std::string> foreign;
      for (const auto& c : *listed) {
        if (!(c.author && *c.author == author && c.date && *c.date == date)) foreign.push_back(c.id);
      }
      // With nothing foreign the document is patched as given, and resolve is not run with an
      // empty id list.
      if (!foreign.empty()) {
        changes::ChangeFilter filter;
        filter.ids = std::move(foreign);
        auto resolved = changes::resolve(docx, filter, false);
        if (!resolved) return std::unexpected(Message{"cannot write the document: " + resolved.error().display()});
        source = std::move(*resolved);
      }
    }
    auto p = markdown::unified::patch_redline(source, po);
    if (!p) return std::unexpected(Message{p.error().display()});
    return diffed(*p, columns);
  });
}

// ---- Markdown --------------------------------------------------------------

markdown::ChangeView change_view(const std::optional<std::string>& mode) {
  if (mode && *mode == "accept") return markdown::ChangeView::Accept;
  if (mode && *mode == "reject") return markdown::ChangeView::Reject;
  return markdown::ChangeView::All;
}

// The layout pass of the agent view: the page texts of the document in the
// reading the view shows, or the message of what failed.
std::expected<std::vector<std::string>, std::string> page_texts(std::string_view docx, markdown::ChangeView mode,
                                                               const convert::RenderLimits& limits) {
  // Has to outlive the layout: docx is a view and is pointed at this string once the changes are
  // accepted or rejected. A string declared inside the branch would leave the view dangling.
  std::string resolved;
  // The page texts must match the text the view prints. For a view that accepts the changes, a
  // layout with the deleted text still in place would give page texts that differ from it.
  if (mode != markdown::ChangeView::All) {
    const bool accept = mode == markdown::ChangeView::Accept;
    auto r = accept ? document_comparer::accept_revisions(docx) : document_comparer::reject_revisions(docx);
    if (!r)
      return std::unexpected((accept ? "accepting the changes failed: " : "rejecting the changes failed: ") +
                             r.error().display());
    resolved = std::move(*r);
    docx = resolved;
  }
  convert::PdfOptions pdf;
  pdf.limits = limits;
  convert::RenderRequest request;
  // The page texts are what is read from the report, so the PDF is switched off.
  request.pdf = false;
  std::expected<convert::RenderReport, convert::ConvertError> report;
  try {
    report = convert::render(docx, pdf, request);
  } catch (const std::bad_alloc&) {
    // bad_alloc also derives from std::exception, so its handler has to come first; without it,
    // running out of memory would turn into a layout warning and the view would carry on.
    throw;
  } catch (const std::exception& e) {
    // A stop inside the renderer costs the page markers, not the view.
    return std::unexpected(std::string("layout failed: ") + e.what());
  }
  // read_view tests for exactly this prefix and cuts it off again, so the two texts have to change
  // together. The failures of accepting or rejecting above start differently and are kept whole.
  if (!report) return std::unexpected("layout failed: " + report.error().message());
  std::vector<std::string> out;
  for (convert::PageText& p : report->pages) out.push_back(std::move(p.text));
  return out;
}

// The paragraph listing: "[{id} {style}] {formatted text}" blocks.
std::string paragraph_listing(const std::vector<inspect::Paragraph>& paragraphs) {
  namespace t = markdown::from_docx::text;
  std::string out;
  for (const inspect::Paragraph& p : paragraphs) {
    std::vector<std::size_t> starts;  // byte offset of each character
    // Spans count characters while the string counts bytes. Bytes of the form 10xxxxxx continue a
    // UTF-8 character and are passed over: for "né!" the starts are 0, 1 and 3.
    for (std::size_t i = 0; i < p.text.size(); ++i)
      if ((static_cast<unsigned char>(p.text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // An index past the last character maps to the end of the string: in "né!" character 2 is at
    // byte 3, and index 3 gives byte 4, the size.
    const auto byte_at = [&](std::size_t ch) { return ch >= starts.size() ? p.text.size() : starts[ch]; };
    std::string formatted;
    std::size_t pos = 0;
    for (const inspect::Span& s : p.runs) {
      // Both ends are held between pos, up to which text has been written, and the character
      // count. With spans 0-5 and 3-8 the second is cut to 5-8, so no text appears twice; the gap
      // before a span is copied without marks.
      const std::size_t a = std::max(pos, std::min(s.start, starts.size()));
      const std::size_t b = std::max(a, std::min(s.end, starts.size()));
      formatted += p.text.substr(byte_at(pos), byte_at(a) - byte_at(pos));
      const std::string_view span = std::string_view(p.text).substr(byte_at(a), byte_at(b) - byte_at(a));
      if (t::all_ws(span) || (!s.highlight && !s.bold && !s.italic)) {
        formatted += span;
      } else {
        // The marks open as highlight, bold, italic and must close in reverse order. As each mark
        // is one character repeated, reversing the whole string is enough: ==*** closes as ***==.
        std::string marks;
        if (s.highlight) marks += "==";
        if (s.bold) marks += "**";
        if (s.italic) marks += "*";
        const std::string closing(marks.rbegin(), marks.rend());
        // Outer blanks are put outside the marks, because Markdown does not open or close emphasis
        // next to a space: a bold " word " becomes " **word** ".
        const t::Split parts = t::split_ws(span);
        formatted += std::string(parts.lead) + marks + std::string(parts.core) + closing + std::string(parts.trail);
      }
      pos = b;
    }
    formatted += p.text.substr(byte_at(pos));
    // A paragraph with id p3, style Title and text "Intro  " gives "[p3 Title] Intro"; without
    // style and text just "[p3]" is left. The two line feeds put a blank line between blocks.
    out += "[" + p.id;
    if (p.style) out += " " + *p.style;
    out += "]";
    const std::string_view kept = t::trim_end(formatted);
    if (!kept.empty()) out += " " + std::string(kept);
    out += "\n\n";
  }
  // The last block keeps one line feed instead of two. With no paragraphs the listing is empty and
  // nothing is removed.
  if (out.ends_with("\n\n")) out.pop_back();
  return out;
}

PyObject* markdown(Args& args) {
  std::string_view docx;
  std::optional<std::string> track_changes;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_optional_text, 1, "track_changes", track_changes);
  if (!valid_track_changes(track_changes)) {
    return binding::raise_argument_error("track_changes must be all, accept or reject");
  }
  // Two different outputs share this function: with track_changes the document goes through the
  // Markdown converter, without it the paragraph listing below is made. "all" and None therefore
  // give different results here, while in read_view both mean All.
  if (track_changes) {
    markdown::MarkdownOptions options;
    options.agent_view = false;
    options.comments = true;
    options.page_markers = true;
    options.dates = false;
    options.track_changes = *track_changes == "accept"   ? markdown::ChangeView::Accept
                            : *track_changes == "reject" ? markdown::ChangeView::Reject
                                                         : markdown::ChangeView::All;
    return readable_or_refused(released_text([&]() -> std::expected<std::string, markdown::MarkdownError> {
      auto converted = markdown::docx_to_markdown(docx, options);
      if (!converted) return std::unexpected(converted.error());
      return std::move(converted->text);
    }), {docx}, admission::InputLimits{});
  }
  return readable_or_refused(released_text([&]() -> std::expected<std::string, inspect::InspectError> {
    auto opened = inspect::Opened::open(docx);
    if (!opened) return std::unexpected(opened.error());
    // The body's paragraphs come first, then those of the stories in the order stories() gives
    // them. A failure to read the stories fails the whole listing instead of leaving their
    // paragraphs out.
    std::vector<inspect::Paragraph> paragraphs =
        inspect::paragraphs_of(opened->dom, inspect::body_paragraph_nodes(opened->dom, opened->body), "body");
    auto stories = opened->stories();
    if (!stories) return std::unexpected(stories.error());
    for (auto& story : *stories)
      for (auto& p : story.paragraphs) paragraphs.push_back(std::move(p));
    return paragraph_listing(paragraphs);
  }), {docx}, admission::InputLimits{});
}

PyObject* read_view(Args& args) {
  std::string_view docx;
  std::optional<std::string> track_changes, paragraphs, by, source;
  bool comments = true, dates = false, page_markers = true, changed = false;
  std::optional<std::uint64_t> head, tail;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_optional_text, 1, "track_changes", track_changes);
  QRV_CONVERT(to_flag, 2, "comments", comments);
  QRV_CONVERT(to_flag, 3, "dates", dates);
  QRV_CONVERT(to_flag, 4, "page_markers", page_markers);
  QRV_CONVERT(to_optional_text, 5, "paragraphs", paragraphs);
  QRV_CONVERT(to_optional_u64, 6, "head", head);
  QRV_CONVERT(to_optional_u64, 7, "tail", tail);
  QRV_CONVERT(to_flag, 8, "changed", changed);
  QRV_CONVERT(to_optional_text, 9, "by", by);
  QRV_CONVERT(to_optional_text, 10, "source", source);
  convert::RenderLimits limits;
  if (!render_limits(args[11], "input_limits", limits)) return nullptr;
  if (!valid_track_changes(track_changes)) {
    return binding::raise_argument_error("track_changes must be all, accept or reject");
  }
  // The selection arguments are checked against each other before any document work. by narrows
  // the changed blocks, so it has no effect to give alone and is refused rather than ignored.
  if (by && !changed) return binding::raise_argument_error("by needs changed");
  // head and tail are tested for being present, not for their value, so head=0 beside changed is
  // refused too.
  if (changed && (paragraphs || head || tail)) {
    return binding::raise_argument_error("changed excludes paragraphs, head and tail");
  }
  std::optional<markdown::Select> selection;
  // At most one selection is made. Without changed, paragraphs comes before head and head before
  // tail, and the later ones are then not used. With none of them given the selection stays unset.
  if (changed) {
    markdown::Select::Changed c;
    if (by) {
      auto a = markdown::author(*by);
      if (!a) return binding::raise_argument_error(a.error());
      c.by = std::move(*a);
    }
    selection = markdown::Select{std::move(c)};
  } else if (paragraphs) {
    auto parsed = markdown::Select::parse(*paragraphs);
    if (!parsed) return binding::raise_argument_error(parsed.error());
    selection = std::move(*parsed);
  } else if (head) {
    selection = markdown::Select{markdown::Select::Head{*head}};
  } else if (tail) {
    selection = markdown::Select{markdown::Select::Tail{*tail}};
  }
  const markdown::ChangeView mode = change_view(track_changes);
  markdown::MarkdownOptions options;
  options.agent_view = true;
  options.track_changes = mode;
  options.comments = comments;
  options.dates = dates;
  options.page_markers = page_markers;
  options.selection = std::move(selection);
  options.source = source;
  std::vector<std::string> warnings;
  std::string view, failure;
  bool ok = false;
  {
    binding::ReleasedLock released_lock;
    // The layout runs before the conversion because its page texts are an input to it. A failed
    // layout adds a warning and leaves page_texts as it was; the conversion then runs all the
    // same.
    if (page_markers) {
      auto pages = page_texts(docx, mode, limits);
      if (pages) {
        options.page_texts = std::move(*pages);
      } else {
        std::string_view message = pages.error();
        // Cuts the 15 characters of the prefix so that it is not said twice: "layout failed: no
        // font" is reported with "no font" after the longer opening. A message about accepting or
        // rejecting the changes stays whole.
        if (message.starts_with("layout failed: ")) message.remove_prefix(15);
        warnings.push_back("layout failed, page markers come from the document's breaks: " + std::string(message));
      }
    }
    auto converted = markdown::docx_to_markdown(docx, options);
    if (converted) {
      view = std::move(converted->text);
      ok = true;
    } else {
      failure = converted.error().display();
    }
  }
  if (!ok) return readable_or_refused(binding::err(failure), {docx}, limits.input);
  // A document the other readers refuse (such as one whose main part is
  // external, where a stray word/document.xml would be read) is refused.
  Py_INCREF(Py_None);
  // Runs the readers' check before the view is turned into Python objects, with None as the result
  // to be kept or dropped. The reference taken above is given up by the check when it refuses;
  // when it passes, the next line gives it up.
  if (readable_or_refused(Py_None, {docx}, limits.input) == nullptr) return nullptr;
  Py_DECREF(Py_None);
  PyObject* text = binding::text_result(view);
  if (text == nullptr) return nullptr;
  // Without warnings the list is empty, not None. Until the pair takes them over, text and list
  // belong to this function, so each failure below releases what has been made so far.
  PyObject* list = PyList_New(0);
  if (list == nullptr) {
    Py_DECREF(text);
    return nullptr;
  }
  for (const std::string& w : warnings) {
    PyObject* item = binding::text_result(w);
    if (item == nullptr || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      Py_DECREF(text);
      return nullptr;
    }
    Py_DECREF(item);
  }
  PyObject* pair = PyTuple_New(2);
  if (pair == nullptr) {
    Py_DECREF(list);
    Py_DECREF(text);
    return nullptr;
  }
  PyTuple_SetItem(pair, 0, text);
  PyTuple_SetItem(pair, 1, list);
  return pair;
}

PyObject* changed_view(Args& args) {
  std::string_view docx;
  std::string author;
  bool accepted = false;
  std::optional<std::string> source;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_text, 1, "author", author);
  QRV_CONVERT(to_flag, 2, "accepted", accepted);
  QRV_CONVERT(to_optional_text, 3, "source", source);
  markdown::MarkdownOptions options;
  options.agent_view = true;
  options.track_changes = accepted ? markdown::ChangeView::Accept : markdown::ChangeView::All;
  options.comments = true;
  options.dates = false;
  options.page_markers = false;
  options.source = source;
  options.selection = markdown::Select{markdown::Select::Changed{author}};
  return released_text([&]() -> std::expected<std::string, markdown::MarkdownError> {
    auto first = markdown::docx_to_markdown(docx, options);
    if (!first) return std::unexpected(first.error());
    // The body after the YAML header: everything after the second "---\n".
    const std::string& view = first->text;
    // Finds the two header lines to see whether a body follows. With six characters between them,
    // a is 0, b is 10 and the body starts at 14, since a header line is four characters with its
    // line feed. Without a second one b is npos, which counts as no body.
    const std::size_t a = view.find("---\n");
    const std::size_t b = a == std::string::npos ? std::string::npos : view.find("---\n", a + 4);
    if (b != std::string::npos && !markdown::from_docx::text::all_ws(std::string_view(view).substr(b + 4)))
      return std::move(first->text);
    // With nothing but blanks after the header, the view is made again without an author in the
    // selection, so that other marks can show instead of a bare header. This second view is
    // returned whatever it holds.
    options.selection = markdown::Select{markdown::Select::Changed{}};
    auto second = markdown::docx_to_markdown(docx, options);
    if (!second) return std::unexpected(second.error());
    return std::move(second->text);
  });
}

PyObject* markdown_to_docx(Args& args) {
  std::string text, page = "letter", author = "Redline", track_changes = "all";
  std::optional<std::string_view> reference;
  std::optional<std::string> date;
  bool critic = true;
  QRV_CONVERT(to_text, 0, "text", text);
  QRV_CONVERT(to_optional_document, 1, "reference", reference);
  QRV_CONVERT(to_text, 2, "page", page);
  QRV_CONVERT(to_text, 3, "author", author);
  QRV_CONVERT(to_optional_text, 4, "date", date);
  QRV_CONVERT(to_flag, 5, "critic", critic);
  QRV_CONVERT(to_text, 6, "track_changes", track_changes);
  // Both choices are checked before any engine work. The refused value is shown through quoted, so
  // a line feed or another control character in it is visible as an escape.
  if (page != "letter" && page != "a4") {
    return binding::raise_argument_error("page must be letter or a4, not " + quoted(page));
  }
  if (track_changes != "all" && track_changes != "accept" && track_changes != "reject") {
    return binding::raise_argument_error("track_changes must be all, accept or reject, not " +
                                        quoted(track_changes));
  }
  markdown::DocxOptions options;
  options.author = author;
  options.date = date.value_or("1970-01-01T00:00:00Z");
  if (reference) options.reference = std::string(*reference);
  options.critic = critic;
  options.page = page == "a4" ? markdown::Page::A4 : markdown::Page::Letter;
  options.track_changes = track_changes == "accept"   ? markdown::ChangeView::Accept
                          : track_changes == "reject" ? markdown::ChangeView::Reject
                                                      : markdown::ChangeView::All;
  std::string bytes, failure;
  std::vector<std::string> warnings;
  bool ok = false;
  {
    binding::ReleasedLock released_lock;
    auto written = markdown::write::markdown_to_docx(text, options);
    if (written) {
      bytes = std::move(written->first);
      warnings = std::move(written->second);
      ok = true;
    } else {
      failure = written.error().display();
    }
  }
  if (!ok) return binding::err(failure);
  for (const std::string& warning : warnings) {
    // PyErr_WarnEx takes a C string, which ends at the first zero byte, so such a warning would be
    // cut short. The position is a byte offset: 3 when the zero byte follows "abc".
    if (const std::size_t nul = warning.find('\0'); nul != std::string::npos)
      return binding::raise_argument_error("nul byte found in provided data at position: " + std::to_string(nul));
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) return nullptr;
  }
  // Made last, so that a warning turned into an exception above leaves no Python object to
  // release.
  return binding::bytes_result(bytes);
}

// ---- Documents and quality -------------------------------------------------

PyObject* list_comments_json(Args& args) {
  std::string_view docx;
  std::optional<std::string> author;
  bool latest = false;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_optional_text, 1, "author", author);
  QRV_CONVERT(to_flag, 2, "latest", latest);
  return released_text([&] {
    // The author is passed as a view of the local string, which lives until the run is over. An
    // absent author stays absent and is not turned into an empty name.
    return comments::list_comments_json(docx, author ? std::optional<std::string_view>(*author) : std::nullopt,
                                        latest);
  });
}

// A (bytes, str) pair from two owned texts.
PyObject* bytes_text_pair(const std::string& bytes, const std::string& text) {
  // References are released by hand until the tuple exists; PyTuple_SetItem then takes them over,
  // and nothing more is released.
  PyObject* b = binding::bytes_result(bytes);
  if (b == nullptr) return nullptr;
  PyObject* t = binding::text_result(text);
  if (t == nullptr) {
    Py_DECREF(b);
    return nullptr;
  }
  PyObject* pair = PyTuple_New(2);
  if (pair == nullptr) {
    Py_DECREF(b);
    Py_DECREF(t);
    return nullptr;
  }
  PyTuple_SetItem(pair, 0, b);
  PyTuple_SetItem(pair, 1, t);
  return pair;
}

PyObject* append_json(Args& args) {
  std::string_view a, b;
  std::string options_json;
  QRV_CONVERT(to_document, 0, "a", a);
  QRV_CONVERT(to_document, 1, "b", b);
  QRV_CONVERT(to_text, 2, "options_json", options_json);
  // The options are read before either document reaches the engine, so faulty options are reported
  // as INVALID_ARGUMENT even when a document is damaged too.
  auto options = append::options_from_json(options_json);
  if (!options) {
    return binding::raise_argument_error("invalid append options: " + options.error().display());
  }
  std::optional<append::Appended> joined;
  std::string failure;
  {
    binding::ReleasedLock released_lock;
    auto r = append::append_documents(a, b, *options);
    if (r)
      joined = std::move(*r);
    else
      failure = r.error().display();
  }
  if (!joined) return readable_or_refused(binding::err(failure), {a, b}, admission::InputLimits{});
  std::string warnings = "[";
  for (const std::string& w : joined->warnings) {
    // The text has size 1 while it holds the bracket alone, so the first warning gets no comma and
    // the following ones do.
    if (warnings.size() > 1) warnings += ',';
    warnings += '"';
    for (const char c : w) {
      if (c == '"' || c == '\\') warnings += '\\';
      warnings += c;
    }
    warnings += '"';
  }
  warnings += ']';
  // Both inputs are put to the readers, a before b. A refusal of either one drops the joined
  // document, unless its code is INPUT_LIMIT.
  return readable_or_refused(bytes_text_pair(joined->bytes, warnings), {a, b}, admission::InputLimits{});
}

PyObject* validate_json(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  return released_text([&]() -> std::expected<std::string, validate::ValidateError> {
    // Findings are the value of a successful run, so a document with faults still gives a JSON
    // text; an exception comes only from an error that validate itself returns.
    auto findings = validate::validate(docx);
    if (!findings) return std::unexpected(findings.error());
    return validate::to_json(*findings);
  });
}

PyObject* repair_json(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  std::optional<validate::Repaired> repaired;
  std::string failure;
  {
    binding::ReleasedLock released_lock;
    auto r = validate::repair(docx);
    if (r)
      repaired = std::move(*r);
    else
      failure = r.error().display();
  }
  // There is no readers' check here: a repaired document is returned even when the input is one
  // the readers refuse. The report is written after the block, with the lock held.
  if (!repaired) return binding::err(failure);
  return bytes_text_pair(repaired->bytes, validate::repair_report_json(*repaired));
}

PyObject* update_fields(Args& args) {
  std::string_view docx;
  QRV_CONVERT(to_document, 0, "docx", docx);
  convert::RenderLimits limits;
  if (!render_limits(args[1], "input_limits", limits)) return nullptr;
  std::optional<fields::Refreshed> updated;
  std::string failure;
  {
    binding::ReleasedLock released_lock;
    auto r = fields::update_fields(docx, limits);
    if (r)
      updated = std::move(*r);
    else
      failure = r.error().display();
  }
  if (!updated) return readable_or_refused(binding::err(failure), {docx}, limits.input);
  // The report is made from the same record as the bytes, so both describe one run. The check
  // looks at the caller's document, not at the updated one.
  return readable_or_refused(bytes_text_pair(updated->bytes, fields::report_json(*updated)), {docx}, limits.input);
}

PyObject* audit_tracked_json(Args& args) {
  std::string_view original, edited;
  std::string author;
  QRV_CONVERT(to_document, 0, "original", original);
  QRV_CONVERT(to_document, 1, "edited", edited);
  QRV_CONVERT(to_text, 2, "author", author);
  return released_text([&]() -> std::expected<std::string, validate::ValidateError> {
    auto findings = validate::audit_tracked(original, edited, author);
    if (!findings) return std::unexpected(findings.error());
    return validate::to_json(*findings);
  });
}

PyObject* scrub_json(Args& args) {
  std::string_view docx;
  std::string options_json;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_text, 1, "options_json", options_json);
  auto options = scrub::options_from_json(options_json);
  if (!options) {
    return binding::raise_argument_error("invalid scrub options: " + options.error().display());
  }
  // The readers' check looks at the caller's document, not at the scrubbed output, and runs once
  // the scrub has succeeded.
  return readable_or_refused(released_bytes([&] { return scrub::scrub(docx, *options); }), {docx},
                             admission::InputLimits{});
}

PyObject* audit_json(Args& args) {
  std::string_view docx;
  std::optional<std::vector<std::string>> rules;
  QRV_CONVERT(to_document, 0, "docx", docx);
  QRV_CONVERT(to_optional_text_list, 1, "rules", rules);
  convert::RenderLimits limits;
  if (!render_limits(args[2], "input_limits", limits)) return nullptr;
  // An absent rules and an empty list both reach the audit as no names. The copy is a local that
  // outlives the lock-free run.
  const std::vector<std::string> names = rules ? *rules : std::vector<std::string>{};
  return readable_or_refused(released_text([&]() -> std::expected<std::string, audit::AuditError> {
                               auto report = audit::audit_report(docx, names, limits);
                               if (!report) return std::unexpected(report.error());
                               return audit::to_json(*report);
                             }),
                             {docx}, limits.input);
}

#undef QRV_CONVERT

// A string literal cannot be a template argument, but the address of a constexpr array at
// namespace scope can, so the two names are kept here. The text of PREVIEW_JSON has to stay equal
// to the literal plan_function compares with; if it differed, the preview entry would apply the
// plan and return the four-place tuple.
constexpr char EDIT_JSON[] = "edit_json";
constexpr char PREVIEW_JSON[] = "preview_json";

// Short forms for the table: R marks a parameter whose absence is refused during matching, O one
// whose slot may be null, in which case the default in the handler stands.
constexpr Param R(const char* n) { return Param{n, true}; }
constexpr Param O(const char* n) { return Param{n, false}; }

}  // namespace

const std::vector<Function>& functions() {
  // Each entry ties a signature and a doc text to its handler, and the parts have to change
  // together. The parameter order in the signature fixes the indices the handler reads, and the
  // defaults in the doc text repeat by hand those in the handler, such as columns=72 in diff_json.
  // The first line of a doc text, closed by the "--" line, has the form from which CPython takes
  // the signature of a built-in function.
  static const std::vector<Function> table = {
      {"compare_documents",
       {"compare_documents", {R("original"), R("modified"), O("author"), O("date")}, {O("input_limits")}},
       "compare_documents(original, modified, author=\"quorvel\", date=None, *, input_limits=None)\n--\n\n"
       "Compare two documents into a redline: a DOCX in which every difference is a tracked change.",
       &compare_documents},
      {"read_view",
       {"read_view", {R("docx")},
        {O("track_changes"), O("comments"), O("dates"), O("page_markers"), O("paragraphs"), O("head"),
         O("tail"), O("changed"), O("by"), O("source"), O("input_limits")}},
       "read_view(docx, *, track_changes=None, comments=True, dates=False, page_markers=True, "
       "paragraphs=None, head=None, tail=None, changed=False, by=None, source=None, input_limits=None)\n--\n\n"
       "The agent view (`read`) \u2192 `(markdown, warnings)`: a YAML header, then\n"
       "Markdown with `<!-- pN -->` id lines and every change and comment with\n"
       "its id. `paragraphs` (`\"p3,p10-p20,t0\"`), `head` and `tail` select blocks;\n"
       "`changed` keeps the blocks with marks, `by` only one author's (a handle\n"
       "or a full name).",
       &read_view},
      {"flag_plan",
       {"flag_plan", {R("verb"), R("operations"), R("docx")}, {R("author"), O("date"), O("existing")}},
       "flag_plan(verb, operations, docx, *, author, date=None, existing=\"auto\")\n--\n\n"
       "The plan the `edit`/`add` operation flags describe \u2192 `(plan_json,\n"
       "notes)`; `operations` is the parsed command's `operations` array as JSON.\n"
       "A `ValueError` is a usage error.",
       &flag_plan},
      {"changed_view",
       {"changed_view", {R("docx"), R("author")}, {O("accepted"), O("source")}},
       "changed_view(docx, author, *, accepted=False, source=None)\n--\n\n"
       "The blocks of `docx` (a redline) carrying `author`'s marks, as the agent\n"
       "view `edit` and `add` print; `accepted` reads its accepted text.",
       &changed_view},
      {"accept_revisions", {"accept_revisions", {R("docx")}, {}},
       "accept_revisions(docx)\n--\n\nAccept every tracked revision of the package.",
       &accept_revisions},
      {"reject_revisions", {"reject_revisions", {R("docx")}, {}},
       "reject_revisions(docx)\n--\n\nReject every tracked revision of the package.",
       &reject_revisions},
      {"get_revisions_json", {"get_revisions_json", {R("docx")}, {O("input_limits")}},
       "get_revisions_json(docx, *, input_limits=None)\n--\n\nThe tracked revisions as JSON records.",
       &get_revisions_json},
      {"list_changes_json", {"list_changes_json", {R("docx")}, {}},
       "list_changes_json(docx)\n--\n\nThe tracked changes one by one with their ids, as JSON.",
       &list_changes_json},
      {"accept_changes", {"accept_changes", {R("docx"), R("filter_json")}, {}},
       "accept_changes(docx, filter_json)\n--\n\n"
       "Accept the changes a filter selects and keep the rest tracked.",
       &selective_changes<false>},
      {"reject_changes", {"reject_changes", {R("docx"), R("filter_json")}, {}},
       "reject_changes(docx, filter_json)\n--\n\n"
       "Reject the changes a filter selects and keep the rest tracked.",
       &selective_changes<true>},
      {"docx_to_pdf",
       {"docx_to_pdf",
        {R("docx"), O("compress"), O("revisions"), O("revision_palette"), O("move_comments"), O("changed_only")},
        {O("input_limits")}},
       "docx_to_pdf(docx, compress=False, revisions=\"conventional\", revision_palette=None, "
       "move_comments=False, changed_only=False, *, input_limits=None)\n--\n\nLay the document out as PDF.",
       &docx_to_pdf},
      {"docx_to_png",
       {"docx_to_png",
        {R("docx"), O("dpi"), O("revisions"), O("revision_palette"), O("move_comments"), O("changed_only")},
        {O("input_limits")}},
       "docx_to_png(docx, dpi=96.0, revisions=\"conventional\", revision_palette=None, "
       "move_comments=False, changed_only=False, *, input_limits=None)\n--\n\nRasterise every page to PNG.",
       &docx_to_png},
      {"render",
       {"render",
        {R("docx"), O("pdf"), O("png_dpi"), O("compress"), O("revisions"), O("revision_palette"), O("pages"),
         O("move_comments"), O("changed_only")},
        {O("input_limits")}},
       "render(docx, pdf=True, png_dpi=None, compress=False, revisions=\"conventional\", "
       "revision_palette=None, pages=None, move_comments=False, changed_only=False, *, input_limits=None)\n--\n\n"
       "One layout pass giving PDF, selected PNG pages and a report.",
       &render},
      {"diff_render_json",
       {"diff_render_json",
        {R("a"), R("b"), O("dpi"), O("overlay"), O("revisions"), O("revision_palette")}, {}},
       "diff_render_json(a, b, dpi=100.0, overlay=True, revisions=\"conventional\", "
       "revision_palette=None)\n--\n\nCompare the rendered pages of two documents pixel by pixel.",
       &diff_render_json},
      {"source_sha256", {"source_sha256", {R("docx")}, {}},
       "source_sha256(docx)\n--\n\nThe SHA-256 of the input bytes as 64 lower-case hex digits.",
       &source_sha256},
      {"inspect_json", {"inspect_json", {R("docx")}, {}},
       "inspect_json(docx)\n--\n\nThe inspection snapshot of a document as JSON.",
       &inspect_json},
      {"markdown", {"markdown", {R("docx"), O("track_changes")}, {}},
       "markdown(docx, track_changes=None)\n--\n\n"
       "Body paragraphs with ids, or Markdown with a tracked-change selection.",
       &markdown},
      {"edit_json", {"edit_json", {R("docx"), R("plan_json")}, {}},
       "edit_json(docx, plan_json)\n--\n\n"
       "Apply an edit plan (JSON) \u2192 `(ok, clean | None, redline | None, json)`.\n\n"
       "On success `json` is the report; on refusal it is the structured error\n"
       "(`code`, `operation`, `message`, `outcomes`) and both documents are `None`.\n"
       "Refusals are data, not exceptions: the Python layer raises\n"
       "`EditPlanError` from them so the outcomes stay attached.",
       &plan_function<EDIT_JSON>},
      {"preview_json", {"preview_json", {R("docx"), R("plan_json")}, {}},
       "preview_json(docx, plan_json)\n--\n\n"
       "Resolve an edit plan without producing documents \u2192 `(ok, json)`; `json`\n"
       "is the report or the structured error.",
       &plan_function<PREVIEW_JSON>},
      {"report_jsonl", {"report_jsonl", {R("report_json")}, {}},
       "report_jsonl(report_json)\n--\n\n"
       "The JSON-lines form of a report JSON (`load`, `op`..., `summary`).",
       &report_jsonl},
      {"capabilities_json", {"capabilities_json", {}, {}},
       "capabilities_json()\n--\n\nThe capabilities manifest of this build as JSON.",
       &capabilities_json, true},
      {"diff_json",
       {"diff_json", {R("old"), R("new")},
        {R("old_name"), R("new_name"), R("author"), R("date"), O("columns"), O("critic")}},
       "diff_json(old, new, *, old_name, new_name, author, date, columns=72, critic=False)\n--\n\n"
       "The changes from `old` to `new` (each Word bytes or Markdown text) \u2192\n"
       "`(text, hunks_json)`: the patch of the changed paragraphs at `columns`\n"
       "(0: not wrapped), or with `critic=True` the whole document as\n"
       "CriticMarkup and no hunks. `author` and `date` own the changes; a Word\n"
       "side is compared as `compare_documents` does, with them.",
       &diff_json},
      {"diff_unified",
       {"diff_unified", {R("old"), R("new")}, {O("old_name"), O("new_name"), O("context")}},
       "diff_unified(old, new, *, old_name=\"old.docx\", new_name=\"new.docx\", context=...)\n--\n\n"
       "Complete document text as a Git unified patch; no redline is constructed.",
       &diff_unified},
      {"diff_view",
       {"diff_view", {R("old"), R("new")}, {O("format"), O("context")}, true},
       "diff_view(old, new, *, format=\"github\", context=..., **view)\n--\n\n"
       "A document review view, with the core display window by default.",
       &diff_view},
      {"parse_cli_json",
       {"parse_cli_json", {R("arguments"), O("program"), O("supported")}, {}},
       "parse_cli_json(arguments, program=\"quorvel-redlines\", supported=None)\n--\n\n"
       "Parse a command-line argument vector into the task JSON.",
       &parse_cli_json},
      {"redline_documents",
       {"redline_documents", {R("old"), R("new")}, {R("author"), R("date")}},
       "redline_documents(old, new, *, author, date)\n--\n\n"
       "Word or Markdown sides as a Word tracked-changes document.",
       &redline_documents},
      {"redline_diff_json",
       {"redline_diff_json", {R("docx")}, {R("name"), R("author"), R("date"), O("columns"), O("own_only")}},
       "redline_diff_json(docx, *, name, author, date, columns=72, own_only=False)\n--\n\n"
       "The changes a Word redline tracks, as `diff_json`'s patch of the\n"
       "document named `name` \u2192 `(text, hunks_json)`. `own_only` keeps only the\n"
       "changes by `author` on `date` (an edit plan under `keep`).",
       &redline_diff_json},
      {"list_comments_json",
       {"list_comments_json", {R("docx"), O("author"), O("latest")}, {}},
       "list_comments_json(docx, author=None, latest=False)\n--\n\n"
       "Every comment with its thread and anchored text, as JSON.",
       &list_comments_json},
      {"append_json", {"append_json", {R("a"), R("b"), R("options_json")}, {}},
       "append_json(a, b, options_json)\n--\n\n"
       "Append B after A (`options_json` as `quorvel::append::AppendOptions`)\n"
       "\u2192 `(docx_bytes, warnings_json)`.",
       &append_json},
      {"validate_json", {"validate_json", {R("docx")}, {}},
       "validate_json(docx)\n--\n\nWord-validity findings as a JSON array.",
       &validate_json},
      {"repair_json", {"repair_json", {R("docx")}, {}},
       "repair_json(docx)\n--\n\nRepair what can be repaired; the findings that remain and those repaired.",
       &repair_json},
      {"audit_tracked_json", {"audit_tracked_json", {R("original"), R("edited"), R("author")}, {}},
       "audit_tracked_json(original, edited, author)\n--\n\n"
       "Check that every change between two documents is a revision by one author.",
       &audit_tracked_json},
      {"markdown_to_docx",
       {"markdown_to_docx", {R("text")},
        {O("reference"), O("page"), O("author"), O("date"), O("critic"), O("track_changes")}},
       "markdown_to_docx(text, *, reference=None, page=\"letter\", author=\"Redline\", date=None, "
       "critic=True, track_changes=\"all\")\n--\n\n"
       "Markdown (with CriticMarkup) \u2192 DOCX bytes, as `quorvel convert draft.md`.\n\n"
       "`page` is `letter` or `a4` and applies when there is no `reference`\n"
       "(a `.docx` whose styles and page setup are taken). `track_changes` is\n"
       "`all`, `accept` or `reject`. `date` defaults to the engine's fixed epoch\n"
       "so the same Markdown writes the same bytes. Images are written as their\n"
       "alt text: this entry point reads no files. Each engine warning (such as\n"
       "a `page` overridden by the reference) is raised as a `UserWarning`.",
       &markdown_to_docx},
      {"update_fields", {"update_fields", {R("docx")}, {O("input_limits")}},
       "update_fields(docx, *, input_limits=None)\n--\n\nRefresh field results.",
       &update_fields},
      {"scrub_json", {"scrub_json", {R("docx"), R("options_json")}, {}},
       "scrub_json(docx, options_json)\n--\n\nRemove identifying data.",
       &scrub_json},
      {"audit_json", {"audit_json", {R("docx"), O("rules")}, {O("input_limits")}},
       "audit_json(docx, rules=None, *, input_limits=None)\n--\n\nThe accessibility, style and structure audit.",
       &audit_json},
  };
  // The table is built on the first call and lives to the end of the process, so callers may keep
  // the reference.
  return table;
}

}  // namespace native
