// compare_report: what changed between two runs, for tools/compare.sh and
// tools/matrix.sh --against (the rules: compare.h).
//
//   compare_report --legs LEGS.tsv OLD NEW OUT
//       writes OUT/compare.tsv, OUT/compare.txt, OUT/compare.json and
//       OUT/compare.html, and prints compare.txt
//   compare_report --legs LEGS.tsv --check SIDE
//       only reads SIDE, as OLD or NEW is read
//
// OLD, NEW and SIDE are each a matrix's OUT or a verdict's results (the file,
// or its folder).  Exit status: 1 with any regression, 0 otherwise; 2 when a
// side cannot be read, on a bad command line or a file not written.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "compare.h"
#include "compare_page.h"
#include "legs.h"
#include "output_files.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "compare_report: %s\n"
               "usage: compare_report --legs LEGS.tsv OLD NEW OUT\n"
               "       compare_report --legs LEGS.tsv --check SIDE\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv, {"--legs", "--check"}, {}, &given, &why)) return usage(why);
  const std::string legs_file = given.value("--legs"), check = given.value("--check");
  const std::vector<std::string> &args = given.rest;
  if (legs_file.empty()) return usage("give --legs");
  std::vector<Leg> legs;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) return std::fprintf(stderr, "compare_report: %s\n", error.c_str()), 2;
  if (!check.empty()) {
    if (!args.empty()) return usage("--check takes one side");
    Side side;
    if (!read_side(check, legs, &side, &error))
      return std::fprintf(stderr, "compare_report: cannot be read: %s\n", error.c_str()), 2;
    return 0;
  }
  if (args.size() != 3) return usage("give OLD, NEW and OUT");
  Side sides[2];
  for (int i = 0; i < 2; ++i)
    if (!read_side(args[i], legs, &sides[i], &error)) {
      std::fprintf(stderr, "compare_report: the %s run cannot be read: %s (exit status 2)\n", i ? "new" : "old",
                   error.c_str());
      return 2;
    }
  const std::string &out = args[2];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  const std::vector<CompareLine> lines = compare_sides(sides[0], sides[1]);
  const std::string text = compare_text(sides[0], sides[1], lines);
  // All or none: a page without its table is not the comparison.
  OutputFiles files;
  const std::string written[] = {out + "/compare.tsv", out + "/compare.txt", out + "/compare.json",
                                 out + "/compare.html"};
  files.write(written[0], compare_tsv(lines)) && files.write(written[1], text) &&
      files.write(written[2], compare_json(sides[0], sides[1], lines)) &&
      files.write(written[3], compare_html(sides[0], sides[1], lines, out));
  std::fputs(text.c_str(), stdout);
  if (!files.failures().empty()) {
    for (const std::string &path : written) std::remove(path.c_str());
    for (const std::string &f : files.failures()) std::fprintf(stderr, "compare_report: not written: %s\n", f.c_str());
    return 2;
  }
  std::printf("compare: %s\n", written[3].c_str());
  return compare_status(lines);
}
