// The extension module quorvel_redlines._native: two-phase initialisation,
// module attributes and the call frame every function stands in.
#include <array>
#include <exception>
#include <new>
#include <utility>

#include "binding.h"
#include "functions.h"

namespace native {
namespace {

constexpr std::size_t FUNCTION_COUNT = 36;

// Raises the internal-stop exception; a failure while preparing it leaves
// nothing sound to report, so the process stops.
PyObject* stop(const char* what) noexcept {
  try {
    return binding::raise_internal_stop(what);
  } catch (...) {
    Py_FatalError("quorvel_redlines: uncaught internal failure at the module boundary");
  }
}

// Throws and catches one exception the first time a thread calls in, while
// memory is still plentiful: the runtime's per-thread exception state and
// the unwinder's tables then exist before a call can exhaust memory, so the
// first std::bad_alloc of a thread can always be thrown and caught.
void prepare_thread_for_exceptions() noexcept {
  static thread_local bool ready = false;
  if (ready) return;
  ready = true;
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
}

// Runs one table entry inside the boundary guard: an internal stop never
// unwinds into the interpreter. Running out of memory is MemoryError.
PyObject* call_entry(std::size_t index, PyObject* args, PyObject* kwargs) {
  const Function& f = functions()[index];
  prepare_thread_for_exceptions();
  try {
    binding::Args matched;
    if (!binding::match(f.signature, args, kwargs, matched)) return nullptr;
    return f.handler(matched);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return stop(e.what());
  } catch (...) {
    return stop("");
  }
}

template <std::size_t I>
PyObject* trampoline(PyObject*, PyObject* args, PyObject* kwargs) {
  return call_entry(I, args, kwargs);
}

template <std::size_t I>
PyObject* trampoline_noargs(PyObject*, PyObject*) {
  return call_entry(I, nullptr, nullptr);
}

template <std::size_t... I>
std::array<PyMethodDef, FUNCTION_COUNT + 1> make_methods(std::index_sequence<I...>) {
  const auto& table = functions();
  return {PyMethodDef{
              table[I].name,
              table[I].no_arguments ? reinterpret_cast<PyCFunction>(&trampoline_noargs<I>)
                                    : reinterpret_cast<PyCFunction>(
                                          reinterpret_cast<void (*)()>(&trampoline<I>)),
              table[I].no_arguments ? METH_NOARGS : (METH_VARARGS | METH_KEYWORDS),
              table[I].doc}...,
          PyMethodDef{nullptr, nullptr, 0, nullptr}};
}

std::array<PyMethodDef, FUNCTION_COUNT + 1>& methods() {
  static auto m = make_methods(std::make_index_sequence<FUNCTION_COUNT>{});
  return m;
}

int exec_module(PyObject* module) {
  if (functions().size() != FUNCTION_COUNT) {
    PyErr_SetString(PyExc_SystemError, "function table has the wrong size");
    return -1;
  }
  if (PyModule_AddStringConstant(module, "__version__", QRV_VERSION) < 0) return -1;
  PyObject* error = binding::quorvel_error_type();
  Py_INCREF(error);
  if (PyModule_AddObject(module, "QuorvelError", error) < 0) {
    Py_DECREF(error);
    return -1;
  }
  return PyModule_AddFunctions(module, methods().data());
}

PyModuleDef_Slot SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT,
    "_native",
    nullptr,
    0,
    nullptr,
    SLOTS,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace native

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native(void) {
  return PyModuleDef_Init(&native::MODULE);
}
