// Names of the instructions of a Windows program or DLL built with debug
// information: function, source file and line, from MinGW's addr2line
// (x86_64-w64-mingw32-addr2line, or i686-w64-mingw32-addr2line for a 32-bit
// image) run on the exact file that ran.  Wine's debugger and the strict
// DirectDraw's log give addresses and module offsets only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One source site: "??" and line 0 where the debug information has none.
struct SourceSite {
  std::string function;
  std::string file;
  int line = 0;
};

// The PE image's machine and preferred base address, from its headers.
struct PeImage {
  bool x86_64 = false;  // else i386
  std::uint64_t image_base = 0;
};
// nullopt, with *error saying why, when `path` is no PE image.
std::optional<PeImage> read_pe_image(const std::string &path, std::string *error);

// Names absolute addresses (as the image lays out at its preferred base)
// in one addr2line call, bounded by timeout_ms.  For each address its
// sites, the innermost first: the function the instruction is in, then,
// where that was inlined, each function it was inlined into.  False, with
// *error saying why, when the tool cannot run, fails or says too little.
bool name_addresses(const std::string &path, const std::vector<std::uint64_t> &addresses, int timeout_ms,
                    std::vector<std::vector<SourceSite>> *sites, std::string *error);

// The same for offsets from the image's base (RVAs): ImageBase + RVA.
bool name_rvas(const std::string &path, const std::vector<std::uint64_t> &rvas, int timeout_ms,
               std::vector<std::vector<SourceSite>> *sites, std::string *error);

// "function at file:line", as addr2line -p writes it ("?? ??:0" for none).
std::string describe_site(const SourceSite &site);
