// The matrix's report from the legs' outcomes: matrix.txt (a line a leg),
// matrix.tsv (for programs: leg, system, driver, state, the drivers that
// drew, the differing regions, the library's patches, the retries) and
// index.html (every region of both pages by leg).
#pragma once

#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"

struct Matrix {
  std::vector<Leg> legs;            // the legs run, in the table's order
  std::vector<LegOutcome> outcomes;  // one per leg
  std::string library;              // which library, for the page
  bool as_released = false;         // the Windows library without its fixes: said in the title
  int status() const;               // the worst of the legs' codes
};

// The patches of the leg's library, each with its kind: "wine-keyboard-guid.patch
// (harness), window-thread-idle.patch (fix)"; "none"; "none: Debian's
// installed library" for an X11 leg that recorded none.
std::string leg_patches(const Leg &l, const LegOutcome &o);

// The style class of a state's cell: right (right, fixed by), known, na
// (not available) or bad.
const char *leg_state_class(const std::string &state);

std::string matrix_text(const Matrix &m);
std::string matrix_tsv(const Matrix &m);
std::string matrix_html(const Matrix &m);
