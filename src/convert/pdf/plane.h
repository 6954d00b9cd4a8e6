// A plane of picture bytes (RGB triples or alpha), shared by every holder:
// a picture decoded once is drawn by each of its references, and handed to
// the page's display list, without a copy of its pixels. Read-only; a
// holder that changes the pixels takes its own copy with edit().
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace convert::pdf {

class Plane {
 public:
  Plane() = default;
  Plane(std::vector<std::uint8_t> bytes)  // NOLINT: a plane stands for its bytes
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  Plane(std::initializer_list<std::uint8_t> bytes) : Plane(std::vector<std::uint8_t>(bytes)) {}
  Plane(std::string_view bytes)  // NOLINT
      : Plane(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {}
  Plane(const std::string& bytes) : Plane(std::string_view(bytes)) {}  // NOLINT
  Plane(const char* bytes) : Plane(std::string_view(bytes)) {}         // NOLINT

  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  std::uint8_t operator[](std::size_t i) const { return (*bytes_)[i]; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  const std::vector<std::uint8_t>& vector() const {
    static const std::vector<std::uint8_t> none;
    return bytes_ ? *bytes_ : none;
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT
  // A copy of the bytes to change; assign it back to share the result.
  std::vector<std::uint8_t> edit() const { return vector(); }
  // Whether the two hold one and the same copy.
  bool same(const Plane& o) const { return bytes_ == o.bytes_; }

  friend bool operator==(const Plane& a, const Plane& b) { return a.same(b) || a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const Plane& a, const Plane& b) { return a.view() <=> b.view(); }
  friend bool operator==(const Plane& a, const std::vector<std::uint8_t>& b) { return a.vector() == b; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace convert::pdf
