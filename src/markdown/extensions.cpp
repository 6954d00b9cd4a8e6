#include "markdown/extensions.h"

#include <mutex>

#include <cmark-gfm-core-extensions.h>

namespace markdown::extensions {

void ensure_registered() {
  // cmark-gfm's own guard is a plain flag: two first calls from two threads
  // would register twice.
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace markdown::extensions
