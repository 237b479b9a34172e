/*
 * Turns addresses in a PE image into source sites by running addr2line on it and parsing the text
 * it writes. The image's headers come first: the machine picks the tool, and the preferred base
 * turns RVAs into absolute addresses. name_rvas only adds that base and hands over to
 * name_addresses, which collects the output in a temporary folder and cuts it into one chain of
 * sites per address.
 */
#include "pe_symbols.h"

#include <fstream>
#include <sstream>

#include "process.h"

namespace {

// Reads an unsigned integer of T's size at a file offset; *value is left alone when the file is
// too short.
template <typename T>
bool read_at(std::ifstream &in, std::streamoff offset, T *value) {
  in.seekg(offset);
  std::uint8_t bytes[sizeof(T)];
  if (!in.read(reinterpret_cast<char *>(bytes), sizeof bytes)) return false;
  T v = 0;
  // From the last byte down, whatever the host's byte order: 64 86 gives 0x86, then 0x8664.
  for (size_t i = sizeof bytes; i-- > 0;) v = static_cast<T>((v << 8) | bytes[i]);  // little-endian
  *value = v;
  return true;
}

std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// "file:line" or "file:line (discriminator N)", as addr2line writes it.
void parse_location(const std::string &text, SourceSite *site) {
  std::string location = text;
  const size_t extra = location.find(" (discriminator");
  if (extra != std::string::npos) location.erase(extra);
  // The last colon, since a path may hold one itself: "C:/a.c:12" gives "C:/a.c" and 12.
  const size_t colon = location.rfind(':');
  if (colon == std::string::npos) {
    site->file = location;
    return;
  }
  site->file = location.substr(0, colon);
  try {
    site->line = std::stoi(location.substr(colon + 1));
  } catch (...) {
    site->line = 0;
  }
}

}  // namespace

std::optional<PeImage> read_pe_image(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::uint32_t pe_offset = 0, signature = 0;
  std::uint16_t machine = 0, magic = 0;
  // The word at 0x3c locates the signature "PE\0\0"; the machine follows its 4 bytes, and the
  // optional header starts after the 20-byte file header, at 24.
  if (!read_at(in, 0x3c, &pe_offset) || !read_at(in, pe_offset, &signature) || signature != 0x00004550 ||
      !read_at(in, pe_offset + 4, &machine) || !read_at(in, pe_offset + 24, &magic)) {
    *error = path + ": not a PE image";
    return std::nullopt;
  }
  PeImage image;
  image.x86_64 = machine == 0x8664;
  if (magic == 0x20b) {
    // PE32+ has an 8-byte ImageBase at 24 in the optional header; PE32 has a 4-byte one at 28.
    if (read_at(in, pe_offset + 24 + 24, &image.image_base)) return image;
  } else if (magic == 0x10b) {
    std::uint32_t base = 0;
    if (read_at(in, pe_offset + 24 + 28, &base)) {
      image.image_base = base;
      return image;
    }
  }
  *error = path + ": no optional header of PE32 or PE32+";
  return std::nullopt;
}

bool name_addresses(const std::string &path, const std::vector<std::uint64_t> &addresses, int timeout_ms,
                    std::vector<std::vector<SourceSite>> *sites, std::string *error) {
  sites->clear();
  // No addresses is a success, without the image being opened.
  if (addresses.empty()) return true;
  const std::optional<PeImage> image = read_pe_image(path, error);
  if (!image) return false;
  const std::string tool = image->x86_64 ? "x86_64-w64-mingw32-addr2line" : "i686-w64-mingw32-addr2line";
  // -a: each address's lines start with the address itself, so that an
  // address's inlined callers (-i) are told from the next address.
  std::vector<std::string> argv = {tool, "-a", "-f", "-C", "-i", "-e", path};
  for (std::uint64_t a : addresses) argv.push_back(hex(a));
  TempDir dir("pe_symbols");
  ProcessSpec spec{argv, "", {}, dir / "out.txt", dir / "err.txt"};
  ExitStatus status;
  std::string why;
  if (!run_to_end(spec, timeout_ms, &status, &why)) {
    *error = tool + " did not run to its end: " + why;
    return false;
  }
  if (!status.exited || status.code != 0) {
    *error = tool + " ended with " + status.describe() + ": " + read_file(dir / "err.txt");
    return false;
  }
  std::istringstream out(read_file(dir / "out.txt"));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(out, line)) lines.push_back(line);
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].rfind("0x", 0) != 0) {
      *error = tool + " wrote an unexpected line: " + lines[i];
      return false;
    }
    std::vector<SourceSite> chain;
    // Function and location lines alternate until the next address: "0x401000", "f", "a.c:3", "g",
    // "b.c:9" gives one chain, f then g.
    for (++i; i < lines.size() && lines[i].rfind("0x", 0) != 0; i += 2) {
      SourceSite site;
      site.function = lines[i];
      if (i + 1 < lines.size()) parse_location(lines[i + 1], &site);
      chain.push_back(site);
    }
    sites->push_back(chain);
  }
  // Callers pair the two lists by index, so a differing count is a failure.
  if (sites->size() != addresses.size()) {
    *error = tool + " named " + std::to_string(sites->size()) + " of " + std::to_string(addresses.size()) +
             " addresses";
    return false;
  }
  return true;
}

bool name_rvas(const std::string &path, const std::vector<std::uint64_t> &rvas, int timeout_ms,
               std::vector<std::vector<SourceSite>> *sites, std::string *error) {
  const std::optional<PeImage> image = read_pe_image(path, error);
  if (!image) return false;
  std::vector<std::uint64_t> addresses;
  // For example, base 0x400000 and RVA 0x1234 give 0x401234.
  for (std::uint64_t rva : rvas) addresses.push_back(image->image_base + rva);
  return name_addresses(path, addresses, timeout_ms, sites, error);
}

std::string describe_site(const SourceSite &site) {
  if (site.function == "??" && (site.file.empty() || site.file == "??")) return "?? ??:0";
  return site.function + " at " + (site.file.empty() ? "??" : site.file) + ":" + std::to_string(site.line);
}
