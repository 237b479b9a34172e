// Fuzzes the check of sheet.bmp: every input goes to sheet_refusal() as the
// file it reads, and every input it accepts to the library's BMP loader,
// compiled here with AddressSanitizer.  An accepted file that the loader
// cannot read, or that makes it touch memory it must not, is a fault.
//
// With SHEET_FUZZ_UNCHECKED=1 in the environment every input goes to the
// loader unchecked: the suite uses that to see the sanitizer catch the
// loader's known overruns.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <allegro.h>

#include "sheet_check.h"

extern "C" BITMAP *sanitized_load_bmp(const char *filename, RGB *pal);

static char dir[] = "/tmp/sheet_fuzz_XXXXXX";
static char path[sizeof(dir) + 16];
static int unchecked;
static long inputs, accepted;

static void report(void)
{
   fprintf(stderr, "sheet_fuzz: %ld inputs, %ld accepted and read by the loader\n", inputs, accepted);
   unlink(path);
   rmdir(dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0 || !mkdtemp(dir))
      abort();
   set_color_depth(32);
   snprintf(path, sizeof(path), "%s/sheet.bmp", dir);
   unchecked = getenv("SHEET_FUZZ_UNCHECKED") != NULL;
   atexit(report);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   BITMAP *bmp;
   int fd;

   inputs++;
   fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
   if (fd < 0 || write(fd, data, size) != (ssize_t)size || close(fd) != 0)
      abort();
   if (!unchecked && sheet_refusal(path))
      return 0;

   bmp = sanitized_load_bmp(path, NULL);
   if (!bmp && !unchecked) {
      fprintf(stderr, "sheet_fuzz: the check accepted a file that the loader cannot read\n");
      abort();
   }
   if (bmp) {
      accepted++;
      destroy_bitmap(bmp);
   }
   return 0;
}
