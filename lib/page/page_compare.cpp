/*
 * Sorts a captured page's wrong pixels by region and reports them as one line of text or as a
 * picture. compare_pages() finds each differing pixel's region in a table built once from the page
 * layout, and fills the Comparison that find(), first_wrong() and summary() read.
 * difference_image() works apart from that, straight from the pages.
 */
#include "page_compare.h"

#include <cstdio>

#include "page_layout.h"

namespace {

// Every page pixel's region, as an index into the list of region names.
struct RegionMap {
  std::vector<std::string> names;
  std::vector<int> index;

  // region_at() walks the cells and builds strings, so it is asked once per pixel here and later
  // comparisons need just an array lookup.
  RegionMap() : names(page_regions()), index(static_cast<size_t>(kPageW) * kPageH) {
    for (int y = 0; y < kPageH; ++y)
      for (int x = 0; x < kPageW; ++x) {
        std::string r = region_at(x, y);
        for (size_t i = 0; i < names.size(); ++i)
          if (names[i] == r) index[static_cast<size_t>(y) * kPageW + x] = static_cast<int>(i);
      }
  }
};

const RegionMap &region_map() {
  static const RegionMap map;
  return map;
}

}  // namespace

const RegionResult *Comparison::find(const std::string &region) const {
  for (const RegionResult &r : regions)
    if (r.region == region) return &r;
  return nullptr;
}

const RegionResult *Comparison::first_wrong() const {
  const RegionResult *first = nullptr;
  // Regions stand in layout order, not page order, so their first pixels are compared by row, then
  // column: (350, 20) comes before (30, 44).
  for (const RegionResult &r : regions)
    if (r.wrong && (!first || r.first_y < first->first_y ||
                    (r.first_y == first->first_y && r.first_x < first->first_x)))
      first = &r;
  return first;
}

std::string Comparison::summary(const std::function<std::string(uint32_t)> &colour) const {
  if (!size_matches) return "the capture is not a 640 x 480 page";
  const RegionResult *r = first_wrong();
  if (!r) return "same";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%s: %d pixel%s differ%s, first at (%d, %d): expected %s, got %s",
                r->region.c_str(), r->wrong, r->wrong == 1 ? "" : "s", r->wrong == 1 ? "s" : "",
                r->first_x, r->first_y, colour(r->expected).c_str(), colour(r->actual).c_str());
  std::string s = buf;
  int others = 0;
  for (const RegionResult &o : regions) others += (o.wrong && &o != r);
  if (others) s += " (and " + std::to_string(others) + " more region" + (others == 1 ? "" : "s") + ")";
  return s;
}

Comparison compare_pages(const Image &actual, const Image &expected, const PixelsSame &same) {
  const RegionMap &map = region_map();
  Comparison cmp;
  for (const std::string &n : map.names) cmp.regions.push_back({n});
  // On a size mismatch the regions are listed with zero counts and wrong stays 0, so callers must
  // look at size_matches or same().
  if (actual.w != kPageW || actual.h != kPageH || expected.w != kPageW || expected.h != kPageH) {
    cmp.size_matches = false;
    return cmp;
  }
  for (int y = 0; y < kPageH; ++y)
    for (int x = 0; x < kPageW; ++x) {
      uint32_t a = actual.at(x, y), e = expected.at(x, y);
      if (same ? same(a, e) : a == e) continue;
      // cmp.regions was filled in the order of map.names, so the table's index fits both.
      RegionResult &r = cmp.regions[map.index[static_cast<size_t>(y) * kPageW + x]];
      if (r.wrong++ == 0) {
        r.first_x = x;
        r.first_y = y;
        r.expected = e;
        r.actual = a;
      }
      ++cmp.wrong;
    }
  return cmp;
}

Image difference_image(const Image &actual, const Image &expected) {
  return difference_image(actual, expected, expected, {});
}

Image difference_image(const Image &actual, const Image &expected, const Image &background,
                       const PixelsSame &same) {
  Image diff(expected.w, expected.h);
  for (int y = 0; y < expected.h; ++y)
    for (int x = 0; x < expected.w; ++x) {
      const uint32_t want = expected.at(x, y), e = background.at(x, y);
      // The bounds come first so that at() isn't called outside a smaller capture; what the
      // capture lacks counts as wrong. background must cover expected's size.
      bool wrong = x >= actual.w || y >= actual.h ||
                   !(same ? same(actual.at(x, y), want) : actual.at(x, y) == want);
      if (wrong) {
        diff.at(x, y) = 0xff2020;
      } else {
        // A quarter of the brightness, in grey, so the layout stays readable.
        uint32_t lum = (((e >> 16) & 0xff) * 3 + ((e >> 8) & 0xff) * 6 + (e & 0xff)) / 40;
        // The weights 3 + 6 + 1 make 10, and 40 is four times that: white gives 2550 / 40 = 63, or
        // 0x3f3f3f.
        diff.at(x, y) = (lum << 16) | (lum << 8) | lum;
      }
    }
  return diff;
}
