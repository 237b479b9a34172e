// The matrix's state rules (verdict/matrix/leg_state.h), from synthetic leg
// folders: a results file as the verdict writes it, the recorded exit
// status, driver.txt, the library's patches.  No leg is run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "history_page.h"
#include "leg_state.h"
#include "legs.h"
#include "matrix_page.h"
#include "page_layout.h"
#include "test_support.h"

namespace {

using nlohmann::json;

// A verdict's results: `status`, and per program whether its page was seen
// and how many pixels of masked_blit fuel[1] are wrong; `stderr` is the
// first program's.
json results(int status, bool pages = true, int wrong = 0, const std::string &stderr_text = "") {
  json r = {{"format", 1}, {"exit_status", status}, {"headline", "what the verdict says"}, {"problem", ""}};
  r["programs"] = json::array();
  for (Program p : kPrograms) {
    json program = {{"name", program_name(p)}, {"page_seen", pages}, {"ms_to_page", pages ? json(41.6) : json()},
                    {"retries", json::array()}, {"visual", pages ? json("depth 24 TrueColor") : json()},
                    {"problems", pages ? json::array() : json::array({"no page: ended before its page was shown"})},
                    {"stderr", p == kPrograms[0] ? stderr_text : ""}};
    program["regions"] = json::array();
    for (const std::string &region : page_regions()) {
      json r = {{"region", region}, {"state", pages ? "ok" : "not judged"}};
      if (pages) r["wrong"] = 0;
      if (pages && wrong && region == "masked_blit fuel[1]")
        r = {{"region", region}, {"state", "differs"}, {"wrong", wrong}, {"first", {{"x", 1}, {"y", 2}}},
             {"expected", {{"pixel", 0}, {"rgb", "#000000"}, {"said", "#000000"}}},
             {"actual", {{"pixel", 255}, {"rgb", "#0000ff"}, {"said", "#0000ff"}}}};
      program["regions"].push_back(r);
    }
    r["programs"].push_back(program);
  }
  return r;
}

const std::string kDrewXwin = "sysbuf_test: driver XWIN X11 window\nmembuf_test: driver XWIN X11 window\n";
const char *const kFailed = "main.cpp:46: set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) failed: no overlay\n";

struct StateCase {
  const char *name;
  bool optional, known_fault;
  std::optional<std::string> results;  // the file's text; nullopt: no file
  std::optional<std::string> status;
  std::string driver;                  // driver.txt
  const char *state;
  int code;
  const char *note;                    // a part of the note; "" for none
  bool intermittent = false;           // expect: intermittent
  std::optional<std::string> patches = std::nullopt;  // patches.tsv; nullopt: none recorded
  std::optional<std::string> build = std::nullopt;    // build.txt; nullopt: the library built
};

// The leg's fix (its fixed_by) among the library's patches, and not.
const std::string kWithTheFix = "harness\twine-keyboard-guid.patch\nfix\tthe-fix.patch\n";
const std::string kWithAnotherFix = "harness\twine-keyboard-guid.patch\nfix\tanother-fix.patch\n";

const StateCase kStateCases[] = {
    {"Right", false, false, results(0).dump(), "0\n", kDrewXwin, "right", 0, ""},
    {"Differs", false, false, results(1, true, 12).dump(), "1\n", kDrewXwin, "differs", 1, ""},
    {"KnownFault", false, true, results(1, true, 12).dump(), "1\n", kDrewXwin, "known fault", 0, "the reason"},
    {"KnownFaultRightIsXpass", false, true, results(0).dump(), "0\n", kDrewXwin, "XPASS", 1,
     "declared a known fault (the reason), but every cell is right"},
    {"OptionalDriverNotAvailable", true, false, results(2, false, 0, kFailed).dump(), "2\n", "", "not available", 0,
     "set_gfx_mode failed: no overlay"},
    {"DefaultDriverFailingIsNotJudged", false, false, results(2, false, 0, kFailed).dump(), "2\n", "", "not judged",
     2, "set_gfx_mode failed: no overlay; XWIN is not optional"},
    {"NoPageIsNotJudged", true, false, results(2, false).dump(), "2\n", "", "not judged", 2,
     "what the verdict says (exit status 2)"},
    // Another driver drawing decides before the pixels: right pixels of the
    // wrong driver judge nothing.
    {"AnotherDriverDrew", false, false, results(0).dump(), "0\n",
     "sysbuf_test: driver DGA2 DGA 2.0\nmembuf_test: driver XWIN X11 window\n", "not judged", 2,
     "asked for XWIN, but sysbuf_test drew with DGA2"},
    {"AnotherDriverOnAKnownFault", false, true, results(1, true, 3).dump(), "1\n",
     "sysbuf_test: driver XWIN X11 window\nmembuf_test: driver DGA2 DGA 2.0\n", "not judged", 2,
     "membuf_test drew with DGA2"},
    // Nor does a page whose driver was not recorded: right pixels prove no
    // driver.
    {"NoDriverRecorded", false, false, results(0).dump(), "0\n",
     "sysbuf_test: driver XWIN X11 window\nmembuf_test: no driver recorded\n", "not judged", 2,
     "which driver drew is not recorded for membuf_test"},
    // What was not written, or not whole, is never right.
    {"NoResultsFile", false, false, std::nullopt, "0\n", kDrewXwin, "not judged", 2, "no results.json"},
    {"EmptyResultsFile", false, false, "", "0\n", kDrewXwin, "not judged", 2, "an empty results.json"},
    {"TruncatedResultsFile", false, false, results(0).dump().substr(0, 700), "0\n", kDrewXwin, "not judged", 2,
     "not JSON"},
    {"ResultsWithoutPrograms", false, false, json({{"format", 1}, {"exit_status", 0}, {"headline", "x"}}).dump(),
     "0\n", kDrewXwin, "not judged", 2, "lacks what a verdict holds"},
    {"ResultsOfAnotherFormat", false, false, [] { json r = results(0); r["format"] = 2; return r.dump(); }(), "0\n",
     kDrewXwin, "not judged", 2, "format 2"},
    {"NoStatusRecorded", false, false, results(0).dump(), std::nullopt, kDrewXwin, "not judged", 2,
     "exit status was not recorded"},
    {"EmptyStatus", false, false, results(0).dump(), "", kDrewXwin, "not judged", 2, "exit status was not recorded"},
    {"StatusAndResultsDisagree", false, false, results(0).dump(), "2\n", kDrewXwin, "not judged", 2,
     "ended with status 2, but its results say 0"},
    {"VerdictKilled", false, false, std::nullopt, "143\n", "", "not judged", 2, "ended with status 143"},
    // A known fault and its fix: right with the fix is the fix proven; a
    // fix that leaves cells differing is no fix; another fix is no excuse
    // for a pass, nor is the same patch given as a fault.
    {"FixedByItsFix", false, true, results(0).dump(), "0\n", kDrewXwin, "fixed by the-fix.patch", 0,
     "the known fault (the reason) is gone with the fix", false, kWithTheFix},
    {"FixGivenButCellsDiffer", false, true, results(1, true, 12).dump(), "1\n", kDrewXwin, "differs", 1,
     "the library has the fix the-fix.patch of its known fault (the reason), and still cells differ", false,
     kWithTheFix},
    {"RightWithAnotherFixIsXpass", false, true, results(0).dump(), "0\n", kDrewXwin, "XPASS", 1,
     "but every cell is right", false, kWithAnotherFix},
    {"TheFixGivenAsAFaultFixesNothing", false, true, results(0).dump(), "0\n", kDrewXwin, "XPASS", 1,
     "but every cell is right", false, std::string("fault\tthe-fix.patch\n")},
    {"KnownFaultWithAnotherFix", false, true, results(1, true, 12).dump(), "1\n", kDrewXwin, "known fault", 0,
     "the reason", false, kWithAnotherFix},
    // An intermittent fault as released is right or a known fault, never
    // XPASS; with its fix, as a deterministic one.
    {"IntermittentRight", false, false, results(0).dump(), "0\n", kDrewXwin, "right", 0, "", true},
    {"IntermittentShowing", false, false, results(1, true, 255).dump(), "1\n", kDrewXwin, "known fault", 0,
     "the reason", true},
    {"IntermittentFixed", false, false, results(0).dump(), "0\n", kDrewXwin, "fixed by the-fix.patch", 0,
     "is gone with the fix", true, kWithTheFix},
    {"IntermittentWithItsFixDiffers", false, false, results(1, true, 255).dump(), "1\n", kDrewXwin, "differs", 1,
     "and still cells differ", true, kWithTheFix},
    {"NotAvailableWithTheFix", true, false, results(2, false, 0, kFailed).dump(), "2\n", "", "not available", 0,
     "set_gfx_mode failed: no overlay", true, kWithTheFix},
    // A right leg is right whatever patches its library had; a list of
    // patches that cannot be read judges nothing.
    {"RightLegWithPatches", false, false, results(0).dump(), "0\n", kDrewXwin, "right", 0, "", false, kWithTheFix},
    {"EmptyPatchesList", false, false, results(0).dump(), "0\n", kDrewXwin, "right", 0, "", false, std::string()},
    {"PatchesListNotKindAndName", false, true, results(0).dump(), "0\n", kDrewXwin, "not judged", 2,
     "patches.tsv: line 2 is not KIND<tab>FILE NAME", false, std::string("fix\tthe-fix.patch\nthe-fix.patch\n")},
    {"PatchOfUnknownKind", false, true, results(0).dump(), "0\n", kDrewXwin, "not judged", 2,
     "patches.tsv: line 1", false, std::string("mend\tthe-fix.patch\n")},
    // A library that did not build for the leg's system: not judged, with
    // the build's reason, whatever else is in the folder.
    {"LibraryDidNotBuild", false, false, std::nullopt, "2\n", "", "not judged", 2,
     "the Linux build of the library failed: build_library.sh: no configure", false, std::nullopt,
     std::string("the Linux build of the library failed: build_library.sh: no configure\n")},
    {"LibraryDidNotBuildBesideOldResults", false, false, results(0).dump(), "0\n", kDrewXwin, "not judged", 2,
     "the Windows build of the library failed", false, std::nullopt,
     std::string("the Windows build of the library failed: no cross compiler\n")},
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class LegStates : public ::testing::TestWithParam<StateCase> {};

void write(const std::string &path, const std::optional<std::string> &text) {
  if (!text) return;
  std::ofstream(path, std::ios::binary) << *text;
}

TEST_P(LegStates, FromTheLegsFiles) {
  const StateCase &c = GetParam();
  TempDir dir;
  write(dir / kResultsFile, c.results);
  write(dir / kStatusFile, c.status);
  write(dir / kDriverFile, c.driver);
  write(dir / kPatchesFile, c.patches);
  write(dir / kBuildFile, c.build);
  Leg leg;
  leg.name = "x11-24", leg.system = "x11", leg.driver = "XWIN", leg.renderer = "-";
  leg.optional = c.optional, leg.known_fault = c.known_fault, leg.intermittent = c.intermittent;
  leg.reason = "the reason";
  if (c.known_fault || c.intermittent) leg.fixed_by = "the-fix.patch";
  const LegOutcome o = judge_leg(leg, read_leg_files(dir.path()));
  EXPECT_EQ(o.state, c.state);
  EXPECT_EQ(o.code, c.code);
  if (*c.note)
    EXPECT_NE(o.note.find(c.note), std::string::npos) << o.note;
  else
    EXPECT_EQ(o.note, "");

  // The report says the same: the state in matrix.tsv, the exit status.
  Matrix m;
  m.legs = {leg};
  m.outcomes = {o};
  EXPECT_EQ(m.status(), c.code);
  const std::string tsv = matrix_tsv(m);
  EXPECT_NE(tsv.find("\nx11-24\tx11\tXWIN\t" + std::string(c.state) + "\t"), std::string::npos) << tsv;
  EXPECT_NE(matrix_text(m).find(std::string(" ") + c.state + " "), std::string::npos) << matrix_text(m);
}

INSTANTIATE_TEST_SUITE_P(Table, LegStates, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase> &i) { return i.param.name; });

// The worst leg decides the matrix's exit status; each region's cell of the
// page says which program drew it wrong, and an escaped note stays text.
TEST(MatrixReport, WorstLegDecidesAndThePageEscapes) {
  Leg a, b;
  a.name = "x11-24", a.system = "x11", a.driver = "XWIN", a.renderer = "-";
  b = a;
  b.name = "x11-16", b.depth = 16, b.asserted = false, b.reported_why = "fails <now> & 'then'";
  TempDir dir;
  write(dir / kResultsFile, results(1, true, 5).dump());
  write(dir / kStatusFile, std::string("1\n"));
  write(dir / kDriverFile, kDrewXwin);
  Matrix m;
  m.legs = {a, b};
  m.outcomes = {judge_leg(a, read_leg_files(dir.path())), judge_leg(b, read_leg_files(dir / "none"))};
  m.library = "a <library> & 'its' patch";
  EXPECT_EQ(m.outcomes[0].state, "differs");
  EXPECT_EQ(m.outcomes[1].state, "not judged");
  EXPECT_EQ(m.status(), 2);
  const std::string html = matrix_html(m);
  EXPECT_NE(html.find("a &lt;library&gt; &amp; &#39;its&#39; patch"), std::string::npos);
  EXPECT_NE(html.find("reported only: fails &lt;now&gt; &amp; &#39;then&#39;"), std::string::npos);
  EXPECT_NE(html.find("data-leg=\"x11-24\" data-region=\"masked_blit fuel[1]\">sysbuf: 5 px, membuf: 5 px<br>"),
            std::string::npos);
  EXPECT_NE(html.find("data-leg=\"x11-16\" data-region=\"masked_blit fuel[1]\">–</td>"), std::string::npos);
  EXPECT_NE(html.find("data-leg=\"x11-24\" data-region=\"masked_blit fuel[0]\">ok</td>"), std::string::npos);
  EXPECT_NE(matrix_tsv(m).find("\tdiffers\tsysbuf_test=XWIN membuf_test=XWIN\tsysbuf_test masked_blit fuel[1];"
                               "membuf_test masked_blit fuel[1]\t"),
            std::string::npos)
      << matrix_tsv(m);
}

// Every leg says which patches its library had, each with its kind, and the
// retries it needed, on the page, in matrix.txt and in matrix.tsv; an X11 leg
// that recorded none ran on the installed library, a Windows leg that
// recorded none is said to have recorded none.  A run as released says so
// in the page's title.
TEST(MatrixReport, EachLegsPatchesAndRetries) {
  Leg x, w, bare;
  x.name = "x11-24", x.system = "x11", x.driver = "XWIN", x.renderer = "-";
  w.name = "dxwn-32-gl", w.system = "windows", w.driver = "DXWN", w.renderer = "gl";
  bare = w;
  bare.name = "dxwn-16-gl", bare.depth = 16;
  TempDir dir;
  auto file = [&](const std::string &leg, const char *name) { return dir / leg + "/" + name; };
  for (const char *leg : {"x11-24", "dxwn-32-gl", "dxwn-16-gl"}) {
    std::filesystem::create_directory(dir / leg);
    json r = results(0);
    r["programs"][1]["retries"] = json::array({"start: no window in 60 s", "key: lost"});
    write(file(leg, kResultsFile), r.dump());
    write(file(leg, kStatusFile), std::string("0\n"));
    write(file(leg, kDriverFile), std::string(leg[0] == 'x' ? kDrewXwin
                                                              : "sysbuf_test: driver DXWN DirectDraw window\n"
                                                                "membuf_test: driver DXWN DirectDraw window\n"));
  }
  write(file("dxwn-32-gl", kPatchesFile),
        std::string("harness\twine-keyboard-guid.patch\nfix\twindow-thread-idle.patch\n"));
  Matrix m;
  m.legs = {x, w, bare};
  for (const Leg &l : m.legs) m.outcomes.push_back(judge_leg(l, read_leg_files(dir / l.name)));
  for (const LegOutcome &o : m.outcomes) EXPECT_EQ(o.state, "right");
  const std::string with = "wine-keyboard-guid.patch (harness), window-thread-idle.patch (fix)";
  const std::string installed = "none: Debian's installed library";
  const std::string html = matrix_html(m);
  EXPECT_NE(html.find("data-leg=\"x11-24\">none: Debian&#39;s installed library</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("data-leg=\"dxwn-32-gl\">" + with + "</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("data-leg=\"dxwn-16-gl\">not recorded</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<tr data-row=\"retries\"><th class=\"row\">retries</th><td class=\"info\" "
                      "data-leg=\"x11-24\">2</td>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("as released"), std::string::npos);
  const std::string tsv = matrix_tsv(m);
  EXPECT_NE(tsv.find("\t" + installed + "\t2\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\t" + with + "\t2\n"), std::string::npos) << tsv;
  EXPECT_NE(matrix_text(m).find("retries: 2; patches: " + with + "\n"), std::string::npos) << matrix_text(m);
  m.as_released = true;
  EXPECT_NE(matrix_html(m).find("<h1>Driver matrix: the library as released</h1>"), std::string::npos);
}

// The table of legs: every column checked, a leg once.
struct LegsCase {
  const char *name;
  const char *line;
  const char *error;  // a part of the error; "" for a right leg
};

const LegsCase kLegsCases[] = {
    {"Right", "x11-24\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-", ""},
    {"Reported", "gdib-32\twindows\tGDIB\t24\tgl\tyes\tright\twhy\treported: it loses a row\tunchanged\t-", ""},
    {"KnownFaultAndItsFix", "x11-15\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\tx11-15.patch", ""},
    {"IntermittentAndItsFix", "gdib-32\twindows\tGDIB\t24\tgl\tyes\tintermittent\twhy\tasserted\tunchanged\tgdi.patch",
     ""},
    {"TooFewColumns", "x11-24\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged", "11 fields"},
    {"UnknownSystem", "x\tmac\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-", "system"},
    {"BadDriver", "x\tx11\txwin\t24\t-\tno\tright\t-\tasserted\tunchanged\t-", "driver"},
    {"BadDepth", "x\tx11\tXWIN\t2x\t-\tno\tright\t-\tasserted\tunchanged\t-", "depth"},
    {"DefaultDriverOptional", "x\tx11\tXWIN\t24\t-\tyes\tright\t-\tasserted\tunchanged\t-", "cannot be optional"},
    {"BadExpect", "x\tx11\tXWIN\t24\t-\tno\tgood\t-\tasserted\tunchanged\t-", "expect: right, fault or intermittent"},
    {"ReportedWithoutWhy", "x\tx11\tXWIN\t24\t-\tno\tright\t-\treported: \tunchanged\t-", "suite"},
    {"BadFault", "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tmaybe\t-", "fault"},
    {"FixOfNoFault", "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\tx.patch", "expects no fault"},
    {"FixAsAPath", "x\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\ttools/fixes/x.patch", "file name"},
    {"EmptyFix", "x\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\t", "fixed_by"},
    {"TwiceTheSameLeg",
     "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-\nx\tx11\tXWIN\t16\t-\tno\tright\t-\tasserted\tunchanged\t-",
     "a second leg x"},
};

void PrintTo(const LegsCase &c, std::ostream *os) { *os << c.name; }

class LegsTable : public ::testing::TestWithParam<LegsCase> {};

TEST_P(LegsTable, ReadsOrSaysWhy) {
  const LegsCase &c = GetParam();
  TempDir dir;
  write(dir / "legs.tsv", "# a comment\n" + std::string(c.line) + "\n");
  std::vector<Leg> legs;
  std::string error;
  const bool read = read_legs(dir / "legs.tsv", &legs, &error);
  if (!*c.error) {
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_EQ(legs[0].asserted, std::string(c.line).find("reported: ") == std::string::npos);
    const std::string line = c.line;
    EXPECT_EQ(legs[0].fixed_by, line.substr(line.rfind('\t') + 1) == "-" ? "" : line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(legs[0].intermittent, line.find("\tintermittent\t") != std::string::npos);
    return;
  }
  EXPECT_FALSE(read);
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
  EXPECT_NE(error.find("line "), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, LegsTable, ::testing::ValuesIn(kLegsCases),
                         [](const ::testing::TestParamInfo<LegsCase> &i) { return i.param.name; });

// The project's own table reads.
TEST(LegsTable, TheProjectsTableReads) {
  std::vector<Leg> legs;
  std::string error;
  EXPECT_TRUE(read_legs(LEGS_FILE, &legs, &error)) << error;
}

}  // namespace

// A release history: each revision's legs judged by the matrix's rules, in
// the order given; a revision whose matrix gave no report has every leg not
// judged with its reason; a state links to the leg's report only where the
// report is there.
TEST(HistoryReport, EachRevisionAndLegInOrder) {
  Leg x11, dxwn;
  x11.name = "x11-24", x11.system = "x11", x11.driver = "XWIN", x11.renderer = "-";
  dxwn.name = "dxwn-32-gl", dxwn.system = "windows", dxwn.driver = "DXWN", dxwn.renderer = "gl";
  TempDir out;
  const std::string drew_dxwn = "sysbuf_test: driver DXWN a clipper\nmembuf_test: driver DXWN a clipper\n";
  // v1: x11-24 right, with its report; dxwn-32-gl differs, without one.
  std::filesystem::create_directories(out / "v1/x11-24");
  std::filesystem::create_directories(out / "v1/dxwn-32-gl");
  write(out / "v1/revision", std::string("v1\n"));
  write(out / "v1/commit", std::string("1111111111111111111111111111111111111111\n"));
  write(out / "v1/x11-24/" + std::string(kResultsFile), results(0).dump());
  write(out / "v1/x11-24/" + std::string(kStatusFile), std::string("0\n"));
  write(out / "v1/x11-24/" + std::string(kDriverFile), kDrewXwin);
  write(out / "v1/x11-24/report.html", std::string("<html></html>"));
  write(out / "v1/dxwn-32-gl/" + std::string(kResultsFile), results(1, true, 7).dump());
  write(out / "v1/dxwn-32-gl/" + std::string(kStatusFile), std::string("1\n"));
  write(out / "v1/dxwn-32-gl/" + std::string(kDriverFile), drew_dxwn);
  // origin_4.4 (given as origin/4.4): the matrix gave no report.
  std::filesystem::create_directories(out / "origin_4.4");
  write(out / "origin_4.4/revision", std::string("origin/4.4\n"));
  write(out / "origin_4.4/commit", std::string("2222222222222222222222222222222222222222\n"));
  write(out / "origin_4.4/failure.txt", std::string("the matrix gave no report (exit status 2): <set-up> failed\n"));

  const History h = read_history(out.path(), {x11, dxwn}, {"origin_4.4", "v1"});
  EXPECT_EQ(history_tsv(h),
            "#revision\tcommit\tleg\tstate\n"
            "origin/4.4\t2222222222222222222222222222222222222222\tx11-24\tnot judged\n"
            "origin/4.4\t2222222222222222222222222222222222222222\tdxwn-32-gl\tnot judged\n"
            "v1\t1111111111111111111111111111111111111111\tx11-24\tright\n"
            "v1\t1111111111111111111111111111111111111111\tdxwn-32-gl\tdiffers\n");
  const std::string html = history_html(h, "History of <lib>");
  EXPECT_NE(html.find("<h1>History of &lt;lib&gt;</h1>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"v1/x11-24/report.html\">right</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("v1/dxwn-32-gl/report.html"), std::string::npos) << html;
  EXPECT_NE(html.find(">differs<br><small>membuf_test: 1 region, sysbuf_test: 1 region</small>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("the matrix gave no report (exit status 2): &lt;set-up&gt; failed"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"origin_4.4/index.html\">origin/4.4</a><br><small>222222222222</small>"),
            std::string::npos)
      << html;
}
