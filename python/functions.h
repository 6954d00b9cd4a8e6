// The module's function table: the 36 functions in registration order, each
// with its parameter description, docstring and handler.
#pragma once

#include "binding.h"

namespace native {

struct Function {
  const char* name;
  binding::Signature signature;
  const char* doc;  // text signature, "--", a blank line, the description
  PyObject* (*handler)(binding::Args& args);
  bool no_arguments = false;
};

// The table, in registration order.
const std::vector<Function>& functions();

}  // namespace native
