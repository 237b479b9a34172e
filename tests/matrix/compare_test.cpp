// The comparison of two runs (tools/compare.sh's compare_report), on made-up
// leg folders: each rule for a leg, program and region, a leg in one run
// only, several runs of a leg, a verdict's results, and sides that cannot be
// read.  No leg is run.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "leg_state.h"
#include "page_layout.h"
#include "process.h"
#include "results_fixture.h"
#include "test_support.h"

namespace {

using fixture::json;
using fixture::kDrewXwin;
using fixture::results;
using fixture::write;

// A leg's files: its results, its exit status, driver.txt.
struct FakeLeg {
  // Absent and empty are different cases here: killed() has no results at all, while the last
  // test's empty-results leg has results that are an empty text.
  std::optional<std::string> results, status, driver;
};

// The baseline for the other legs. In each of these makers that keeps its results, the first
// argument of results() is the number that also stands in the exit status text.
FakeLeg right() { return {results(0).dump(), "0\n", kDrewXwin}; }
// `wrong` and `rgb` leave the region's state at "differs" but change what was drawn, so two such
// legs compare as a change unless both arguments match.
FakeLeg differs(int wrong, const std::string &rgb = "#0000ff") {
  return {results(1, true, wrong, "", rgb).dump(), "1\n", kDrewXwin};
}
FakeLeg no_page() { return {results(2, false).dump(), "2\n", ""}; }
// Only the results are damaged; the exit status and driver text stay those of right(). The cut has
// to fall inside the dump: substr would return a text of 700 characters or fewer whole, and the
// leg would then be judged right.
FakeLeg cut() { return {results(0).dump().substr(0, 700), "0\n", kDrewXwin}; }
// 143 is the shell's status for a process ended by SIGTERM, 128 + 15.
FakeLeg killed() { return {std::nullopt, "143\n", ""}; }
// Both pages judged and right, then membuf_test did not end after its key.
FakeLeg hung() {
  json r = results(2);
  Problem p;
  p.kind = ProblemKind::did_not_end, p.detail = "still running 10000 ms after the key";
  // Index 1 is membuf_test; the entry at index 0 keeps its state, so only one of the two programs
  // is reported as not ending.
  r["programs"][1]["state"] = "did not end";
  r["programs"][1]["problems"] = json::array({problem_json(p)});
  return {r.dump(), "2\n", kDrewXwin};
}
FakeLeg another_driver() {
  // The results and status are those of right(), so a "not judged" for this leg can come only from
  // the driver lines.
  return {results(0).dump(), "0\n", "sysbuf_test: driver DGA2 DGA 2.0\nmembuf_test: driver DGA2 DGA 2.0\n"};
}

void write_leg(const std::string &dir, const FakeLeg &l) {
  fixture::write_leg(dir, {l.results, fixture::status_of(l.status), l.driver.value_or("")});
}

// A matrix's OUT as tools/matrix.sh leaves it (matrix.json, OUT/LEG/), one
// run of each leg.
void write_matrix(const std::string &out, const std::vector<std::pair<std::string, FakeLeg>> &legs) {
  // The library and state texts are the same for every leg, so an expected kind can come only from
  // the files in the leg's own folder. With one run, those files lie directly in OUT/LEG, with no
  // run-K folder between.
  json matrix = {{"format", 2}, {"runs", 1}, {"library", "made up"}, {"legs", json::array()}};
  for (const auto &[name, leg] : legs) {
    matrix["legs"].push_back({{"leg", name}, {"state", "made up"}});
    write_leg(out + "/" + name, leg);
  }
  std::filesystem::create_directories(out);
  write(out + "/matrix.json", matrix.dump());
}

struct Compared {
  ExitStatus status;
  std::string out;  // stdout and stderr
  // leg, program, region -> {old, new, kind}, from compare.tsv
  std::map<std::string, std::vector<std::string>> lines;
  std::string header;
  // Counts each line after the header, also a malformed or repeated one, which `lines` would drop
  // or merge under one key.
  size_t line_count = 0;
  json j;
  std::string html;
};

// The leg comes first and is closed by the separator, so a search for "x11-16|" at the start of a
// key finds that leg alone.
std::string key(const std::string &leg, const std::string &program, const std::string &region) {
  return leg + "|" + program + "|" + region;
}

// Runs the report tool on two sides and collects all it wrote. The output names under `dir` are
// fixed, so a second call with the same folder writes over the first one's; a test that checks
// that nothing was written needs a fresh folder.
Compared compare(const TempDir &dir, const std::string &old_side, const std::string &new_side) {
  Compared c;
  std::string error;
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(run_to_end({{build_file(COMPARE_REPORT), "--legs", legs_file(), old_side, new_side, dir / "cmp"}, "", {},
                          dir / "out.txt", dir / "err.txt"},
                         30000, &c.status, &error))
      << error;
  c.out = read_file(dir / "out.txt") + read_file(dir / "err.txt");
  std::istringstream in(read_file(dir / "cmp/compare.tsv"));
  std::getline(in, c.header);
  for (std::string line; std::getline(in, line); ++c.line_count) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    // getline yields no field after a final tab: "a\tb\t" gives two fields, not three. A line
    // whose last column is empty therefore fails the count of six below.
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    EXPECT_EQ(f.size(), 6u) << line;
    // A malformed line has already been reported above; leaving it out keeps the indexes within
    // the vector.
    if (f.size() == 6) c.lines[key(f[0], f[1], f[2])] = {f[3], f[4], f[5]};
  }
  // With exceptions off, a missing or cut file gives a discarded value instead of a throw, so
  // callers check is_object() before they rely on the content.
  c.j = json::parse(read_file(dir / "cmp/compare.json"), nullptr, false);
  c.html = read_file(dir / "cmp/compare.html");
  return c;
}

const char *const kRegion = "masked_blit fuel[1]";  // the one region the fixture's results make differ

struct RuleCase {
  const char *name;
  FakeLeg old_leg, new_leg;
  const char *region_kind;  // masked_blit fuel[1]'s, in both programs
  const char *other_kind;   // every other region's
  const char *region_old, *region_new;  // its states in compare.tsv
  // The comparison's expected exit status: 1 in each row where either kind is a regression, else
  // 0. Differs then not judged is only a change for the one region, yet gives 1 because the other
  // regions went from right to not judged.
  int status;
};

// A kind follows from the two states: right to anything else is a regression, anything else to
// right a fix, differs to not judged a change. Between two differing legs the content decides: 12
// against 13, or blue against green, is a change, and equal arguments are unchanged.
const RuleCase kRuleCases[] = {
    {"AgainstItselfNothingChanges", right(), right(), "unchanged", "unchanged", "right", "right", 0},
    {"RightThenDiffersIsARegression", right(), differs(12), "regression", "unchanged", "right", "differs", 1},
    {"DiffersThenRightIsAFix", differs(12), right(), "fix", "unchanged", "differs", "right", 0},
    {"OtherPixelsAreAChange", differs(12), differs(13), "change", "unchanged", "differs", "differs", 0},
    {"OtherColoursAreAChange", differs(12), differs(12, "#00ff00"), "change", "unchanged", "differs", "differs", 0},
    {"TheSameFaultIsUnchanged", differs(12), differs(12), "unchanged", "unchanged", "differs", "differs", 0},
    // What judges nothing is never right.
    {"NoPageIsARegression", right(), no_page(), "regression", "regression", "right", "not judged", 1},
    {"CutResultsAreARegression", right(), cut(), "regression", "regression", "right", "not judged", 1},
    {"NoResultsAreARegression", right(), killed(), "regression", "regression", "right", "not judged", 1},
    {"AnotherDriverIsARegression", right(), another_driver(), "regression", "regression", "right", "not judged", 1},
    {"NotJudgedThenRightIsAFix", no_page(), right(), "fix", "fix", "not judged", "right", 0},
    {"DiffersThenNotJudgedIsAChange", differs(12), no_page(), "change", "regression", "differs", "not judged", 1},
    // A hang after the key is no drawing fault: its judged cells count.
    {"AHangAfterTheKeyIsNoRegression", right(), hung(), "unchanged", "unchanged", "right", "right", 0},
    {"AHangThenRightIsUnchanged", hung(), right(), "unchanged", "unchanged", "right", "right", 0},
    {"DiffersThenAHangIsAFix", differs(12), hung(), "fix", "unchanged", "differs", "right", 0},
};

// gtest finds this by argument-dependent lookup, so it must stay in RuleCase's namespace; without
// it a failing case would be printed as raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

class CompareRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CompareRules, EveryRegionOfBothPrograms) {
  const RuleCase &c = GetParam();
  TempDir dir;
  write_matrix(dir / "old", {{"x11-24", c.old_leg}});
  write_matrix(dir / "new", {{"x11-24", c.new_leg}});
  const Compared r = compare(dir, dir / "old", dir / "new");
  ASSERT_TRUE(r.status.exited && r.status.code == c.status) << r.status.describe() << "\n" << r.out;
  EXPECT_EQ(r.header, "#leg\tprogram\tregion\told\tnew\tkind");
  // Together with the lookup of each expected key below, this total rules out extra and repeated
  // lines.
  EXPECT_EQ(r.line_count, kProgramCount * page_regions().size());
  // Tallied from compare.tsv, then used as the expected numbers for the JSON and the page, so the
  // three outputs are held against each other.
  std::map<std::string, int> kinds;
  for (Program p : kPrograms)
    for (const std::string &region : page_regions()) {
      SCOPED_TRACE(std::string(program_name(p)) + " " + region);
      const auto line = r.lines.find(key("x11-24", program_name(p), region));
      // Must stop the test here, since the lines below dereference the iterator.
      ASSERT_NE(line, r.lines.end());
      const bool it = region == kRegion;
      EXPECT_EQ(line->second[2], it ? c.region_kind : c.other_kind);
      if (it) {
        EXPECT_EQ(line->second[0], c.region_old);
        EXPECT_EQ(line->second[1], c.region_new);
      }
      ++kinds[line->second[2]];
    }
  // The JSON and the text say the same; the page puts regressions first.
  ASSERT_TRUE(r.j.is_object()) << r.out;
  EXPECT_EQ(r.j["exit_status"], c.status);
  for (const auto &[kind, n] : kinds) EXPECT_EQ(r.j["counts"][kind], n) << kind;
  EXPECT_NE(r.out.find("(exit status " + std::to_string(c.status) + ")\n"), std::string::npos) << r.out;
  const size_t regressions = r.html.find("<section id=\"regression\">"), fixes = r.html.find("<section id=\"fix\">"),
               changes = r.html.find("<section id=\"change\">"), unchanged = r.html.find("id=\"unchanged\"");
  EXPECT_EQ(regressions != std::string::npos, kinds.count("regression") > 0);
  EXPECT_EQ(fixes != std::string::npos, kinds.count("fix") > 0);
  EXPECT_EQ(changes != std::string::npos, kinds.count("change") > 0);
  ASSERT_NE(unchanged, std::string::npos);
  // Order is compared only for sections that were found: npos is the largest size_t, so a missing
  // section would count as coming last.
  if (regressions != std::string::npos) {
    EXPECT_LT(regressions, unchanged);
    if (changes != std::string::npos) {
      EXPECT_LT(regressions, changes);
    }
  }
  // The unchanged regions are one folded line.
  EXPECT_NE(r.html.find("<summary>" + std::to_string(kinds["unchanged"]) + " regions unchanged</summary>"),
            std::string::npos);
  // A region shown links both runs' reports, at the region.
  if (kinds.count("regression") || kinds.count("fix") || kinds.count("change")) {
    // The links are relative to cmp/compare.html, hence the "../". In the anchor, "masked_blit
    // fuel[1]" follows the program's name as "masked_blit-fuel-1".
    EXPECT_NE(r.html.find("href=\"../old/x11-24/report.html#sysbuf_test-masked_blit-fuel-1\">old report</a>"),
              std::string::npos);
    EXPECT_NE(r.html.find("href=\"../new/x11-24/report.html#sysbuf_test-masked_blit-fuel-1\">new report</a>"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CompareRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase> &i) { return i.param.name; });

// A leg that did not end after its key is named with its reason, on the
// text and the page, on the side where it did not end.
TEST(Compare, AHangAfterTheKeyIsNamed) {
  TempDir dir;
  write_matrix(dir / "old", {{"x11-24", right()}});
  write_matrix(dir / "new", {{"x11-24", hung()}});
  const Compared r = compare(dir, dir / "old", dir / "new");
  // The hung leg's own status is 2, but its regions all stay right, so the comparison still exits
  // with 0.
  ASSERT_TRUE(r.status.exited && r.status.code == 0) << r.out;
  EXPECT_NE(r.out.find("did not end: x11-24 (new): did not end: every cell of both pages judged and right, but "
                       "membuf_test did not end after the key"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.html.find("<li class=\"hung\" data-leg=\"x11-24\">x11-24 (new): "), std::string::npos) << r.html;
  EXPECT_EQ(r.j["new"]["legs"][0]["state"], "did not end");
}

// A leg in one run only: every region of it new, or gone; no regression.
TEST(Compare, ALegInOneRunOnlyIsNewOrGone) {
  TempDir dir;
  write_matrix(dir / "both", {{"x11-24", right()}, {"x11-16", differs(3)}});
  write_matrix(dir / "one", {{"x11-24", right()}});
  // The same two folders are compared in both directions; only the order of the sides decides
  // between gone and new.
  for (const auto &[old_side, new_side, kind] :
       {std::tuple{"both", "one", "gone"}, std::tuple{"one", "both", "new"}}) {
    SCOPED_TRACE(kind);
    const Compared r = compare(dir, dir / old_side, dir / new_side);
    // Holds although x11-16 has a differing region: with no other side to compare it to, that is
    // no regression.
    ASSERT_TRUE(r.status.exited && r.status.code == 0) << r.out;
    int found = 0;
    for (const auto &[k, line] : r.lines) {
      const bool of_x11_16 = k.rfind("x11-16|", 0) == 0;
      EXPECT_EQ(line[2], of_x11_16 ? kind : "unchanged") << k;
      if (!of_x11_16) continue;
      ++found;
      // The side without the leg shows "-": index 1, the new state, when it is gone, and index 0,
      // the old state, when it is new. The std::string makes this compare text, not pointers.
      EXPECT_EQ(line[kind == std::string("gone") ? 1 : 0], "-") << k;
    }
    EXPECT_EQ(found, static_cast<int>(kProgramCount * page_regions().size()));
    EXPECT_NE(r.out.find(std::string(kind) + ": x11-16: differs\n"), std::string::npos) << r.out;
    const std::string legs = kind == std::string("new") ? "1 new leg" : "1 leg gone";
    EXPECT_NE(r.out.find(legs), std::string::npos) << r.out;
    EXPECT_NE(r.html.find("<section id=\"" + std::string(kind) + "\"><h2>" + legs + "</h2>\n<ul><li data-leg=\"x11-16\">"),
              std::string::npos)
        << r.html;
  }
}

// Several runs of a leg (matrix.json, OUT/LEG/run-K): right only when every
// run was.
TEST(Compare, ARegionIsRightOnlyWhenEveryRunWas) {
  TempDir dir;
  write_matrix(dir / "old", {{"x11-24", right()}});
  std::filesystem::create_directories(dir / "new");
  // Written by hand because write_matrix makes single runs only. This side has format 1 and the
  // old one format 2, so both must be readable. The braces of "legs" nest as pair, object, array;
  // one level fewer would make it an object.
  write(dir / "new/matrix.json", json({{"format", 1}, {"runs", 3}, {"legs", {{{"leg", "x11-24"}}}}}).dump());
  write_leg(dir / "new/x11-24/run-1", right());
  // The faulty run is the middle one, so a tool that looked at only the first or only the last run
  // would miss it.
  write_leg(dir / "new/x11-24/run-2", differs(4));
  write_leg(dir / "new/x11-24/run-3", right());
  const Compared r = compare(dir, dir / "old", dir / "new");
  ASSERT_TRUE(r.status.exited && r.status.code == 1) << r.out;
  EXPECT_EQ(r.lines.at(key("x11-24", "sysbuf_test", kRegion))[2], "regression");
  EXPECT_EQ(r.lines.at(key("x11-24", "sysbuf_test", "caption 1"))[2], "unchanged");
  // The link must lead to the run that differs, not merely to the leg's first.
  EXPECT_NE(r.html.find("href=\"../new/x11-24/run-2/report.html#sysbuf_test-masked_blit-fuel-1\">new report</a>"),
            std::string::npos);
}

// A verdict's results, as a file or in its folder, against another's.
TEST(Compare, AVerdictsResultsAgainstAnothers) {
  TempDir dir;
  write_leg(dir / "old", right());
  write_leg(dir / "new", differs(7));
  // The old side is given as a folder and the new one as the results file itself, which covers
  // both forms in one run.
  const Compared r = compare(dir, dir / "old", dir / "new" + "/" + kResultsFile);
  ASSERT_TRUE(r.status.exited && r.status.code == 1) << r.out;
  // Neither side has a matrix.json to name its leg, so the lines carry "verdict" in the leg
  // column.
  EXPECT_EQ(r.lines.at(key("verdict", "membuf_test", kRegion))[2], "regression");
  EXPECT_EQ(r.lines.at(key("verdict", "membuf_test", "background"))[2], "unchanged");
}

// A side that cannot be read is status 2, named, and no comparison is
// written.
TEST(Compare, ASideThatCannotBeReadIsStatusTwo) {
  TempDir dir;
  write_matrix(dir / "good", {{"x11-24", right()}});
  std::filesystem::create_directories(dir / "empty");
  // The same cut leg inside a matrix only makes its regions not judged, with status 1; as a whole
  // side it leaves nothing to compare, which is status 2.
  write_leg(dir / "cut-verdict", cut());
  std::filesystem::create_directories(dir / "cut-matrix");
  write(dir / "cut-matrix/matrix.json", std::string("{\"format\": 1, \"runs\": 1, \"legs\": [{\"leg\""));
  write_leg(dir / "empty-results", {std::string(), "0\n", ""});
  for (const char *side : {"no-such-folder", "empty", "cut-verdict", "cut-matrix", "empty-results"})
    for (bool as_old : {true, false}) {
      SCOPED_TRACE(std::string(side) + (as_old ? " as OLD" : " as NEW"));
      // A fresh folder for each run, so that a compare.tsv found below could only have been
      // written by this one.
      TempDir work;
      const Compared r = as_old ? compare(work, dir / side, dir / "good") : compare(work, dir / "good", dir / side);
      EXPECT_TRUE(r.status.exited && r.status.code == 2) << r.status.describe() << "\n" << r.out;
      EXPECT_NE(r.out.find(std::string("the ") + (as_old ? "old" : "new") + " run cannot be read: " + dir / side),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(std::filesystem::exists(work / "cmp/compare.tsv"));
    }
}

}  // namespace
