#include "png_file.h"

#include <png.h>

#include <cstdio>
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

bool write_png(const std::string &path, const Image &img, std::string *error) {
  File out{std::fopen(path.c_str(), "wb")};
  if (!out.f) return set(error, path + ": cannot create"), false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return set(error, "libpng: out of memory"), false;
  }
  std::vector<png_byte> row(static_cast<size_t>(img.w) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return set(error, path + ": write failed"), false;
  }
  png_init_io(png, out.f);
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
  if (std::fflush(out.f) != 0) return set(error, path + ": write failed"), false;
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
  for (size_t i = 0; i < img->px.size(); ++i)
    img->px[i] = (uint32_t{buf[i * 3]} << 16) | (uint32_t{buf[i * 3 + 1]} << 8) | buf[i * 3 + 2];
  return true;
}
