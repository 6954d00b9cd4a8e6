/*
 * Runs external tools through the shell and encodes small images in memory for tests. The shell
 * and file helpers report failure by value, as false, an empty path or nullopt, while the encoders
 * return a whole image as a string.
 */
#include "support/render_tools.h"

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace testrender {

bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string write_temp(const std::string& bytes, const std::string& suffix) {
  std::string tmpl = "/tmp/qrv-render-XXXXXX" + suffix;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkstemps overwrites the six X characters in place, hence the writable, NUL-terminated copy,
  // and it needs the suffix length to find them. Nothing here deletes the file afterwards.
  const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return {};
  ::close(fd);
  // The temporary stream closes at the end of this statement, so the data is flushed before the
  // path is returned.
  std::ofstream(buf.data(), std::ios::binary) << bytes;
  return buf.data();
}

std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0) out.append(chunk.data(), n);
  // pclose waits for the command and gives its status; a non-zero one discards even output already
  // read.
  const int rc = ::pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

std::string make_jpeg(std::uint32_t w, std::uint32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x * 3] = static_cast<unsigned char>(255 * x / (w ? w : 1));
      row[x * 3 + 1] = static_cast<unsigned char>(255 * c.next_scanline / (h ? h : 1));
      row[x * 3 + 2] = 128;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // Pointer and size are final only after jpeg_finish_compress, and the bytes must be copied out
  // before the malloc'ed buffer is freed.
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

std::string one_pixel_png() {
  const std::uint8_t px[3] = {1, 2, 3};
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = im.height = 1;
  im.format = PNG_FORMAT_RGB;
  std::string out(256, '\0');
  // Carries the buffer's capacity in and the number of bytes written out.
  png_alloc_size_t size = out.size();
  png_image_write_to_memory(&im, out.data(), &size, 0, px, 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace testrender
