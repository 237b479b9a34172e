// The library started without a system driver, for drawing off-screen: no
// window and no keyboard, while bitmaps, the BMP loader and the font work as
// in the programs.
#pragma once

#include "image.h"

struct BITMAP;

// Starts the library once per process, at 32 bits per pixel.
void start_offscreen_library();

// The pixels of a 32-bit bitmap as an Image.
Image image_of(BITMAP *bmp);

// A 32-bit colour of the library as 0xRRGGBB.
uint32_t rgb_of(int colour);
