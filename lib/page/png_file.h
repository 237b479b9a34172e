// Reading and writing Images as PNG files.
#pragma once

#include <string>

#include "image.h"

// Writes an 8-bit RGB PNG; returns false (and sets *error) on failure.
bool write_png(const std::string &path, const Image &img, std::string *error = nullptr);

// Reads any PNG libpng understands, as RGB; returns false on failure.
bool read_png(const std::string &path, Image *img, std::string *error = nullptr);
