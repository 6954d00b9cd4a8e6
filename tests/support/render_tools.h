// Test support for the page writers: running poppler and qpdf on bytes,
// and small JPEG and PNG encoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testrender {

// Whether a command-line tool is on PATH.
bool have_tool(const std::string& name);

// Writes bytes to a fresh temporary file and returns its path.
std::string write_temp(const std::string& bytes, const std::string& suffix);

// Runs a shell command; its standard output, or nothing when it fails.
std::optional<std::string> run(const std::string& command);

// A baseline JPEG of w x h pixels with a colour gradient.
std::string make_jpeg(std::uint32_t w, std::uint32_t h);

// A PNG of one RGB pixel (1, 2, 3).
std::string one_pixel_png();

}  // namespace testrender
