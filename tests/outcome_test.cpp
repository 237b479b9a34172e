// The typed outcome every tool shares (verdict/outcome.h): each problem's
// and retry's words, said once here; their records read back as written;
// the retries a line of windows/run.sh reports; the states' order.

#include <gtest/gtest.h>

#include "outcome.h"

namespace {

// Holds the words, JSON records, exit codes and order of the outcomes to fixed expectations. Each
// problem in a table is turned into its sentence, then into a record and back, and must give the
// same sentence again; a retry parsed from a script's line makes the same round trip. The other
// tests pass sample program output to the functions that pick a message from it, and walk the
// states from worst to best. The tests share only the constant table and the small helpers that
// fill a problem's fields.
Problem make(ProblemKind kind, const std::string &detail) {
  Problem p;
  p.kind = kind;
  p.detail = detail;
  return p;
}

struct WordsCase {
  const char *name;
  Problem problem;
  const char *words;
};

// The sentence takes the detail, then the exit in brackets, then the diagnostic after "stderr:".
// This is the one row of the table with `page` set, and the quotes in its diagnostic also have to
// survive the JSON.
Problem no_page() {
  Problem p = make(ProblemKind::no_page, "no settled page within 10000 ms");
  p.page = NoPage::no_settled_page, p.exit = "status 1", p.diagnostic = "main.cpp:58: check \"tiled\" failed";
  return p;
}
// The detail stays empty because the sentence is built from the two paths; an empty `loaded` gives
// "no liballeg" in place of a path.
Problem wrong_library(const std::string &loaded) {
  Problem p = make(ProblemKind::wrong_library, "");
  p.asked = "/lib/a.so", p.loaded = loaded;
  return p;
}
Problem bad_exit() {
  Problem p = make(ProblemKind::bad_exit, "");
  p.exit = "signal 11 (Segmentation fault)";
  return p;
}

// Whole sentences are compared, so a change of wording must be made here too. The kind chooses
// what stands around the detail: setup adds nothing, while unjudgeable_display and no_model both
// put "cannot be judged: " before it.
const WordsCase kWords[] = {
    {"UnjudgeableDisplay", make(ProblemKind::unjudgeable_display, "no model of depth 8"),
     "cannot be judged: no model of depth 8"},
    {"NoExpectedPage", make(ProblemKind::no_expected_page, "the sheet is 3 x 3"),
     "the expected page cannot be computed: the sheet is 3 x 3"},
    {"Setup", make(ProblemKind::setup, "cannot make a temporary folder"), "cannot make a temporary folder"},
    {"DisplayFailed", make(ProblemKind::display_failed, "gone"), "not run, the display failed: gone"},
    {"NotStarted", make(ProblemKind::not_started, "no such file"), "could not be started: no such file"},
    {"NoPage", no_page(),
     "no page: no settled page within 10000 ms (status 1); stderr: main.cpp:58: check \"tiled\" failed"},
    {"WrongLibrary", wrong_library("/lib/b.so"), "did not load the library asked for, /lib/a.so; loaded: /lib/b.so"},
    {"NoLibrary", wrong_library(""), "did not load the library asked for, /lib/a.so; loaded: no liballeg"},
    {"DidNotEnd", make(ProblemKind::did_not_end, "still running 10000 ms after the key"),
     "did not end after the key: still running 10000 ms after the key; killed"},
    {"BadExit", bad_exit(), "ended with signal 11 (Segmentation fault) after the key"},
    {"NoModel", make(ProblemKind::no_model, "no model"), "cannot be judged: no model"},
    {"Covered", make(ProblemKind::covered, "covered by \"xterm\""), "not judged: covered by \"xterm\""},
};

class ProblemWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ProblemWords, AreTheTextsAndTheRecordReadsBack) {
  const WordsCase &c = GetParam();
  EXPECT_EQ(problem_text(c.problem), c.words);
  Problem back;
  ASSERT_TRUE(problem_from_json(problem_json(c.problem), &back)) << problem_json(c.problem);
  // The sentence alone cannot prove the kind, as two kinds share a prefix. Wrapping one side in
  // std::string makes this compare characters, not pointers.
  EXPECT_EQ(problem_kind_name(back.kind), std::string(problem_kind_name(c.problem.kind)));
  EXPECT_EQ(problem_text(back), c.words);
  // A lost `page` need not show in the sentence, so its presence is checked by itself.
  EXPECT_EQ(back.page.has_value(), c.problem.page.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, ProblemWords, ::testing::ValuesIn(kWords),
                         [](const ::testing::TestParamInfo<WordsCase> &i) { return i.param.name; });

// Three ways to be refused with false and no exception: a kind that does not exist, a known kind
// with an unknown page reason, and a plain string where an object belongs.
TEST(ProblemRecords, AnUnknownKindIsNoRecord) {
  Problem p;
  EXPECT_FALSE(problem_from_json({{"kind", "lost"}, {"detail", "x"}}, &p));
  EXPECT_FALSE(problem_from_json({{"kind", "no_page"}, {"page", "dark"}}, &p));
  EXPECT_FALSE(problem_from_json("no page: a line of the old format", &p));
}

// windows/run.sh's lines: how the start before failed, from its own words.
TEST(Retries, TheKindAndWhyOfEachLine) {
  const std::optional<Retry> hung =
      retry_of_line("run.sh: retry: sysbuf_test no window after 20s; started it again (retry 1 of at most 2)");
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->kind, RetryKind::start_again);
  EXPECT_EQ(hung->why, "no_window");
  const std::optional<Retry> early =
      retry_of_line("run.sh: retry: membuf_test ended with status 3 before its window appeared; started it again");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->why, "ended");
  // The script's prefix counts only at the start of a line, so a line that quotes it further on is
  // no retry.
  EXPECT_FALSE(retry_of_line("note: run.sh: retry: is quoted here"));
  // A start made again is shown in the script's own words, while a key pressed again gets
  // "verdict: key: " before its detail.
  EXPECT_EQ(retry_text(*hung), hung->detail);
  EXPECT_EQ(retry_text({RetryKind::key_again, "", "the window was still up"}), "verdict: key: the window was still up");
  EXPECT_EQ(retries_text({}), "none");
  // Retries are counted by kind: the two parsed lines are starts, the third is a key.
  EXPECT_EQ(retries_text({*hung, *early, {RetryKind::key_again, "", "x"}}),
            "2 starts made again, 1 key pressed again");
  Retry back;
  ASSERT_TRUE(retry_from_json(retry_json(*early), &back));
  EXPECT_EQ(back.why, "ended");
}

// What a program's own output says, for the readers.
TEST(ProgramOutput, TheLibrarysMessageAndWines) {
  // The message is what follows "failed: ", without the line's \r\n; a diagnostic of another kind
  // gives an empty string.
  EXPECT_EQ(gfx_mode_failure("main.cpp:46: set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) failed: "
                             "Can not set video mode\r\n"),
            "Can not set video mode");
  EXPECT_EQ(gfx_mode_failure("main.cpp:58: check \"tiled\" failed\n"), "");
  // The err line wins over the later warn line, though that is nearer the diagnostic, and the err
  // line after the diagnostic does not count. The leading "0110:" is dropped.
  EXPECT_EQ(wine_message("0108:warn:ddraw:a first\n0110:err:system:b second\n0114:warn:ddraw:c third\n"
                         "main.cpp:46: the diagnostic\n0118:err:system:after it\n"),
            "err:system:b second");
  EXPECT_EQ(wine_message("main.cpp:46: the diagnostic\n"), "");
}

// Worst first: the order combine_runs takes the worst run by, and what each
// adds to an exit status.
TEST(States, OrderedWorstToBestWithTheirCodes) {
  // The two arrays run in step, so a new state goes in at the same index in both, and the 7 in the
  // loop moves if it stands before right_with_fix.
  const State order[] = {State::not_judged, State::did_not_end,  State::differs,   State::xpass,
                         State::known_fault, State::unjudgeable, State::not_available, State::right_with_fix,
                         State::fixed,       State::right};
  const int codes[] = {2, 2, 1, 1, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(state_name(order[i]));
    // Comparing neighbours is enough to fix the whole order; the first state has none before it.
    if (i) EXPECT_LT(order[i - 1], order[i]);
    EXPECT_EQ(state_code(order[i]), codes[i]);
    EXPECT_EQ(state_named(state_name(order[i])), order[i]);
    // Index 7 is right_with_fix, so only the last three states are right. known_fault, unjudgeable
    // and not_available have code 0 as well, so a code of 0 does not mean right.
    EXPECT_EQ(state_right(order[i]), i >= 7);
  }
  // A text that merely begins with "fixed" and goes on to name a patch is not taken for a state.
  EXPECT_FALSE(state_named("fixed by x11-15-bit-visual.patch"));
}

}  // namespace
