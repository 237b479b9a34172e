// Reading and writing Images as PNG files.
#pragma once

#include <string>

#include "image.h"

// The bytes of an 8-bit RGB PNG of the image; "" when libpng fails (out of
// memory).
std::string png_bytes(const Image &img);

// Writes png_bytes() to a file; returns false (and sets *error, with the
// system's reason) when it cannot be written in full.
bool write_png(const std::string &path, const Image &img, std::string *error = nullptr);

// Reads any PNG libpng understands, as RGB; returns false on failure.
bool read_png(const std::string &path, Image *img, std::string *error = nullptr);
