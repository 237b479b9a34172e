/*
 * Builds the small pieces of HTML that pages are assembled from, as plain strings with no state
 * kept between calls. Text goes through html_escape, which html_swatch applies to its label
 * itself, so a caller hands that label over unescaped. Links depend on region_anchor giving the
 * same id for the same program and region wherever it is called, with kEnlargedSuffix added for
 * the second target. In the style sheet, an svg inside .picture lies over its img and turns
 * transparent on hover, so the bare picture can be seen.
 */
#include "html.h"

#include "image.h"

// Each input character is looked at once and the result goes to a separate string, so the & of an
// entity just written is not escaped again: a<b becomes a&lt;b. Escaping twice does show: a second
// pass would turn &lt; into &amp;lt;, so pass raw text only.
std::string html_escape(const std::string &s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

// The colour goes into the style attribute as hex_colour returns it; only the label is escaped.
std::string html_swatch(uint32_t rgb, const std::string &said) {
  return "<span class=\"swatch\" style=\"background:" + hex_colour(rgb) + "\"></span>" + html_escape(said);
}

std::string region_anchor(const std::string &program, const std::string &region) {
  std::string id = program;
  // True when a dash is owed before the next kept character. It starts true so that the program
  // and the region are separated.
  bool dash = true;
  for (char c : region) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) {
      // A run of other characters costs one dash, written only once a kept character follows. In
      // "masked_blit fuel[1]" the space and the [ each become a dash, while the closing ] leaves
      // none at the end. An empty region gives the program's name alone.
      if (dash) id += '-';
      id += c;
    }
    dash = !word;
  }
  return id;
}

// Carries its own leading dash, so it is appended directly to an anchor. The extern declaration in
// html.h gives this const external linkage; without it the name would be local to this source
// file.
const char *const kEnlargedSuffix = "-enlarged";

// The verdict's report first; the matrix's table (table.matrix) after it.
const char *const kHtmlStyle = R"(
body { font-family: sans-serif; margin: 1em 2em; color: #111; background: #fff; }
h2 { margin-top: 1.6em; border-bottom: 1px solid #ccc; }
.verdict { font-size: 1.2em; padding: .5em 1em; border-radius: 4px; }
.status0 { background: #d4f4d4; } .status1 { background: #fde0c0; } .status2 { background: #f6c4c4; }
.problem { color: #a00000; font-weight: bold; }
.pictures { display: flex; flex-wrap: nowrap; gap: 1.5em; margin: 1em 0; }
.pictures figure { flex: 0 1 640px; min-width: 0; }
figure { margin: 0; }
figcaption { font-size: .9em; max-width: 640px; margin-top: .3em; }
.picture { position: relative; line-height: 0; display: inline-block; background: #000; max-width: 100%; }
.picture img { image-rendering: pixelated; display: block; max-width: 100%; height: auto; }
.picture svg { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.picture:hover svg { opacity: 0; }
.pictures.sheet figure { flex: none; }
.sheet .picture, .sheet .picture img { max-width: none; }
.faults { display: flex; flex-wrap: wrap; column-gap: 3em; }
.region-fault h3 { font-size: 1em; margin: .8em 0 .3em; max-width: 50em; }
.enlarged { display: flex; flex-wrap: nowrap; gap: 1em; margin: .6em 0 1.4em; align-items: flex-start; }
.enlarged figure { flex: none; }
.zoom { position: relative; overflow: hidden; background: #000; line-height: 0; }
.zoom img { position: absolute; image-rendering: pixelated; max-width: none; }
.zoom svg { position: absolute; left: 0; top: 0; }
details.folded > summary { cursor: pointer; padding: 2px 0; }
.note { background: #eef4ff; padding: .4em .8em; border-left: 4px solid #6a8fd8; }
table { border-collapse: collapse; margin: .5em 0; }
th, td { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }
tr.differs td { background: #fde0c0; }
tr.unjudged td { color: #777; }
.swatch { display: inline-block; width: .9em; height: .9em; border: 1px solid #666;
          vertical-align: middle; margin-right: .3em; }
pre { background: #f3f3f3; padding: .5em; white-space: pre-wrap; max-width: 100em; }
code { background: #f3f3f3; padding: 0 .2em; }
#run, p.said { overflow-wrap: anywhere; }
table.matrix { font-size: 12px; table-layout: fixed; width: 100%; }
table.matrix col.rows { width: 10em; }
table.matrix th, table.matrix td { border-color: #bbb; padding: 2px 3px; text-align: center;
                                   overflow-wrap: anywhere; white-space: normal; }
table.matrix th.row { text-align: left; font-weight: normal; }
table.matrix td.info { font-size: 11px; overflow-wrap: break-word; }
table.matrix details > summary { list-style: none; }
table.matrix span.runs { display: block; }
table.matrix a.run { display: inline-block; min-width: 1.4em; margin: 1px; border: 1px solid #999; }
table.matrix .right, table.matrix .ok { background: #d9f2d9; }
table.matrix .known { background: #fff0c0; }
table.matrix .na { background: #e4e4e4; }
table.matrix .bad { background: #f7c6c6; }
table.matrix .hung, li.hung, p.hung { background: #e3d7f4; }
table.matrix td a { color: inherit; text-decoration: none; display: block; }
table.matrix td a:hover { text-decoration: underline; }
table.matrix td a + br { display: none; }
table.matrix td.bad, table.matrix td.known { font-size: 11px; }
table.matrix span.wrong { display: block; }
table.matrix span.wrong + span.wrong { margin-top: .3em; }
table.matrix details summary { cursor: pointer; }
)";
