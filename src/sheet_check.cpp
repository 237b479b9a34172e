/*
 *    The check of the sprite sheet before the library's BMP loader sees it.
 *
 *    What the loader reads, and so what is checked here:
 *
 *    - the 14-byte file header ("BM", file size, pixel data offset) and a
 *      40-byte (Windows 3) or 12-byte (OS/2) information header, nothing
 *      else;
 *    - up to 256 palette entries, from the end of the header to the pixel
 *      data offset, and whatever lies between them and the offset, which
 *      it reads its way over; the pixels themselves start at that offset,
 *      except with bit fields, where they follow the three masks at once;
 *    - bottom-up rows, each padded to 4 bytes, of 1, 4, 8, 16 (5-5-5), 24 or
 *      32 bits per pixel; bit fields of 5-5-5 or 5-6-5 at 16 bits and of
 *      8-8-8 at 32 bits; RLE8 at 8 bits and RLE4 at 4 bits, the run-length
 *      data running from the offset to the end of the file.
 *
 *    The run-length data is walked exactly as the loader walks it, and every
 *    run, absolute run or delta that would take it outside the bitmap is
 *    refused, as is data that ends before the loader stops.
 *
 *    A palette index past the end of the palette gives a colour the loader
 *    never set (it comes from uninitialised memory, different from one run
 *    to the next), so at 8 bits or fewer every index the picture uses must
 *    be in the palette.
 *
 *    The file is opened once and read once, front to back, in blocks: the
 *    headers, the masks, for run-length files the run-length data up to
 *    where the loader stops, and uncompressed pixels only when their palette
 *    is shorter than their indices reach; the length of uncompressed pixels
 *    is checked against the size of the file.
 */

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "sheet_check.h"

#define FILE_HEADER_SIZE   14
#define WIN_HEADER_SIZE    40
#define OS2_HEADER_SIZE    12
#define BITFIELDS_OFFSET   (FILE_HEADER_SIZE + WIN_HEADER_SIZE + 12)

#define BI_RGB             0
#define BI_RLE8            1
#define BI_RLE4            2
#define BI_BITFIELDS       3

/* A width x height x 4 that overflows an int makes the loader write a whole
   picture into a tiny buffer; the sheet limit rules that out. */
typedef char sheet_limit_fits_an_int[(SHEET_MAX_PIXELS * 4 <= 2147483647L) ? 1 : -1];

static char refusal[512];

/* Formats the refusal: the file name, a colon and the reason. */
static const char *refuse(const char *path, const char *format, ...)
{
   va_list args;
   int used;

   used = snprintf(refusal, sizeof(refusal), "%s: ", path);
   if (used < 0 || used >= (int)sizeof(refusal))
      return refusal;
   va_start(args, format);
   vsnprintf(refusal + used, sizeof(refusal) - used, format, args);
   va_end(args);
   return refusal;
}

static unsigned long get16(const unsigned char *p)
{
   return p[0] | ((unsigned long)p[1] << 8);
}

static unsigned long get32(const unsigned char *p)
{
   return get16(p) | (get16(p + 2) << 16);
}

/* Signed 32-bit field: width and height are signed in the format. */
static long get32s(const unsigned char *p)
{
   unsigned long v = get32(p);
   return (v & 0x80000000UL) ? -(long)(~v & 0x7fffffffUL) - 1 : (long)v;
}

/* The pixels are read in blocks: getc() on every byte of a large file costs
   more than the library's own load of it. */
struct reader {
   FILE *f;
   unsigned char buf[4096];
   size_t at;
   size_t end;
};

/* Makes bytes available; false at the end of the file. */
static int fill(struct reader *r)
{
   if (r->at < r->end)
      return 1;
   r->end = fread(r->buf, 1, sizeof(r->buf), r->f);
   r->at = 0;
   return r->end > 0;
}

/* The next byte, or EOF at the end of the file. */
static int next_byte(struct reader *r)
{
   return fill(r) ? r->buf[r->at++] : EOF;
}

/* The largest palette index among n bytes of packed indices.  The loops
   keep to bytes so that the compiler can take many bytes at a time. */
static unsigned largest_index(const unsigned char *p, size_t n, int bits)
{
   unsigned char largest = 0, any = 0;
   size_t i;

   if (bits == 8) {
      for (i = 0; i < n; i++)
         largest = p[i] > largest ? p[i] : largest;
   }
   else if (bits == 4) {
      for (i = 0; i < n; i++) {
         largest = (unsigned char)(p[i] >> 4) > largest ? (unsigned char)(p[i] >> 4) : largest;
         largest = (unsigned char)(p[i] & 15) > largest ? (unsigned char)(p[i] & 15) : largest;
      }
   }
   else {
      for (i = 0; i < n; i++)
         any |= p[i];
      largest = any != 0;
   }
   return largest;
}

/* Where a row of packed palette indices lies, or the indices of an absolute
   run: `whole` bytes full of indices, then (at 4 or 1 bits) one byte of
   which only the first `rest` indices count, then padding; `size` bytes in
   all. */
struct packed {
   long whole;
   int rest;
   long size;
};

static struct packed packed_indices(long count, int bits, long size)
{
   struct packed p;
   int per_byte = 8 / bits;

   p.whole = count / per_byte;
   p.rest = (int)(count % per_byte);
   p.size = size;
   return p;
}

/* Reads the bytes of p, raising *largest to the largest index among the
   ones that count; false when the file ends first. */
static int read_indices(struct reader *r, const struct packed *p, int bits, unsigned *largest)
{
   long at = 0, n;
   size_t take;
   const unsigned char *s;
   unsigned v;

   while (at < p->size) {
      if (!fill(r))
         return 0;
      take = r->end - r->at;
      if (take > (size_t)(p->size - at))
         take = (size_t)(p->size - at);
      s = r->buf + r->at;
      if (at < p->whole) {
         n = p->whole - at < (long)take ? p->whole - at : (long)take;
         v = largest_index(s, (size_t)n, bits);
         *largest = v > *largest ? v : *largest;
      }
      if (p->rest && at <= p->whole && p->whole < at + (long)take) {
         /* the first `rest` indices of the byte, from its top bits down */
         v = s[p->whole - at] >> (8 - p->rest * bits);
         v = bits == 4 ? v : v != 0;
         *largest = v > *largest ? v : *largest;
      }
      r->at += take;
      at += (long)take;
   }
   return 1;
}

/* Walks run-length data from the current place in the file as the loader
   does: rows bottom-up, each ended by an end-of-line, the picture by an
   end-of-bitmap or by the end of the top row.  *largest becomes the largest
   palette index that the data draws with. */
static const char *walk_rle(struct reader *r, const char *path, long w, long h, int rle4,
                            unsigned *largest)
{
   struct packed absolute;
   long line = h - 1;
   long pos;
   int count, val, dx, dy;

   for (;;) {
      pos = 0;
      for (;;) {
         count = next_byte(r);
         val = next_byte(r);
         if (val == EOF)
            return refuse(path, "the RLE data ends in row %ld, before the end-of-bitmap marker",
                          line);
         if (count > 0) {
            /* a run of count pixels: of index val, or at 4 bits of the two
               indices in val by turns */
            if (pos + count > w)
               return refuse(path, "RLE data runs past the end of row %ld; save the sheet "
                             "uncompressed (with ImageMagick, convert in.png -compress none "
                             "BMP3:sheet.bmp)", line);
            if (rle4)
               val = count > 1 && (val & 15) > (val >> 4) ? (val & 15) : (val >> 4);
            *largest = (unsigned)val > *largest ? (unsigned)val : *largest;
            pos += count;
         }
         else if (val == 0) {
            /* end of line */
            break;
         }
         else if (val == 1) {
            /* end of bitmap */
            return NULL;
         }
         else if (val == 2) {
            /* delta: right and up (towards the top of the picture) */
            dx = next_byte(r);
            dy = next_byte(r);
            if (dy == EOF)
               return refuse(path, "the RLE data ends in row %ld, before the end-of-bitmap marker",
                             line);
            if (pos + dx > w || line - dy < 0)
               return refuse(path, "an RLE delta in row %ld moves outside the picture", line);
            pos += dx;
            line -= dy;
         }
         else {
            /* an absolute run of val indices, padded to 2 bytes */
            if (pos + val > w)
               return refuse(path, "an absolute RLE run goes past the end of row %ld", line);
            absolute = packed_indices(val, rle4 ? 4 : 8, rle4 ? (val + 3) / 4 * 2 : val + (val & 1));
            if (!read_indices(r, &absolute, rle4 ? 4 : 8, largest))
               return refuse(path, "the RLE data ends in row %ld, before the end-of-bitmap marker",
                             line);
            pos += val;
         }
      }
      line--;
      if (line < 0)
         return NULL;
   }
}

/* Reads h rows of uncompressed pixels of w indices from the current place
   in the file; *largest becomes the largest index among them (the padding
   of each row is not read by the loader as pixels).  The rows are there:
   the size of the file has been checked. */
static void scan_rows(struct reader *r, long w, long h, int bits, long stride, unsigned *largest)
{
   struct packed row = packed_indices(w, bits, stride);
   long y;

   for (y = 0; y < h; y++)
      read_indices(r, &row, bits, largest);
}

/* Checks an open regular file of size bytes. */
static const char *check_sheet(FILE *f, const char *path, long long size)
{
   unsigned char head[FILE_HEADER_SIZE + WIN_HEADER_SIZE + 12];
   size_t got;
   unsigned long header_size, bits, compression, offset;
   unsigned long red, green, blue;
   unsigned long entry_size, first_pixel, palette_bytes, entries;
   unsigned largest;
   long w, h;
   long long stride, rows;
   struct reader r;
   const char *result;

   if (size == 0)
      return refuse(path, "the file is empty; save the sheet as a BMP");

   got = fread(head, 1, FILE_HEADER_SIZE + 4, f);
   if (memcmp(head, "BM", got < 2 ? got : 2) != 0)
      return refuse(path, "not a BMP file (it does not start with \"BM\"); save the sheet as a BMP");
   if (got < FILE_HEADER_SIZE + 4)
      return refuse(path, "the file ends inside the BMP header");

   header_size = get32(head + FILE_HEADER_SIZE);
   if (header_size != WIN_HEADER_SIZE && header_size != OS2_HEADER_SIZE)
      return refuse(path, "%lu-byte BMP header; save it as a Windows 3 BMP (40-byte header)",
                    header_size);
   if (fread(head + FILE_HEADER_SIZE + 4, 1, header_size - 4, f) != header_size - 4)
      return refuse(path, "the file ends inside the BMP header");

   offset = get32(head + 10);
   if (header_size == WIN_HEADER_SIZE) {
      w = get32s(head + 18);
      h = get32s(head + 22);
      bits = get16(head + 28);
      compression = get32(head + 30);
      entry_size = 4;
   }
   else {
      w = (long)get16(head + 18);
      h = (long)get16(head + 20);
      bits = get16(head + 24);
      compression = BI_RGB;
      entry_size = 3;
   }

   /* size */
   if (h < 0)
      return refuse(path, "top-down BMP (negative height), which the library cannot read; "
                    "save it bottom-up");
   if (w < 1 || h < 1)
      return refuse(path, "%ld x %ld pixels; width and height must be at least 1", w, h);
   if ((long long)w * h > SHEET_MAX_PIXELS)
      return refuse(path, "%ld x %ld is larger than the sheet limit of %ld pixels (4096 x 4096)",
                    w, h, SHEET_MAX_PIXELS);

   /* format */
   switch (compression) {

      case BI_RGB:
         if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return refuse(path, "%lu bits per pixel; save it with 1, 4, 8, 16, 24 or 32", bits);
         break;

      case BI_RLE8:
      case BI_RLE4:
         if (bits != (compression == BI_RLE8 ? 8UL : 4UL))
            return refuse(path, "%s compression with %lu bits per pixel; save it uncompressed",
                          compression == BI_RLE8 ? "RLE8" : "RLE4", bits);
         break;

      case BI_BITFIELDS:
         if (bits != 16 && bits != 32)
            return refuse(path, "bit fields with %lu bits per pixel; save it as a 24-bit BMP", bits);
         if (fread(head + FILE_HEADER_SIZE + WIN_HEADER_SIZE, 1, 12, f) != 12)
            return refuse(path, "the file ends inside the bit-field masks");
         red = get32(head + 54);
         green = get32(head + 58);
         blue = get32(head + 62);
         if (!(bits == 16 && red == 0x7c00 && green == 0x03e0 && blue == 0x001f) &&
             !(bits == 16 && red == 0xf800 && green == 0x07e0 && blue == 0x001f) &&
             !(bits == 32 && red == 0xff0000 && green == 0xff00 && blue == 0xff))
            return refuse(path, "bit-field masks %lx/%lx/%lx at %lu bits per pixel; only 5-5-5 and "
                          "5-6-5 at 16 bits and 8-8-8 at 32 bits can be read, so save it as a "
                          "24-bit BMP", red, green, blue, bits);
         break;

      default:
         return refuse(path, "compression type %lu (not RLE8, RLE4 or bit fields); "
                       "save it uncompressed", compression);
   }

   /* where the pixels are */
   if ((long long)offset > size)
      return refuse(path, "the pixel data offset %lu is past the end of the file (%lld bytes)",
                    offset, size);
   if (compression == BI_BITFIELDS) {
      if (offset != BITFIELDS_OFFSET)
         return refuse(path, "the bit-field pixel data starts at byte %lu, not right after the "
                       "masks at byte %d; save it as a 24-bit BMP", offset, BITFIELDS_OFFSET);
      entries = 0;
   }
   else {
      /* The loader reads the palette from the end of the header up to the
         offset, at most 256 entries, and reads its way over whatever lies
         between them and the pixels, byte by byte: the file's size bounds
         that.  It counts the distance in an int. */
      palette_bytes = offset - (FILE_HEADER_SIZE + header_size);
      first_pixel = FILE_HEADER_SIZE + header_size + (bits <= 8 ? entry_size : 0);
      if (offset < first_pixel)
         return refuse(path, bits <= 8 ? "the pixel data offset %lu leaves no room for the palette"
                       : "the pixel data offset %lu lies inside the header", offset);
      if (offset > 2147483647UL)
         return refuse(path, "the pixel data starts at byte %lu, more than 2 GiB into the "
                       "file, where the library cannot find it; save the sheet again", offset);
      entries = entry_size == 4 ? (palette_bytes + 1) / 4 : palette_bytes / 3;
      if (entries > 256)
         entries = 256;
   }

   /* the pixels, and at 8 bits or fewer the palette indices they use */
   r.f = f;
   r.at = r.end = 0;
   largest = 0;
   if (compression == BI_RLE8 || compression == BI_RLE4) {
      if (fseek(f, (long)offset, SEEK_SET) != 0)
         return refuse(path, "cannot be read (%s)", strerror(errno));
      result = walk_rle(&r, path, w, h, compression == BI_RLE4, &largest);
      if (result)
         return result;
   }
   else {
      stride = ((long long)w * bits + 31) / 32 * 4;
      rows = (size - (long long)offset) / stride;
      if (rows < h)
         return refuse(path, "the pixel data ends after %lld of %ld rows; the file is cut short",
                       rows, h);
      if (bits > 8 || entries >= 1UL << bits)
         return NULL;
      if (fseek(f, (long)offset, SEEK_SET) != 0)
         return refuse(path, "cannot be read (%s)", strerror(errno));
      scan_rows(&r, w, h, (int)bits, (long)stride, &largest);
   }
   if (largest >= entries)
      return refuse(path, "the pixels use palette indices up to %u, but the palette has only "
                    "%lu entr%s (0 to %lu), so the library would draw them in undefined colours; "
                    "save it with a palette of every colour it uses, or as a 24-bit BMP",
                    largest, entries, entries == 1 ? "y" : "ies", entries - 1);
   return NULL;
}

const char *sheet_refusal(const char *path)
{
   struct stat st;
   FILE *f;
   const char *result;

   if (stat(path, &st) != 0)
      return refuse(path, "cannot be read (%s)", strerror(errno));
   if ((st.st_mode & S_IFMT) != S_IFREG)
      return refuse(path, "not a regular file");
   f = fopen(path, "rb");
   if (!f)
      return refuse(path, "cannot be read (%s)", strerror(errno));
   result = check_sheet(f, path, (long long)st.st_size);
   fclose(f);
   return result;
}
