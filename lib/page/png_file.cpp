/*
 * Encodes an Image as PNG in memory and moves PNG files to and from disk. png_bytes() drives
 * libpng's row writer, whose output append_bytes() collects in a string that write_png() then
 * stores. Reading takes libpng's simplified interface, which reports errors by return value, not
 * by a jump.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct File {
  std::FILE *f;
  ~File() {
    if (f) std::fclose(f);
  }
};

void set(std::string *error, const std::string &what) {
  if (error) *error = what;
}

}  // namespace

extern "C" void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

extern "C" void no_flush(png_structp) {}

std::string png_bytes(const Image &img) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "";
  }
  std::vector<png_byte> row(static_cast<size_t>(img.w) * 3);
  // libpng reports a write error by jumping back here, so this must stand before the writing
  // calls. row is built earlier so that the jump doesn't skip its destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &bytes, append_bytes, no_flush);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      uint32_t p = img.at(x, y);
      row[x * 3] = (p >> 16) & 0xff;
      row[x * 3 + 1] = (p >> 8) & 0xff;
      row[x * 3 + 2] = p & 0xff;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

bool write_png(const std::string &path, const Image &img, std::string *error) {
  const std::string bytes = png_bytes(img);
  // Encoding comes before fopen(), so a failure here leaves a file already at path as it was.
  if (bytes.empty()) return set(error, "libpng: cannot encode " + path), false;
  File out{std::fopen(path.c_str(), "wb")};
  if (!out.f) return set(error, path + ": " + std::strerror(errno)), false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.f) == bytes.size();
  // Kept because fclose() may change errno before the message is built.
  const int e = errno;
  // Buffered bytes may be written only now, so closing can fail even after a full fwrite().
  const bool closed = std::fclose(out.f) == 0;
  // Keeps File's destructor from closing the stream a second time.
  out.f = nullptr;
  if (!written || !closed) return set(error, path + ": " + std::strerror(written ? errno : e)), false;
  return true;
}

bool read_png(const std::string &path, Image *img, std::string *error) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str()))
    return set(error, path + ": " + pi.message), false;
  pi.format = PNG_FORMAT_RGB;
  std::vector<png_byte> buf(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr)) {
    set(error, path + ": " + pi.message);
    png_image_free(&pi);
    return false;
  }
  *img = Image(static_cast<int>(pi.width), static_cast<int>(pi.height));
  // The row stride of 0 above means rows without padding, so bytes 3i to 3i + 2 belong to px[i].
  for (size_t i = 0; i < img->px.size(); ++i)
    img->px[i] = (uint32_t{buf[i * 3]} << 16) | (uint32_t{buf[i * 3 + 1]} << 8) | buf[i * 3 + 2];
  return true;
}
