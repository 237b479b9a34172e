/*
 *    The check of the sprite sheet before the library's BMP loader sees it.
 *
 *    The loader trusts its file: run-length data that leaves the bitmap,
 *    sizes that overflow or that no file could hold, and offsets past the end
 *    of the file make it write outside its buffers, allocate gigabytes or
 *    spin, and palette indices past the end of the palette give colours
 *    from uninitialised memory.  sheet_refusal() reads the file once (the
 *    headers, and the pixels where run-length data must be walked or a
 *    short palette checked) and refuses every file that the loader cannot
 *    read safely and exactly; a file it accepts is handed to load_bitmap()
 *    unchanged.
 */

#ifndef SHEET_CHECK_H
#define SHEET_CHECK_H

/* The largest sheet accepted, in pixels: 4096 x 4096, 64 MB at 32 bits per
   pixel.  No sheet needs more video memory than that, and it keeps the
   loader's width x height x 4 well inside an int. */
#define SHEET_MAX_PIXELS 16777216L

/* NULL when the file may be handed to load_bitmap(); otherwise one sentence
   a user can act on, starting with the file name, e.g. "sheet.bmp: 124-byte
   BMP header; save it as a Windows 3 BMP (40-byte header)".  The sentence
   lives in a static buffer that the next call overwrites. */
const char *sheet_refusal(const char *path);

#endif
