/*
 * Recognises a file's format from its first 16 bytes and builds the shell command that converts it
 * to BMP. The two functions are independent: the command is the same whatever the format.
 */
#include "sheet_format.h"

#include <cstdio>
#include <cstring>

std::string image_format_of(const std::string &path) {
  unsigned char head[16] = {};
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // The length check keeps a short file from matching on the zeros that fill the rest of head.
  // Lengths are explicit because some signatures contain zero bytes.
  auto starts = [&](const char *magic, size_t n, size_t at = 0) {
    return got >= at + n && std::memcmp(head + at, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (starts("\xff\xd8\xff", 3)) return "JPEG";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF";
  // RIFF is a container shared with other formats; bytes 4 to 7 hold a size, so the type is at 8.
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "WebP";
  if (starts("\0\0\1\0", 4)) return "Windows icon";
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return "PPM/PGM/PBM";
  if (starts("id=ImageMagick", 14)) return "ImageMagick MIFF";
  if (starts("8BPS", 4)) return "Photoshop";
  if (starts("%PDF", 4)) return "PDF";
  return "";
}

std::string convert_line(const std::string &path) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens
  // them: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "convert " + quoted + "' -compress none BMP3:sheet.bmp";
}
