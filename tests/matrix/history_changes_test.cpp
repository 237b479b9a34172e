// A release history's changes (verdict/matrix/history_page.h), from
// synthetic revisions' folders: how a bisect takes each state, the
// revisions put in release order, each leg's changes between revisions
// judged one after the other, the command that bisects each and what its
// bisect found.  No leg is run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history_page.h"
#include "legs.h"
#include "results_fixture.h"
#include "test_support.h"

namespace {

using fixture::kDrewXwin;
using fixture::results;
using fixture::write;

// Every state, as a bisect step and a history's change take it.
TEST(HistoryChanges, EveryStateHasItsSide) {
  const struct {
    State state;
    Side side;
  } cases[] = {
      {State::right, Side::good},          {State::fixed, Side::good},        {State::right_with_fix, Side::good},
      {State::did_not_end, Side::good},    {State::differs, Side::bad},       {State::xpass, Side::bad},
      {State::known_fault, Side::bad},     {State::not_judged, Side::skip},   {State::unjudgeable, Side::skip},
      {State::not_available, Side::skip},
  };
  for (const auto &c : cases) EXPECT_EQ(bisect_side(c.state), c.side) << state_name(c.state);
  EXPECT_STREQ(side_name(Side::good), "good");
  EXPECT_STREQ(side_name(Side::bad), "bad");
  EXPECT_STREQ(side_name(Side::skip), "skip");
}

// A revision's folder as tools/history.sh leaves it: its leg's run (right,
// a cell differing, or no results at all: not judged), its revision, its
// commit and that commit's date.
enum class Ran { right, differs, not_judged };
void write_revision(const std::filesystem::path &out, const std::string &folder, const std::string &revision,
                    double time, Ran ran) {
  const fixture::LegRun run = ran == Ran::right     ? fixture::LegRun{results(0).dump(), 0, kDrewXwin}
                              : ran == Ran::differs ? fixture::LegRun{results(1, true, 9).dump(), 1, kDrewXwin}
                                                    : fixture::LegRun{std::nullopt, 2, ""};
  fixture::write_leg(out / folder / "x11-16", run);
  write(out / folder / "revision", revision + "\n");
  write(out / folder / "commit", std::string(40, folder[0]) + "\n");
  write(out / folder / "commit_time", std::to_string(static_cast<long long>(time)) + "\n");
}

// Revisions given out of order come out by their commits' dates; a leg that
// goes right -> differs -> (not judged) -> right changes twice, the second
// time a mend across the revision it could not be judged on; each change's
// command and what a bisect found.
TEST(HistoryChanges, InReleaseOrderEachChangeAndItsBisect) {
  Leg x11;
  x11.name = "x11-16", x11.system = "x11", x11.driver = "XWIN", x11.depth = 16, x11.renderer = "-";
  TempDir out;
  const std::filesystem::path dir = out.path();
  write_revision(dir, "b4.4.3", "4.4.3", 2000, Ran::differs);
  write_revision(dir, "a4.4.2", "4.4.2", 1000, Ran::right);
  write_revision(dir, "d4.4.4", "4.4.4", 4000, Ran::right);
  write_revision(dir, "c4.4.3.1", "it's 4.4.3.1", 3000, Ran::not_judged);
  History h = read_history(out.path(), {x11}, {"d4.4.4", "b4.4.3", "c4.4.3.1", "a4.4.2"});
  in_release_order(&h);
  std::vector<std::string> order;
  for (const HistoryRevision &r : h.revisions) order.push_back(r.revision);
  EXPECT_EQ(order, (std::vector<std::string>{"4.4.2", "4.4.3", "it's 4.4.3.1", "4.4.4"}));

  // The second change's bisect has run; the first's has not.
  std::filesystem::create_directories(dir / "bisect/x11-16/b4.4.3..d4.4.4");
  write(dir / "bisect/x11-16/b4.4.3..d4.4.4/found.json",
        nlohmann::json{{"found", true}, {"commit", "abc123"}, {"subject", "Mend it"},
                       {"files", {"src/c/cspr.h", "include/allegro/base.h"}}, {"status", 0}}
            .dump());
  h.bisect.source = "/src/my allegro";
  h.bisect.step = {"/p/tools/bisect_step.sh", "--fault", "/p/f.patch"};
  find_changes(out.path(), &h);
  ASSERT_EQ(h.changes.size(), 2u);
  const struct {
    std::string text, command, found;
    bool mend;
  } expected[] = {
      {"x11-16: right up to 4.4.2, differs from 4.4.3",
       "cd '/src/my allegro' && git bisect start 4.4.3 4.4.2 && git bisect run /p/tools/bisect_step.sh --fault "
       "/p/f.patch --leg x11-16",
       "", false},
      {"x11-16: differs up to 4.4.3, right from 4.4.4 (not judged between them: it's 4.4.3.1)",
       "cd '/src/my allegro' && git bisect start --term-old=broken --term-new=fixed 4.4.4 4.4.3 && git bisect run "
       "/p/tools/bisect_step.sh --fault /p/f.patch --leg x11-16 --find-fix",
       "mended by abc123 (Mend it); files: src/c/cspr.h, include/allegro/base.h", true},
  };
  for (size_t i = 0; i < h.changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(change_text(h, h.changes[i]), expected[i].text);
    EXPECT_EQ(change_command(h, h.changes[i]), expected[i].command);
    EXPECT_EQ(found_text(h.changes[i]), expected[i].found);
    EXPECT_EQ(h.changes[i].mend, expected[i].mend);
  }
  EXPECT_EQ(h.changes[1].dir, "bisect/x11-16/b4.4.3..d4.4.4");

  // history.json: the changes as fields; the page: each change, its command
  // and the commit found, linked to its bisect's log.
  const nlohmann::json j = nlohmann::json::parse(history_json(h));
  ASSERT_EQ(j["changes"].size(), 2u);
  EXPECT_EQ(j["changes"][0]["from"]["revision"], "4.4.2");
  EXPECT_EQ(j["changes"][0]["to"]["state"], "differs");
  EXPECT_EQ(j["changes"][0]["found"], nullptr);
  EXPECT_EQ(j["changes"][1]["mend"], true);
  EXPECT_EQ(j["changes"][1]["between"], nlohmann::json::array({"it's 4.4.3.1"}));
  EXPECT_EQ(j["changes"][1]["found"]["commit"], "abc123");
  EXPECT_EQ(j["revisions"][2]["legs"]["x11-16"]["side"], "skip");
  const std::string html = history_html(h, "History");
  EXPECT_NE(html.find("<li data-leg=\"x11-16\" data-from=\"4.4.2\" data-to=\"4.4.3\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<span class=\"found\" data-commit=\"abc123\">mended by abc123 (Mend it); files: "
                      "src/c/cspr.h, include/allegro/base.h</span> (<a href=\"bisect/x11-16/b4.4.3..d4.4.4/"
                      "bisect.log\">the bisect</a>)"),
            std::string::npos)
      << html;
  EXPECT_NE(changes_text(h).find("  bisect: cd '/src/my allegro' && git bisect start 4.4.3 4.4.2"), std::string::npos);
}

// A leg whose state never goes from a fault to none or back has no change:
// a revision it could not be judged on between two right ones is left out.
TEST(HistoryChanges, NoChangeWithoutAFaultComingOrGoing) {
  Leg x11;
  x11.name = "x11-16", x11.system = "x11", x11.driver = "XWIN", x11.depth = 16, x11.renderer = "-";
  TempDir out;
  write_revision(out.path(), "a", "a", 1, Ran::right);
  write_revision(out.path(), "b", "b", 2, Ran::not_judged);
  write_revision(out.path(), "c", "c", 3, Ran::right);
  History h = read_history(out.path(), {x11}, {"a", "b", "c"});
  in_release_order(&h);
  find_changes(out.path(), &h);
  EXPECT_TRUE(h.changes.empty());
  EXPECT_NE(history_html(h, "History").find("No leg goes from a fault to none"), std::string::npos);
}

}  // namespace
