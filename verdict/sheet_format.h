// What a sheet that is no BMP file is, by its first bytes, so that the
// verdict can name it and say how to make a BMP of it.
#pragma once

#include <string>

// "PNG", "JPEG", "GIF", "TIFF", "WebP", "Windows icon", "PPM/PGM/PBM",
// "ImageMagick MIFF", "Photoshop", "PDF"; "" for none of them (or a file
// that cannot be read).
std::string image_format_of(const std::string &path);

// The command that makes a BMP the library reads of `path`: "convert 'PATH'
// -compress none BMP3:sheet.bmp" (the path quoted for a shell).
std::string convert_line(const std::string &path);
