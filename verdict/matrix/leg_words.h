// The words of a leg's state for the text, the pages and JUnit: the one
// place a leg's outcome becomes a sentence.  Nothing reads them back.
#pragma once

#include <string>

#include "leg_state.h"
#include "legs.h"

// "right", "fixed by x11-15-bit-visual.patch", "right with the fix (1 run;
// as released, lost rows in 20 of 200 runs measured under load)", "not
// judged".
std::string leg_state_text(const Leg &leg, const LegOutcome &o);
// What the state alone does not say: why a leg was not judged, a known
// fault's reason, how many runs show a fix, ...; "" for nothing more.
std::string leg_note(const Leg &leg, const LegOutcome &o);
// What differs, as the verdict's headline names it ("18 regions differ:
// sysbuf_test draw_sprite 9 cells; membuf_test draw_sprite 9 cells"), from
// the leg's programs as seen; "" when no region differs.
std::string differing_text(const LegOutcome &o);
// The state and its note, "state: note".
std::string leg_state_and_note(const Leg &leg, const LegOutcome &o);
// "3 of 3 right", "2 of 3 right, 1 of 3 known fault".
std::string tally_text(const Leg &leg, const LegOutcome &o);
// The style class of a leg's state on every page: right (right, fixed by,
// right with the fix), known (a known fault), hung (judged, then did not
// end after the key), na (not available, unjudgeable as declared) or bad.
const char *leg_state_class(const LegOutcome &o);
