/*
 * Builds the sentences for an outcome: its state, its note, its differing regions and its tally.
 * leg_state_and_note joins leg_state_text and leg_note; the latter wraps one_note, which chooses
 * first by state and then, for a leg not judged, by reason. The size of the tally steers the
 * wording: up to one entry means the runs agree, more means that the note speaks only of the worst
 * run. The functions read the leg and the outcome and keep nothing between calls.
 */
#include "leg_words.h"

#include "page_layout.h"

namespace {

std::string runs_text(int n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

std::string joined(const std::vector<std::string> &words, const char *separator) {
  std::string s;
  for (const std::string &w : words) s += (s.empty() ? "" : separator) + w;
  return s;
}

// The figure the table gives, as what it is: runs of the library as
// released, measured once, not this run's.
std::string released(const Leg &leg) {
  // Both callers have an intermittent leg with its fix, for which check() in legs.cpp demands
  // these figures. An example is "as released, lost rows in 20 of 200 runs measured under load".
  return "as released, " + leg.released_what + " in " + std::to_string(leg.released_failed) + " of " +
         std::to_string(leg.released_runs) + " runs measured " + leg.released_how;
}

// The note of one run's outcome (or of all runs in one state).
std::string one_note(const Leg &leg, const LegOutcome &o) {
  // For combined runs dir is the worst run's folder, so the log named belongs to the reason given.
  const std::string log = o.dir + "/verdict.log";
  switch (o.state) {
    case State::right: return "";
    case State::right_with_fix:
      // A single run has no figure to give: runs_needed is worked out only in combine_runs.
      return o.runs <= 1 ? "" : std::to_string(o.runs_needed) + " runs without a failure would show the fix";
    case State::fixed:
      // An intermittent leg becomes fixed only in combine_runs, when all runs were right, which is
      // why the count of failures can be written as a plain 0.
      return leg.intermittent ? "0 of " + std::to_string(o.runs) + " runs with " + leg.released_what + "; " +
                                    released(leg)
                              : "the known fault (" + leg.reason + ") is gone with the fix";
    case State::xpass:
      return std::string(leg.known_fault ? "declared a known fault (" : "declared unjudgeable here (") + leg.reason +
             "), but every cell is right";
    case State::known_fault: return leg.reason;
    case State::differs: {
      // Without the fix the note starts empty, and stays so unless a program did not end; the
      // regions themselves are named by differing_text.
      std::string s = o.with_fix ? "the library has the fix " + leg.fixed_by + " of its known fault (" + leg.reason +
                                       "), and still cells differ"
                                 : "";
      if (!o.did_not_end.empty())
        s += (s.empty() ? "" : "; ") + joined(o.did_not_end, ", ") + " did not end after the key";
      return s;
    }
    case State::breach:
      return (o.with_fix ? "the library has the fix " + leg.fixed_by + " of its known fault, and still " : std::string()) +
             o.headline;
    case State::did_not_end:
      return "every cell of both pages judged and right, but " + joined(o.did_not_end, ", ") +
             " did not end after the key (" + o.headline + ")";
    case State::not_available: return "set_gfx_mode failed: " + o.gfx_mode_failed;
    case State::not_judged:
    // These two leave the switch, as their note depends on why and not on the state.
    case State::unjudgeable: break;
  }
  std::string s;
  switch (o.why) {
    case NotJudged::build_failed: return o.detail.empty() ? "the library did not build" : o.detail;
    case NotJudged::bad_patches: return o.detail;
    case NotJudged::no_results:
      // judge_one sets detail to "empty" or "missing". A status below 0 was not recorded and is
      // left out.
      return std::string(o.detail == "empty" ? "an empty " : "no ") + kResultsFile +
             (o.status >= 0 ? "; the verdict ended with status " + std::to_string(o.status) : "") + "; see " + log;
    case NotJudged::unreadable_results: return o.detail + "; see " + log;
    case NotJudged::status_unrecorded: return "the verdict's exit status was not recorded; see " + log;
    case NotJudged::status_mismatch:
      return "the verdict ended with status " + std::to_string(o.status) + ", but its results say " +
             std::to_string(o.results_status);
    case NotJudged::wrong_driver: return "asked for " + leg.driver + ", but " + o.detail;
    case NotJudged::driver_unproven:
      return "asked for " + leg.driver + ", but which driver drew is not recorded for " + o.detail + " (" +
             kDriverFile + ")";
    case NotJudged::no_run: return "no run";
    case NotJudged::not_in_table: return "no leg " + leg.name + " in the legs' table";
    case NotJudged::no_report: return o.detail;
    case NotJudged::strict_unseen:
      return "a leg on the strict DirectDraw, but its log does not show " + o.detail + " run on it to the end";
    case NotJudged::gfx_mode_failed:
      // Leaves by break, not return, so that Wine's message and the declared reason can still be
      // added below.
      s = "set_gfx_mode failed: " + o.gfx_mode_failed + "; " + leg.driver + " is not optional";
      break;
    case NotJudged::verdict:
    case NotJudged::none: s = o.headline + " (exit status " + std::to_string(o.results_status) + ")"; break;
  }
  if (!o.wine_message.empty()) s += "; Wine: " + o.wine_message;
  // The declared reason goes in front, so what follows reads as the failure the table expects.
  if (o.state == State::unjudgeable) s = leg.reason + ": " + s;
  return s;
}

}  // namespace

std::string leg_state_text(const Leg &leg, const LegOutcome &o) {
  if (o.state == State::fixed) return "fixed by " + leg.fixed_by;
  // When the runs ended in different states the figures are left out here, and leg_note says how
  // many runs ended in this one.
  if (o.state == State::right_with_fix && o.tally.size() <= 1)
    return "right with the fix (" + runs_text(o.runs) + "; " + released(leg) + ")";
  // Reads the same as a leg that failed to be judged; the note's declared reason and the class
  // "na" tell them apart.
  if (o.state == State::unjudgeable) return "not judged";
  return state_name(o.state);
}

std::string leg_note(const Leg &leg, const LegOutcome &o) {
  const std::string note = one_note(leg, o);
  if (o.tally.size() <= 1) return note;
  // With one bad run of three this gives "in 1 of 3 runs: " and that run's note.
  return "in " + std::to_string(o.runs_alike) + " of " + std::to_string(o.runs) + " runs" +
         (note.empty() ? "" : ": " + note);
}

std::string differing_text(const LegOutcome &o) {
  std::vector<PageDiffering> pages;
  for (const ProgramSeen &p : o.programs) {
    // Each program gets an entry, even one without a wrong region, so differing_said must cope
    // with an empty list.
    pages.push_back({p.name, {}, ""});
    for (const ProgramSeen::Region &r : p.regions)
      if (r.wrong > 0) pages.back().regions.push_back(r.name);
  }
  return differing_said(pages);
}

std::string leg_state_and_note(const Leg &leg, const LegOutcome &o) {
  const std::string note = leg_note(leg, o);
  return leg_state_text(leg, o) + (note.empty() ? "" : ": " + note);
}

std::string tally_text(const Leg &leg, const LegOutcome &o) {
  // An outcome straight from judge_results has no tally yet, and the text is then "".
  int n = 0;
  for (const auto &[state, count] : o.tally) n += count;
  std::string s;
  for (const auto &[state, count] : o.tally) {
    // An outcome holding only the state is enough, because the one wording that needs run counts,
    // right_with_fix, is written out below instead.
    LegOutcome one;
    one.state = state;
    s += (s.empty() ? "" : ", ") + std::to_string(count) + " of " + std::to_string(n) + " " +
         (state == State::fixed ? "fixed by " + leg.fixed_by
          : state == State::right_with_fix ? std::string("right with the fix")
                                           : leg_state_text(leg, one));
  }
  return s;
}

const char *leg_state_class(const LegOutcome &o) {
  switch (o.state) {
    case State::right:
    case State::fixed:
    case State::right_with_fix: return "right";
    case State::known_fault: return "known";
    case State::did_not_end: return "hung";
    case State::not_available:
    case State::unjudgeable: return "na";
    // differs, breach, xpass and not_judged end here, as would a new State until it is given a
    // case.
    default: return "bad";
  }
}
