// markdown::extensions: the one registration of cmark-gfm's core extensions
// that every Markdown reader of this library waits for.
#pragma once

namespace markdown::extensions {

// Registers cmark-gfm's core extensions once per process; safe to call from
// any thread, any number of times.
void ensure_registered();

}  // namespace markdown::extensions
