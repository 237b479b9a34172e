// The matrix's state rules (verdict/matrix/leg_state.h), from synthetic leg
// folders: a results file as the verdict writes it, the recorded exit
// status, driver.txt, the library's patches.  No leg is run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "history_page.h"
#include "leg_state.h"
#include "legs.h"
#include "leg_words.h"
#include "html.h"
#include "matrix_page.h"
#include "page_layout.h"
#include "results_fixture.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using fixture::kDrewXwin;
using fixture::results;
using fixture::write;

const char *const kFailed = "main.cpp:46: set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) failed: no overlay\n";
// A fullscreen mode Wine cannot set, as Wine and the program say it (the
// retry's line holds an earlier start's text, and a warning of another
// thread comes after Wine's error); and a check that failed after a
// message of Wine's, which another of its messages follows.
const char *const kNoMode =
    "run.sh: retry: sysbuf_test ended with status 1 (0110:err:system:x y main.cpp:46: z)\n"
    "0114:err:system:NtUserChangeDisplaySettings Changing L\"\\\\.\\DISPLAY1\" display settings returned -2.\n"
    "0104:warn:ddraw:ddraw_attach_d3d_device No window for the Direct3DDevice\n"
    "main.cpp:46: set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) failed: Can not set video mode\r\n";
const char *const kNoVideoMemory =
    "0108:warn:ddraw:ddraw_surface_create Video memory surfaces not supported without 3D support.\n"
    "main.cpp:58: check \"tiled\" failed\r\n"
    "0110:warn:ddraw:ddraw_surface_release later\n";
const char *const kCheckAlone = "main.cpp:58: check \"tiled\" failed\r\n";

struct StateCase {
  const char *name;
  bool optional, known_fault;
  std::optional<std::string> results;  // the file's text; nullopt: no file
  std::optional<std::string> status;
  std::string driver;                  // driver.txt
  State state;
  int code;
  const char *note;                    // a part of the note; "" for none
  bool intermittent = false;           // expect: intermittent
  std::optional<std::string> patches = std::nullopt;  // patches.tsv; nullopt: none recorded
  bool unjudgeable = false;            // expect: unjudgeable
  std::optional<std::string> build = std::nullopt;    // build.txt; nullopt: the library built
};

// The leg's fix (its fixed_by) among the library's patches, and not.
const std::string kWithTheFix = "harness\twine-keyboard-guid.patch\nfix\tthe-fix.patch\n";
const std::string kWithAnotherFix = "harness\twine-keyboard-guid.patch\nfix\tanother-fix.patch\n";

const StateCase kStateCases[] = {
    {"Right", false, false, results(0).dump(), "0\n", kDrewXwin, State::right, 0, ""},
    {"Differs", false, false, results(1, true, 12).dump(), "1\n", kDrewXwin, State::differs, 1, ""},
    {"KnownFault", false, true, results(1, true, 12).dump(), "1\n", kDrewXwin, State::known_fault, 0, "the reason"},
    {"KnownFaultRightIsXpass", false, true, results(0).dump(), "0\n", kDrewXwin, State::xpass, 1,
     "declared a known fault (the reason), but every cell is right"},
    {"OptionalDriverNotAvailable", true, false, results(2, false, 0, kFailed).dump(), "2\n", "", State::not_available, 0,
     "set_gfx_mode failed: no overlay"},
    {"DefaultDriverFailingIsNotJudged", false, false, results(2, false, 0, kFailed).dump(), "2\n", "", State::not_judged, 2, "set_gfx_mode failed: no overlay; XWIN is not optional"},
    {"NoPageIsNotJudged", true, false, results(2, false).dump(), "2\n", "", State::not_judged, 2,
     "what the verdict says (exit status 2)"},
    // Another driver drawing decides before the pixels: right pixels of the
    // wrong driver judge nothing.
    {"AnotherDriverDrew", false, false, results(0).dump(), "0\n",
     "sysbuf_test: driver DGA2 DGA 2.0\nmembuf_test: driver XWIN X11 window\n", State::not_judged, 2,
     "asked for XWIN, but sysbuf_test drew with DGA2"},
    {"AnotherDriverOnAKnownFault", false, true, results(1, true, 3).dump(), "1\n",
     "sysbuf_test: driver XWIN X11 window\nmembuf_test: driver DGA2 DGA 2.0\n", State::not_judged, 2,
     "membuf_test drew with DGA2"},
    // Nor does a page whose driver was not recorded: right pixels prove no
    // driver.
    {"NoDriverRecorded", false, false, results(0).dump(), "0\n",
     "sysbuf_test: driver XWIN X11 window\nmembuf_test: no driver recorded\n", State::not_judged, 2,
     "which driver drew is not recorded for membuf_test"},
    // What was not written, or not whole, is never right.
    {"NoResultsFile", false, false, std::nullopt, "0\n", kDrewXwin, State::not_judged, 2, "no results.json"},
    {"EmptyResultsFile", false, false, "", "0\n", kDrewXwin, State::not_judged, 2, "an empty results.json"},
    {"TruncatedResultsFile", false, false, results(0).dump().substr(0, 700), "0\n", kDrewXwin, State::not_judged, 2,
     "not JSON"},
    {"ResultsWithoutPrograms", false, false, json({{"format", 1}, {"exit_status", 0}, {"headline", "x"}}).dump(),
     "0\n", kDrewXwin, State::not_judged, 2, "lacks what a verdict holds"},
    {"ResultsOfAnotherFormat", false, false, [] { json r = results(0); r["format"] = 3; return r.dump(); }(), "0\n",
     kDrewXwin, State::not_judged, 2, "format 3"},
    {"NoStatusRecorded", false, false, results(0).dump(), std::nullopt, kDrewXwin, State::not_judged, 2,
     "exit status was not recorded"},
    {"EmptyStatus", false, false, results(0).dump(), "", kDrewXwin, State::not_judged, 2, "exit status was not recorded"},
    {"StatusAndResultsDisagree", false, false, results(0).dump(), "2\n", kDrewXwin, State::not_judged, 2,
     "ended with status 2, but its results say 0"},
    {"VerdictKilled", false, false, std::nullopt, "143\n", "", State::not_judged, 2, "ended with status 143"},
    // A known fault and its fix: right with the fix is the fix proven; a
    // fix that leaves cells differing is no fix; another fix is no excuse
    // for a pass, nor is the same patch given as a fault.
    {"FixedByItsFix", false, true, results(0).dump(), "0\n", kDrewXwin, State::fixed, 0,
     "the known fault (the reason) is gone with the fix", false, kWithTheFix},
    {"FixGivenButCellsDiffer", false, true, results(1, true, 12).dump(), "1\n", kDrewXwin, State::differs, 1,
     "the library has the fix the-fix.patch of its known fault (the reason), and still cells differ", false,
     kWithTheFix},
    {"RightWithAnotherFixIsXpass", false, true, results(0).dump(), "0\n", kDrewXwin, State::xpass, 1,
     "but every cell is right", false, kWithAnotherFix},
    {"TheFixGivenAsAFaultFixesNothing", false, true, results(0).dump(), "0\n", kDrewXwin, State::xpass, 1,
     "but every cell is right", false, std::string("fault\tthe-fix.patch\n")},
    {"KnownFaultWithAnotherFix", false, true, results(1, true, 12).dump(), "1\n", kDrewXwin, State::known_fault, 0,
     "the reason", false, kWithAnotherFix},
    // An intermittent fault as released is right or a known fault, never
    // XPASS; with its fix, as a deterministic one.
    {"IntermittentRight", false, false, results(0).dump(), "0\n", kDrewXwin, State::right, 0, "", true},
    {"IntermittentShowing", false, false, results(1, true, 255).dump(), "1\n", kDrewXwin, State::known_fault, 0,
     "the reason", true},
    // One right run of an intermittent fault's fix proves nothing yet
    // (combine_runs says when enough runs do).
    {"IntermittentRightWithTheFix", false, false, results(0).dump(), "0\n", kDrewXwin, State::right_with_fix, 0, "",
     true, kWithTheFix},
    {"IntermittentWithItsFixDiffers", false, false, results(1, true, 255).dump(), "1\n", kDrewXwin, State::differs, 1,
     "and still cells differ", true, kWithTheFix},
    {"NotAvailableWithTheFix", true, false, results(2, false, 0, kFailed).dump(), "2\n", "", State::not_available, 0,
     "set_gfx_mode failed: no overlay", true, kWithTheFix},
    // A right leg is right whatever patches its library had; a list of
    // patches that cannot be read judges nothing.
    {"RightLegWithPatches", false, false, results(0).dump(), "0\n", kDrewXwin, State::right, 0, "", false, kWithTheFix},
    {"EmptyPatchesList", false, false, results(0).dump(), "0\n", kDrewXwin, State::right, 0, "", false, std::string()},
    {"PatchesListNotKindAndName", false, true, results(0).dump(), "0\n", kDrewXwin, State::not_judged, 2,
     "patches.tsv: line 2 is not KIND<tab>FILE NAME", false, std::string("fix\tthe-fix.patch\nthe-fix.patch\n")},
    {"PatchOfUnknownKind", false, true, results(0).dump(), "0\n", kDrewXwin, State::not_judged, 2,
     "patches.tsv: line 1", false, std::string("mend\tthe-fix.patch\n")},
    // Wine's reason, the last of its messages before the program's
    // diagnostic, is part of a leg not judged; on a leg the table declares
    // unjudgeable here it is what was expected, and only with that reason.
    {"NotJudgedWithWinesReason", false, false, results(2, false, 0, kNoMode).dump(), "2\n", "", State::not_judged, 2,
     "set_gfx_mode failed: Can not set video mode; XWIN is not optional; Wine: "
     "err:system:NtUserChangeDisplaySettings Changing L\"\\\\.\\DISPLAY1\" display settings returned -2."},
    {"UnjudgeableWithWinesReason", false, false, results(2, false, 0, kNoMode).dump(), "2\n", "", State::unjudgeable, 0,
     "the reason: set_gfx_mode failed: Can not set video mode; XWIN is not optional; Wine: err:system:", false,
     std::nullopt, true},
    {"UnjudgeableCheckAfterWine", false, false, results(2, false, 0, kNoVideoMemory).dump(), "2\n", "",
     State::unjudgeable, 0,
     "the reason: what the verdict says (exit status 2); Wine: warn:ddraw:ddraw_surface_create Video memory "
     "surfaces not supported without 3D support.",
     false, std::nullopt, true},
    {"UnjudgeableWithoutWineIsNotJudged", false, false, results(2, false, 0, kCheckAlone).dump(), "2\n", "",
     State::not_judged, 2, "what the verdict says (exit status 2)", false, std::nullopt, true},
    {"UnjudgeableRightIsXpass", false, false, results(0).dump(), "0\n", kDrewXwin, State::xpass, 1,
     "declared unjudgeable here (the reason), but every cell is right", false, std::nullopt, true},
    {"UnjudgeableDiffers", false, false, results(1, true, 12).dump(), "1\n", kDrewXwin, State::differs, 1, "", false,
     std::nullopt, true},
    // A library that did not build for the leg's system: not judged, with
    // the build's reason, whatever else is in the folder.
    {"LibraryDidNotBuild", false, false, std::nullopt, "2\n", "", State::not_judged, 2,
     "the Linux build of the library failed: build_library.sh: no configure", false, std::nullopt, false,
     std::string("the Linux build of the library failed: build_library.sh: no configure\n")},
    {"LibraryDidNotBuildBesideOldResults", false, false, results(0).dump(), "0\n", kDrewXwin, State::not_judged, 2,
     "the Windows build of the library failed", false, std::nullopt, false,
     std::string("the Windows build of the library failed: no cross compiler\n")},
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class LegStates : public ::testing::TestWithParam<StateCase> {};


TEST_P(LegStates, FromTheLegsFiles) {
  const StateCase &c = GetParam();
  TempDir dir;
  fixture::write_leg(dir.path(), {c.results, fixture::status_of(c.status), c.driver, c.patches, c.build.value_or("")});
  Leg leg;
  leg.name = "x11-24", leg.system = "x11", leg.driver = "XWIN", leg.renderer = "-";
  leg.optional = c.optional, leg.known_fault = c.known_fault, leg.intermittent = c.intermittent;
  leg.unjudgeable = c.unjudgeable;
  leg.reason = "the reason";
  if (c.known_fault || c.intermittent) leg.fixed_by = "the-fix.patch";
  const LegOutcome o = judge_leg(leg, read_leg_record(dir.path()));
  EXPECT_EQ(state_name(o.state), std::string(state_name(c.state)));
  EXPECT_EQ(o.code(), c.code);
  const std::string note = leg_note(leg, o);
  if (*c.note)
    EXPECT_NE(note.find(c.note), std::string::npos) << note;
  else
    EXPECT_EQ(note, "");

  // The report says the same: the state in matrix.json and in the views,
  // the exit status.
  Matrix m;
  m.legs = {leg};
  m.outcomes = {o};
  EXPECT_EQ(m.status(), c.code);
  const json j = json::parse(matrix_json(m));
  EXPECT_EQ(j["legs"][0]["state"], state_name(c.state));
  EXPECT_EQ(j["legs"][0]["code"], c.code);
  const std::string tsv = matrix_tsv(m);
  EXPECT_NE(tsv.find("\nx11-24\tx11\tXWIN\t" + leg_state_text(leg, o) + "\t"), std::string::npos) << tsv;
  EXPECT_NE(matrix_text(m).find(" " + leg_state_text(leg, o) + " "), std::string::npos) << matrix_text(m);
}

INSTANTIATE_TEST_SUITE_P(Table, LegStates, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase> &i) { return i.param.name; });

// A leg's report links back to its column of the matrix, once however
// often the matrix's report is written; what is no page is left as it is.
TEST(MatrixReport, EachLegsReportLinksBackToTheMatrix) {
  const std::string report = "<!DOCTYPE html>\n<html><head></head>\n<body>\n<h1>verdict</h1>\n</body></html>\n";
  const std::string once = with_link_to_matrix(report, "x11-24");
  const std::string link = "<p id=\"matrix-link\"><a href=\"../index.html#leg-x11-24\">The driver matrix</a>";
  EXPECT_EQ(once.find(link), report.find("<h1>")) << once;
  EXPECT_EQ(with_link_to_matrix(once, "x11-24"), once);
  EXPECT_EQ(with_link_to_matrix("no page", "x11-24"), "no page");
}

// The worst leg decides the matrix's exit status; each region's cell of the
// page says which program drew it wrong, and an escaped note stays text.
TEST(MatrixReport, WorstLegDecidesAndThePageEscapes) {
  Leg a, b;
  a.name = "x11-24", a.system = "x11", a.driver = "XWIN", a.renderer = "-";
  b = a;
  b.name = "x11-16", b.depth = 16, b.asserted = false, b.reported_why = "fails <now> & 'then'";
  TempDir dir;
  fixture::write_leg(dir.path(), {results(1, true, 5).dump(), 1, kDrewXwin});
  Matrix m;
  m.legs = {a, b};
  m.outcomes = {judge_leg(a, read_leg_record(dir.path())), judge_leg(b, read_leg_record(dir / "none"))};
  m.library = "a <library> & 'its' patch";
  EXPECT_EQ(m.outcomes[0].state, State::differs);
  EXPECT_EQ(m.outcomes[1].state, State::not_judged);
  EXPECT_EQ(m.status(), 2);
  const std::string html = matrix_html(m);
  EXPECT_NE(html.find("a &lt;library&gt; &amp; &#39;its&#39; patch"), std::string::npos);
  EXPECT_NE(html.find("reported only: fails &lt;now&gt; &amp; &#39;then&#39;"), std::string::npos);
  // A red cell: each program's wrong pixels, the first of them and its
  // colours, expected to got, linking to the region's enlarged pictures in
  // the leg's report; an ok cell to the region's row.
  const std::string swatch = "<span class=\"swatch\" style=\"background:";
  EXPECT_NE(html.find("data-leg=\"x11-24\" data-region=\"masked_blit fuel[1]\"><a href=\""
                      "x11-24/report.html#sysbuf_test-masked_blit-fuel-1-enlarged\"><span class=\"wrong\" "
                      "title=\"sysbuf_test: 5 px, first at (1, 2): expected #000000, got #0000ff\">sysbuf 5 px<br>" +
                      swatch + "#000000\"></span>&rarr;" + swatch + "#0000ff\"></span></span>"
                      "<span class=\"wrong\" title=\"membuf_test: 5 px, first at (1, 2)"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("data-leg=\"x11-16\" data-region=\"masked_blit fuel[1]\">–</td>"), std::string::npos);
  EXPECT_NE(html.find("data-leg=\"x11-24\" data-region=\"masked_blit fuel[0]\"><a href=\""
                      "x11-24/report.html#sysbuf_test-masked_blit-fuel-0\">ok</a></td>"),
            std::string::npos);
  EXPECT_NE(html.find("<th id=\"leg-x11-24\"><a href=\"x11-24/report.html\">"), std::string::npos);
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
  for (const std::string leg : {"x11-24", "dxwn-32-gl", "dxwn-16-gl"}) {
    json r = results(0);
    r["programs"][1]["retries"] = json::array(
        {retry_json({RetryKind::start_again, "no_window", "run.sh: retry: membuf_test no window after 60s"}),
         retry_json({RetryKind::key_again, "", "lost"})});
    fixture::write_leg(dir / leg, {r.dump(), 0,
                                   leg[0] == 'x' ? kDrewXwin
                                                 : "sysbuf_test: driver DXWN DirectDraw window\n"
                                                   "membuf_test: driver DXWN DirectDraw window\n",
                                   leg == "dxwn-32-gl" ? std::optional<std::string>(
                                                             "harness\twine-keyboard-guid.patch\nfix\twindow-thread-idle.patch\n")
                                                       : std::nullopt});
  }
  (void)file;
  Matrix m;
  m.legs = {x, w, bare};
  for (const Leg &l : m.legs) m.outcomes.push_back(judge_leg(l, read_leg_record(dir / l.name)));
  for (const LegOutcome &o : m.outcomes) EXPECT_EQ(o.state, State::right);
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
  EXPECT_NE(tsv.find("\t" + installed + "\t2\t1 of 1 right\t-\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\t" + with + "\t2\t1 of 1 right\t-\n"), std::string::npos) << tsv;
  EXPECT_NE(matrix_text(m).find("retries: 2; patches: " + with + "; took: not known\n"), std::string::npos)
      << matrix_text(m);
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
    {"Right", "x11-24\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\t-", ""},
    {"Reported", "gdib-32\twindows\tGDIB\t24\tgl\tyes\tright\twhy\treported: it loses a row\tunchanged\t-\t-\t-", ""},
    {"KnownFaultAndItsFix", "x11-15\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\tx11-15.patch\t-\t-", ""},
    {"IntermittentAndItsFix", "gdib-32\twindows\tGDIB\t24\tgl\tyes\tintermittent\twhy\tasserted\tunchanged\tgdi.patch\t20 of 200 lost rows, under load\t-",
     ""},
    {"TooFewColumns", "x11-24\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged", "13 fields"},
    {"UnknownSystem", "x\tmac\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\t-", "system"},
    {"BadDriver", "x\tx11\txwin\t24\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\t-", "driver"},
    {"BadDepth", "x\tx11\tXWIN\t2x\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\t-", "depth"},
    {"DefaultDriverOptional", "x\tx11\tXWIN\t24\t-\tyes\tright\t-\tasserted\tunchanged\t-\t-\t-", "cannot be optional"},
    {"BadExpect", "x\tx11\tXWIN\t24\t-\tno\tgood\t-\tasserted\tunchanged\t-\t-\t-", "expect: right, fault or intermittent"},
    {"Unjudgeable", "dxac-16-gl\twindows\tDXAC\t16\tgl\tno\tunjudgeable\tno mode\tasserted\tunchanged\t-\t-\t-", ""},
    {"UnjudgeableOnX11", "x\tx11\tXWIN\t24\t-\tno\tunjudgeable\twhy\tasserted\tunchanged\t-\t-\t-", "for a windows leg"},
    {"UnjudgeableWithoutReason", "x\twindows\tDXAC\t16\tgl\tno\tunjudgeable\t-\tasserted\tunchanged\t-\t-\t-",
     "without a reason"},
    {"ReportedWithoutWhy", "x\tx11\tXWIN\t24\t-\tno\tright\t-\treported: \tunchanged\t-\t-\t-", "suite"},
    {"BadFault", "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tmaybe\t-\t-\t-", "fault"},
    {"FixOfNoFault", "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\tx.patch\t-\t-", "expects no fault"},
    {"FixAsAPath", "x\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\ttools/fixes/x.patch\t-\t-", "file name"},
    {"EmptyFix", "x\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\t\t-\t-", "fixed_by"},
    {"TwiceTheSameLeg",
     "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\t-\nx\tx11\tXWIN\t16\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\t-",
     "a second leg x"},
    // How often an intermittent fault showed as released: needed with its
    // fix, "K of M WHAT, HOW", and only on such a leg.
    {"IntermittentFixWithoutFigure",
     "gdib-32\twindows\tGDIB\t24\tgl\tyes\tintermittent\twhy\tasserted\tunchanged\tgdi.patch\t-\t-", "as_released"},
    {"FigureOfMoreFailuresThanRuns",
     "gdib-32\twindows\tGDIB\t24\tgl\tyes\tintermittent\twhy\tasserted\tunchanged\tgdi.patch\t20 of 10 lost rows, under load\t-",
     "K of M WHAT, HOW"},
    {"FigureWithoutWhatFailed",
     "gdib-32\twindows\tGDIB\t24\tgl\tyes\tintermittent\twhy\tasserted\tunchanged\tgdi.patch\t20 of 200\t-",
     "K of M WHAT, HOW"},
    {"FigureWithoutHowItWasMeasured",
     "gdib-32\twindows\tGDIB\t24\tgl\tyes\tintermittent\twhy\tasserted\tunchanged\tgdi.patch\t20 of 200 lost rows\t-",
     "K of M WHAT, HOW"},
    {"FigureOnALegWithoutAnIntermittentFault",
     "x11-15\tx11\tXWIN\t15\t-\tno\tfault\twhy\tasserted\tunchanged\tx.patch\t1 of 2 lost rows, under load\t-", "as_released"},
    // A strict twin: a DirectDraw leg on the strict DirectDraw, in its mode.
    {"StrictTwin",
     "dxwn-32-gl-strict\twindows\tDXWN\t24\tgl\tno\tfault\twhy\tasserted\tcaught\tx.patch\t-\trecord", ""},
    {"StrictOnX11", "x\tx11\tXWIN\t24\t-\tno\tright\t-\tasserted\tunchanged\t-\t-\trecord",
     "for a leg on one of the library's DirectDraw drivers"},
    {"StrictOnGdi", "x\twindows\tGDIB\t24\tgl\tno\tright\t-\tasserted\tunchanged\t-\t-\trecord",
     "for a leg on one of the library's DirectDraw drivers"},
    {"StrictOfNoMode", "x\twindows\tDXWN\t24\tgl\tno\tright\t-\tasserted\tunchanged\t-\t-\tyes", "strict: stop or record"},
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
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(legs[0].fixed_by, fields[10] == "-" ? "" : fields[10]);
    EXPECT_EQ(legs[0].strict, fields[12] == "-" ? "" : fields[12]);
    EXPECT_EQ(legs[0].intermittent, line.find("\tintermittent\t") != std::string::npos);
    // The figure as released, each of its parts.
    if (fields[11] != "-")
      EXPECT_EQ(std::to_string(legs[0].released_failed) + " of " + std::to_string(legs[0].released_runs) + " " +
                    legs[0].released_what + ", " + legs[0].released_how,
                fields[11]);
    if (fields[11] == "20 of 200 lost rows, under load")
      EXPECT_EQ(legs[0].released_how, "under load");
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
  EXPECT_TRUE(read_legs(legs_file(), &legs, &error)) << error;
}

// A leg run N times: its state, the tally of its runs' states and what it
// adds to the exit status.  An intermittent fault (20 of 200 runs as
// released) is fixed only by as many clean runs as would have shown it.
struct RunsCase {
  const char *name;
  bool intermittent, with_fix;
  std::vector<int> statuses;  // each run's verdict: 0 right, 1 fuel[1] differs, 2 no page
  State kind;
  const char *state;          // as the text and the pages say it
  const char *note;           // the whole note
  const char *tally;
  int code;
};

const RunsCase kRunsCases[] = {
    {"OneRunOfTheFixProvesNothing", true, true, {0}, State::right_with_fix, "right with the fix (1 run; as released, lost rows in 20 of 200 runs measured under load)",
     "", "1 of 1 right with the fix", 0},
    {"ThreeRunsOfTheFixAreNotEnough", true, true, {0, 0, 0},
     State::right_with_fix, "right with the fix (3 runs; as released, lost rows in 20 of 200 runs measured under load)",
     "29 runs without a failure would show the fix", "3 of 3 right with the fix", 0},
    {"TwentyEightRunsAreNotEnough", true, true, std::vector<int>(28, 0),
     State::right_with_fix, "right with the fix (28 runs; as released, lost rows in 20 of 200 runs measured under load)",
     "29 runs without a failure would show the fix", "28 of 28 right with the fix", 0},
    {"TwentyNineCleanRunsFixIt", true, true, std::vector<int>(29, 0), State::fixed, "fixed by the-fix.patch",
     "0 of 29 runs with lost rows; as released, lost rows in 20 of 200 runs measured under load", "29 of 29 right with the fix", 0},
    {"FiftyCleanRunsFixIt", true, true, std::vector<int>(50, 0), State::fixed, "fixed by the-fix.patch",
     "0 of 50 runs with lost rows; as released, lost rows in 20 of 200 runs measured under load", "50 of 50 right with the fix", 0},
    {"OneFailureAmongThemIsNoFix", true, true, {0, 1, 0}, State::differs, "differs",
     "in 1 of 3 runs: the library has the fix the-fix.patch of its known fault (the reason), and still cells differ",
     "2 of 3 right with the fix, 1 of 3 differs", 1},
    {"AsReleasedTheFaultShowsInSome", true, false, {0, 1, 0}, State::known_fault, "known fault", "in 1 of 3 runs: the reason",
     "2 of 3 right, 1 of 3 known fault", 0},
    {"RightEveryTime", false, false, {0, 0, 0}, State::right, "right", "", "3 of 3 right", 0},
    {"NotJudgedOnceIsNotJudged", false, false, {0, 2, 1}, State::not_judged, "not judged",
     "in 1 of 3 runs: what the verdict says (exit status 2)", "1 of 3 right, 1 of 3 not judged, 1 of 3 differs", 2},
};

void PrintTo(const RunsCase &c, std::ostream *os) { *os << c.name; }

class LegRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(LegRuns, TallyAndState) {
  const RunsCase &c = GetParam();
  Leg leg;
  leg.name = "gdib-32", leg.system = "x11", leg.driver = "XWIN", leg.renderer = "-";
  leg.intermittent = c.intermittent, leg.reason = "the reason";
  if (c.intermittent) leg.fixed_by = "the-fix.patch", leg.released_failed = 20, leg.released_runs = 200,
                      leg.released_what = "lost rows", leg.released_how = "under load";
  TempDir dir;
  std::vector<LegOutcome> runs;
  const std::vector<std::string> dirs = leg_run_dirs(dir.path(), leg.name, static_cast<int>(c.statuses.size()));
  ASSERT_EQ(dirs.size(), c.statuses.size());
  for (size_t k = 0; k < dirs.size(); ++k) {
    fixture::write_leg(dirs[k], {results(c.statuses[k], c.statuses[k] != 2, c.statuses[k] == 1 ? 12 : 0).dump(),
                                 c.statuses[k], kDrewXwin,
                                 c.with_fix ? std::optional<std::string>("fix\tthe-fix.patch\n") : std::nullopt, "",
                                 100.5, 101.5 + static_cast<double>(k)});
    runs.push_back(judge_leg(leg, read_leg_record(dirs[k])));
  }
  const LegOutcome o = combine_runs(leg, runs);
  EXPECT_EQ(state_name(o.state), std::string(state_name(c.kind)));
  EXPECT_EQ(leg_state_text(leg, o), c.state);
  EXPECT_EQ(leg_note(leg, o), c.note);
  EXPECT_EQ(tally_text(leg, o), c.tally);
  EXPECT_EQ(o.code(), c.code);
  // Each run took 1, 2, 3 ... s: the leg took them all.
  const double n = static_cast<double>(c.statuses.size());
  EXPECT_DOUBLE_EQ(o.seconds, n * (n + 1) / 2);

  // The page, the text and the files say the tally, and the state beside it.
  Matrix m;
  m.legs = {leg};
  m.outcomes = {o};
  m.run_outcomes = {runs};
  m.runs = static_cast<int>(c.statuses.size());
  const std::string html = matrix_html(m), text = matrix_text(m), tsv = matrix_tsv(m);
  if (m.runs > 1) {
    // The tally, then a link to each run's report.
    EXPECT_NE(html.find("data-leg=\"gdib-32\">" + html_escape(c.tally) + "<span class=\"runs\">"), std::string::npos)
        << html;
    for (int k = 1; k <= m.runs; ++k)
      EXPECT_NE(html.find("href=\"gdib-32/run-" + std::to_string(k) + "/report.html\""), std::string::npos) << k;
    EXPECT_NE(text.find("; runs: " + std::string(c.tally)), std::string::npos) << text;
  }
  // The state in bold, its note (if any) folded under it.
  EXPECT_NE(html.find(*c.note ? "<summary><b>" + html_escape(c.state) + "</b></summary>" + html_escape(c.note) +
                                    "</details>"
                              : "<b>" + html_escape(c.state) + "</b></td>"),
            std::string::npos)
      << html;
  EXPECT_NE(tsv.find("\t" + std::string(c.state) + "\t"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\t" + std::string(c.tally) + "\t"), std::string::npos) << tsv;
  const json j = json::parse(matrix_json(m));
  EXPECT_EQ(j["runs"], m.runs);
  EXPECT_EQ(j["legs"][0]["state"], state_name(c.kind));
  EXPECT_EQ(j["legs"][0]["state_text"], c.state);
  ASSERT_EQ(j["legs"][0]["runs"].size(), c.statuses.size());
  for (size_t k = 0; k < c.statuses.size(); ++k)
    EXPECT_EQ(j["legs"][0]["runs"][k]["results"]["exit_status"], c.statuses[k]);
}

INSTANTIATE_TEST_SUITE_P(Table, LegRuns, ::testing::ValuesIn(kRunsCases),
                         [](const ::testing::TestParamInfo<RunsCase> &i) { return i.param.name; });

TEST(LegRuns, RunsThatWouldHaveShownTheFault) {
  EXPECT_EQ(runs_to_show_fix(20, 200), 29);  // 0.9^29 = 0.047
  EXPECT_EQ(runs_to_show_fix(1, 2), 5);      // 0.5^5 = 0.031
  EXPECT_EQ(runs_to_show_fix(10, 10), 1);
  EXPECT_EQ(runs_to_show_fix(0, 10), 0);
}

// A fullscreen leg names the programs' variant in what was asked for; one
// not judged as the table expects (unjudgeable, with Wine's reason) is shown
// as no fault, one not judged otherwise as one.
TEST(MatrixReport, AFullscreenLegNotJudgedAsExpected) {
  Leg expected, other;
  expected.name = "dxac-16-gl", expected.system = "windows", expected.driver = "DXAC", expected.renderer = "gl";
  expected.depth = 16, expected.unjudgeable = true, expected.reason = "no 32-bit mode";
  other = expected;
  other.name = "dxac-32-gl", other.depth = 24, other.unjudgeable = false, other.reason = "-";
  TempDir dir;
  for (const Leg &l : {expected, other}) fixture::write_leg(dir / l.name, {results(2, false, 0, kNoMode).dump(), 2});
  Matrix m;
  m.legs = {expected, other};
  for (const Leg &l : m.legs) m.outcomes.push_back(judge_leg(l, read_leg_record(dir / l.name)));
  EXPECT_EQ(m.outcomes[0].state, State::unjudgeable);
  EXPECT_EQ(m.outcomes[0].code(), 0);
  EXPECT_EQ(m.outcomes[1].state, State::not_judged);
  EXPECT_EQ(m.outcomes[1].code(), 2);
  const std::string html = matrix_html(m);
  // The state, its note folded below it.
  EXPECT_NE(html.find("<td class=\"info na\" data-leg=\"dxac-16-gl\" data-state=\"unjudgeable\"><details><summary><b>not "
                      "judged</b>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td class=\"info bad\" data-leg=\"dxac-32-gl\" data-state=\"not judged\"><details><summary><b>not "
                      "judged</b>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("data-leg=\"dxac-32-gl\" title=\"windows DXAC (the programs&#39; fullscreen variant), depth 24, "
                      "renderer gl\">DXAC fullscreen 24 gl</td>"),
            std::string::npos)
      << html;
}

// The page at `page` in a real browser at 1400 and 1920 px: no sideways
// scroll, no cell whose content runs past it, no element of a cell reaching
// out of it (over a neighbour or past the table's edge), and the table and
// every paragraph within the page.  A screenshot of each width is left where
// the test runs (the build's tests/ folder), SHOT-1400.png and
// SHOT-1920.png, to be looked at.
void laid_out_in_chromium(const std::string &exe, const TempDir &dir, const std::string &page,
                          const std::string &shot) {
  const std::string probe =
      "<script>window.addEventListener('load', function () {"
      "  var out = [], d = document.documentElement, edge = d.clientWidth;"
      "  out.push('page ' + d.scrollWidth + ' ' + d.clientWidth);"
      "  function where(c) { return (c.dataset.leg || '-') + ' ' + ((c.parentNode.dataset.row ||"
      "    c.parentNode.dataset.revision || c.textContent.slice(0, 20)) + '').replace(/\\s+/g, '_'); }"
      "  document.querySelectorAll('table.matrix td, table.matrix th').forEach(function (c) {"
      "    if (c.scrollWidth > c.clientWidth + 1)"
      "      out.push('over ' + where(c) + ' ' + c.scrollWidth + '>' + c.clientWidth);"
      "    var box = c.getBoundingClientRect();"
      "    c.querySelectorAll('*').forEach(function (e) {"
      "      var r = e.getBoundingClientRect();"
      "      if (r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1 || r.bottom > box.bottom + 1))"
      "        out.push('out ' + where(c) + ' ' + e.tagName + ' ' + Math.round(r.left) + '-' + Math.round(r.right)"
      "                 + ' of ' + Math.round(box.left) + '-' + Math.round(box.right)); }); });"
      "  document.querySelectorAll('body > *').forEach(function (e) {"
      "    var r = e.getBoundingClientRect();"
      "    if (r.right > edge + 1) out.push('past ' + e.tagName + '#' + e.id + ' ' + Math.round(r.right) + '>' + edge); });"
      "  var pre = document.createElement('pre'); pre.id = 'probe'; pre.textContent = out.join('\\n') + '\\nend\\n';"
      "  document.body.appendChild(pre);"
      "});</script>";
  const std::string probed = dir / (shot + "-probed.html");
  ASSERT_TRUE(write_probed_copy(read_file(page), probe, probed));
  for (int width : {1400, 1920}) {
    SCOPED_TRACE(width);
    const std::string size = "--window-size=" + std::to_string(width) + ",1200";
    const std::string listed = probe_output(chromium(exe, dir, shot + "-layout" + std::to_string(width),
                                                     {size, "--hide-scrollbars", "--virtual-time-budget=10000",
                                                      "--dump-dom"},
                                                     probed));
    ASSERT_NE(listed.find("\nend\n"), std::string::npos) << listed;
    std::istringstream lines(listed);
    std::string what;
    int scroll = 0, client = 0;
    lines >> what >> scroll >> client;
    EXPECT_EQ(what, "page");
    EXPECT_LE(scroll, client) << "the page scrolls sideways: " << scroll << " px wide in " << client;
    EXPECT_EQ(listed.find("\nover "), std::string::npos) << "cells whose content runs past them:\n" << listed;
    EXPECT_EQ(listed.find("\nout "), std::string::npos) << "cells whose content reaches out of them:\n" << listed;
    EXPECT_EQ(listed.find("\npast "), std::string::npos) << "parts of the page past its edge:\n" << listed;
    chromium(exe, dir, shot + "-shot" + std::to_string(width),
             {size, "--hide-scrollbars",
              "--screenshot=" + (std::filesystem::current_path() / (shot + "-" + std::to_string(width) + ".png")).string()},
             page);
  }
}

// The matrix's page with every leg of the project's table, and as many
// again as strict twins would add, in a real browser at 1400 and 1920 px:
// no sideways scroll, no cell whose content runs past it, and a differing
// cell and a leg not judged with a long reason among them; its
// screenshots are matrix-page-1400.png and matrix-page-1920.png.
TEST(MatrixPage, EveryLegWithoutASidewaysScroll) {
  const std::string exe = find_on_path("chromium");
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  std::vector<Leg> table;
  std::string error;
  ASSERT_TRUE(read_legs(legs_file(), &table, &error)) << error;
  Matrix m;
  for (const Leg &l : table) {
    m.legs.push_back(l);
    if (l.system == "windows" && l.driver.rfind("DX", 0) == 0) {
      m.legs.push_back(l);
      m.legs.back().name += "-strict";
    }
  }
  TempDir dir;
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const Leg &l = m.legs[i];
    const std::string drew = "sysbuf_test: driver " + l.driver + " a driver\nmembuf_test: driver " + l.driver +
                             " a driver\n";
    fixture::LegRun run{results(0).dump(), 0, drew};
    if (i % 3 == 1) run = {results(1, true, 1234, "", "#00ff00").dump(), 1, drew};
    if (i % 5 == 2) run = {results(2, false, 0, kNoMode).dump(), 2, ""};
    fixture::write_leg(dir / l.name, run);
    m.outcomes.push_back(judge_leg(l, read_leg_record(dir / l.name)));
  }
  m.library = "Debian's tarball for Windows, with the fixes of tools/fixes/windows/series";
  write(dir / "index.html", matrix_html(m));
  laid_out_in_chromium(exe, dir, dir / "index.html", "matrix-page");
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
  fixture::write_leg(out / "v1/x11-24", {results(0).dump(), 0, kDrewXwin});
  fixture::write_leg(out / "v1/dxwn-32-gl", {results(1, true, 7).dump(), 1, drew_dxwn});
  write(out / "v1/revision", std::string("v1\n"));
  write(out / "v1/commit", std::string("1111111111111111111111111111111111111111\n"));
  write(out / "v1/x11-24/report.html", std::string("<html></html>"));
  write(out / "v1/index.html", std::string("<html></html>"));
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
  EXPECT_NE(html.find("<h1>History of &lt;lib&gt;: the library as released</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"v1/x11-24/report.html\">right</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("v1/dxwn-32-gl/report.html"), std::string::npos) << html;
  // Named as the verdict's headline names them.
  EXPECT_NE(html.find(">differs<br><small>2 regions differ: sysbuf_test masked_blit fuel[1]; membuf_test masked_blit "
                      "fuel[1]</small>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("the matrix gave no report (exit status 2): &lt;set-up&gt; failed"), std::string::npos) << html;
  // A revision links to its matrix's page only where there is one.
  EXPECT_NE(html.find("<a href=\"v1/index.html\">v1</a><br><small>111111111111</small>"), std::string::npos) << html;
  EXPECT_NE(html.find("\">origin/4.4<br><small>222222222222</small>"), std::string::npos) << html;
  EXPECT_EQ(html.find("origin_4.4/index.html"), std::string::npos) << html;
}

namespace {

// A verdict's results whose `program` (0 sysbuf_test, 1 membuf_test) drew
// each of `regions` wrong.
json with_wrong(json r, int program, const std::vector<std::string> &regions) {
  r["exit_status"] = 1;
  r["programs"][program]["state"] = "differs";
  for (json &region : r["programs"][program]["regions"])
    for (const std::string &name : regions)
      if (region["region"] == name)
        region = {{"region", name}, {"state", "differs"}, {"wrong", 12}, {"first", {{"x", 3}, {"y", 4}}},
                  {"expected", {{"pixel", 0}, {"rgb", "#000000"}, {"said", "#000000"}}},
                  {"actual", {{"pixel", 255}, {"rgb", "#ff00ff"}, {"said", "#ff00ff"}}}};
  return r;
}

const std::vector<std::string> kDrawSpriteNotAtX0 = {
    "draw_sprite fuel[1]", "draw_sprite fuel[2]", "draw_sprite fuel[3]", "draw_sprite ufo[1]", "draw_sprite ufo[2]",
    "draw_sprite ufo[3]",  "draw_sprite ufo[4]",  "draw_sprite ufo[5]",  "draw_sprite ufo[6]"};

// A revision's folder as tools/history.sh leaves it, and its matrix.json,
// as matrix_report writes it, saying the library judged.
void write_revision(const std::filesystem::path &out, const std::string &folder, const std::string &commit,
                    const std::string &library) {
  std::filesystem::create_directories(out / folder);
  write(out / folder / "revision", folder + "\n");
  write(out / folder / "commit", commit + "\n");
  if (!library.empty()) {
    RunInfo run;
    run.started = "2026-01-02T03:04:05Z", run.host = "here", run.seconds = 61.5;
    write(out / folder / "matrix.json",
          json{{"format", 2}, {"run", run_info_json(run)}, {"library", library}, {"as_released", false},
               {"runs", 1}, {"exit_status", 1}, {"legs", json::array()}}
              .dump());
  }
}

}  // namespace

// The page says what ran: its title whether the library had its fixes (or
// the fault), the run's date, the project's commit and whether the tree
// had changes, how long it took, the library's source and every patch of
// both systems with its kind; each row names its library.  A differing
// leg's cell names its regions as the verdict's headline does; a long
// reason a leg was not judged is there whole; neighbouring legs not judged
// for one reason share a cell.
TEST(HistoryReport, SaysWhatRan) {
  Leg x11, x16, dxwn, gdib;
  x11.name = "x11-24", x11.system = "x11", x11.driver = "XWIN", x11.renderer = "-";
  x16 = x11, x16.name = "x11-16", x16.depth = 16;
  dxwn.name = "dxwn-32-gl", dxwn.system = "windows", dxwn.driver = "DXWN", dxwn.renderer = "gl";
  gdib = dxwn, gdib.name = "gdib-32", gdib.driver = "GDIB";
  const std::string drew_gdib = "sysbuf_test: driver GDIB GDI\nmembuf_test: driver GDIB GDI\n";
  const std::string long_reason = "the Windows build of the library failed: " + std::string(180, 'x') + " the end";
  const std::string drew_dxwn = "sysbuf_test: driver DXWN a clipper\nmembuf_test: driver DXWN a clipper\n";
  const std::string linux_patches = "fault\tx11-draw-sprite-x-offset.patch\n",
                    windows_patches = "harness\twine-keyboard-guid.patch\nfix\twindow-thread-idle.patch\n"
                                      "fault\tx11-draw-sprite-x-offset.patch\n";
  const std::string with_fixes = "wine-keyboard-guid.patch (harness), window-thread-idle.patch (fix), "
                                 "x11-draw-sprite-x-offset.patch (fault)";
  struct Case {
    const char *name;
    bool as_released;
    std::string windows_patches;  // "" : no Windows leg built
    const char *title;
    std::string windows_said;     // the page's words for them
  } cases[] = {
      {"WithTheFixes", false, windows_patches,
       "<h1>History: the library with the fixes, with the fault x11-draw-sprite-x-offset.patch</h1>", with_fixes},
      {"AsReleased", true, "harness\twine-keyboard-guid.patch\nfault\tx11-draw-sprite-x-offset.patch\n",
       "<h1>History: the library as released, with the fault x11-draw-sprite-x-offset.patch</h1>",
       "wine-keyboard-guid.patch (harness), x11-draw-sprite-x-offset.patch (fault)"},
      // --as-released and a --fix given: the fix named.
      {"AsReleasedButForAFixGiven", true, windows_patches,
       "<h1>History: the library as released but for the fixes window-thread-idle.patch, with the fault "
       "x11-draw-sprite-x-offset.patch</h1>",
       with_fixes},
      {"LinuxAlone", false, "", "<h1>History: the library as released, with the fault x11-draw-sprite-x-offset.patch</h1>",
       "none built (no leg of it in this history)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    const bool windows = !c.windows_patches.empty();
    // v1: both X11 legs differ in the fault's cells (sysbuf_test's and
    // membuf_test's), the Windows legs right.
    write_revision(out.path(), "v1", std::string(40, 'a'), "allegro 4.4.3.1, commit aaaa, clean");
    json differs = with_wrong(with_wrong(results(0), 0, kDrawSpriteNotAtX0), 1, kDrawSpriteNotAtX0);
    fixture::write_leg(out / "v1/x11-24", {differs.dump(), 1, kDrewXwin, linux_patches});
    fixture::write_leg(out / "v1/x11-16", {with_wrong(results(0), 0, {"caption 1"}).dump(), 1, kDrewXwin,
                                           linux_patches});
    if (windows) {
      fixture::write_leg(out / "v1/dxwn-32-gl", {results(0).dump(), 0, drew_dxwn, c.windows_patches});
      fixture::write_leg(out / "v1/gdib-32", {results(0).dump(), 0, drew_gdib, c.windows_patches});
    }
    // v2: the Windows build failed, with a long reason, for both its legs.
    write_revision(out.path(), "v2", std::string(40, 'b'), "allegro 4.4.2, commit bbbb, clean");
    fixture::write_leg(out / "v2/x11-24", {results(0).dump(), 0, kDrewXwin, linux_patches});
    fixture::write_leg(out / "v2/x11-16", {results(0).dump(), 0, kDrewXwin, linux_patches});
    if (windows)
      for (const char *leg : {"dxwn-32-gl", "gdib-32"})
        fixture::write_leg(out / (std::string("v2/") + leg), {std::nullopt, -1, "", std::nullopt, long_reason});
    const std::vector<Leg> legs = windows ? std::vector<Leg>{x11, x16, dxwn, gdib} : std::vector<Leg>{x11, x16};
    History h = read_history(out.path(), legs, {"v1", "v2"});
    h.as_released = c.as_released;
    h.bisect.source = "/src/allegro4";
    h.run.started = "2026-02-03T04:05:06Z", h.run.host = "box", h.run.commit = std::string(40, 'c');
    h.run.dirty = true, h.run.seconds = 125;
    const std::string html = history_html(h, "History");
    EXPECT_NE(html.find(c.title), std::string::npos) << html;
    EXPECT_NE(html.find("<p id=\"run\">Run: 2026-02-03T04:05:06Z on box, project cccccccccccc (dirty), took 125.0 s "),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("Library source: /src/allegro4. Linux library&#39;s patches: x11-draw-sprite-x-offset.patch "
                        "(fault); Windows library&#39;s patches: " + c.windows_said + ".</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("title=\"allegro 4.4.3.1, commit aaaa, clean; its matrix took 61.5 s\""), std::string::npos) << html;
    EXPECT_NE(html.find("data-leg=\"x11-24\" data-state=\"differs\">differs<br><small>18 regions differ: sysbuf_test "
                        "draw_sprite 9 cells; membuf_test draw_sprite 9 cells</small>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("data-leg=\"x11-16\" data-state=\"differs\">differs<br><small>1 region differs: sysbuf_test "
                        "caption 1</small>"),
              std::string::npos)
        << html;
    if (windows)
      EXPECT_NE(html.find("colspan=\"2\" data-leg=\"dxwn-32-gl gdib-32\" data-state=\"not judged\" title=\"" +
                          long_reason + "\">not judged<br><small>" + long_reason + "</small>"),
                std::string::npos)
          << html;
    const json j = json::parse(history_json(h));
    EXPECT_EQ(j["run"]["project"]["dirty"], true);
    EXPECT_EQ(j["library_source"], "/src/allegro4");
    EXPECT_EQ(j["as_released"], c.as_released);
    EXPECT_EQ(j["patches"]["x11"], json::array({{{"kind", "fault"}, {"name", "x11-draw-sprite-x-offset.patch"}}}));
    EXPECT_EQ(j["patches"]["windows"].is_null(), !windows);
    EXPECT_EQ(j["revisions"][0]["library"], "allegro 4.4.3.1, commit aaaa, clean");
  }
}

// The history's page with every leg of the project's table, in a real
// browser at 1400 and 1920 px: the revisions' names (a branch, a commit's
// hash), a revision that is no library tree, one whose Windows build failed
// and one leg not judged, each with a long reason, and legs differing in
// many cells; nothing runs over its cell, past the table or the page.  Its
// screenshots are history-page-1400.png and history-page-1920.png.
TEST(HistoryPage, EveryLegWithoutOverlap) {
  const std::string exe = find_on_path("chromium");
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  std::vector<Leg> table;
  std::string error;
  ASSERT_TRUE(read_legs(legs_file(), &table, &error)) << error;
  TempDir dir;
  const std::string out = dir / "history";
  const std::string harness = "harness\twine-keyboard-guid.patch\nfix\twindow-thread-idle.patch\n";
  std::vector<std::string> every_cell;
  for (const Cell &c : page_cells()) every_cell.push_back(c.name());
  const std::string no_tree =
      "the revision is no library tree: 0123456789abcdef0123456789abcdef01234567 of /work/build/history/clone: not a "
      "source tree of the Allegro 4 library (no CMakeLists.txt setting ALLEGRO_VERSION 4.x, no fix.sh and "
      "makefile.all of a 4.2 release, no include/allegro/base.h)";
  // The revisions: a tag, a branch, a whole hash and one with no tree.
  write_revision(out, "4.4.2", std::string(40, '1'), "allegro 4.4.2, commit 1111, clean");
  write_revision(out, "origin_4.4", std::string(40, '2'), "allegro 4.4.3.1, commit 2222, clean");
  write_revision(out, "0123456789abcdef0123456789abcdef01234567", std::string(40, '3'), "");
  write(out + "/0123456789abcdef0123456789abcdef01234567/failure.txt", no_tree + "\n");
  for (size_t i = 0; i < table.size(); ++i) {
    const Leg &l = table[i];
    const std::string patches = l.system == "x11" ? "fault\tx11-draw-sprite-x-offset.patch\n" : harness;
    // 4.4.2: every other leg differs in every cell of both programs, a
    // third not judged with the verdict's long headline.
    json r = results(0);
    if (i % 2) r = with_wrong(with_wrong(r, 0, every_cell), 1, every_cell);
    if (i % 3 == 2) r = results(2, false, 0, kNoMode);
    const std::string drew = "sysbuf_test: driver " + l.driver + " a driver\nmembuf_test: driver " + l.driver +
                             " a driver\n";
    fixture::write_leg(out + "/4.4.2/" + l.name, {r.dump(), r["exit_status"].get<int>(), drew, patches});
    // origin/4.4: the Windows build failed; the X11 legs differ in a few.
    if (l.system == "windows")
      fixture::write_leg(out + "/origin_4.4/" + l.name,
                         {std::nullopt, -1, "", std::nullopt,
                          "the Windows build of the library failed: windows/build.sh: i686-w64-mingw32-gcc: "
                          "error: unrecognized command-line option '-fno-this-is-a-very-long-option-name'"});
    else
      fixture::write_leg(out + "/origin_4.4/" + l.name,
                         {with_wrong(results(0), 0, {"masked_blit fuel[1]", "background"}).dump(), 1, drew, patches});
  }
  History h = read_history(out, table, {"4.4.2", "origin_4.4", "0123456789abcdef0123456789abcdef01234567"});
  h.bisect.source = "/work/a/rather/long/path/to/a/checkout/of/the/library/named/allegro4-with-a-long-name";
  h.run.started = "2026-02-03T04:05:06Z", h.run.host = "box", h.run.commit = std::string(40, 'c');
  h.run.seconds = 3000;
  find_changes(out, &h);
  write(dir / "index.html", history_html(h, "Release history of allegro4"));
  laid_out_in_chromium(exe, dir, dir / "index.html", "history-page");
}
