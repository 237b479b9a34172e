// What the verdict's report and the matrix's page share: the escaping, the
// style sheet and the colour swatches.
#pragma once

#include <cstdint>
#include <string>

// Text made safe for HTML, in text and in attribute values (both quotes).
std::string html_escape(const std::string &s);

// The style sheet of every page the project writes, without <style>.
extern const char *const kHtmlStyle;

// A small square of the colour 0xRRGGBB, then `said` (escaped here).
std::string html_swatch(uint32_t rgb, const std::string &said);

// The anchor of a region of a program's page in the verdict's report, its
// row in the table of cells, e.g. "sysbuf_test-masked_blit-fuel-1" for
// "masked_blit fuel[1]"; `program` "between" for the two pages' table.
// The enlarged pictures of a differing region are at region_anchor(...) +
// "-enlarged".  The matrix's page links to both.
std::string region_anchor(const std::string &program, const std::string &region);
extern const char *const kEnlargedSuffix;  // "-enlarged"
