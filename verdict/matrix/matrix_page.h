// The matrix's report from the legs' outcomes: matrix.json (the machine's
// format: all of it, each leg's outcome as fields, with each run's results
// inside), and the views written from the same outcomes: matrix.txt (the
// run, then a line a leg), matrix.tsv (a line a leg for a person's awk:
// leg, system, driver, state, the drivers that drew, the differing
// regions, the library's patches, the retries, the runs' tally, the
// seconds; nothing of ours reads it), index.html (every region of both
// pages by leg) and the JUnit XML.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"

// The version of matrix.json: 2 with the legs' outcomes as typed fields.
constexpr int kMatrixFormat = 2;

struct Matrix {
  std::vector<Leg> legs;            // the legs run, in the table's order
  std::vector<LegOutcome> outcomes;  // one per leg
  std::string library;              // which library, for the page
  bool as_released = false;         // the Windows library without its fixes: said in the title
  int runs = 1;                     // of each leg (tools/matrix.sh --runs N)
  // Per leg, every run's own outcome (outcomes[i] combines them: combine_runs).
  std::vector<std::vector<LegOutcome>> run_outcomes;
  RunInfo run;                      // the matrix's run as a whole
  int status() const;               // the worst of the legs' codes
};

// The library, and the Debian package the X11 legs' programs loaded when
// one installed it: "as installed on Linux; ...; X11 legs: Debian package
// liballegro4.4:amd64 2:4.4.3.1-3".
std::string matrix_library(const Matrix &m);

// The patches of the leg's library, each with its kind: "wine-keyboard-guid.patch
// (harness), window-thread-idle.patch (fix)"; "none"; "none: Debian's
// installed library" for an X11 leg that recorded none.
std::string leg_patches(const Leg &l, const LegOutcome &o);
// Which leg speaks for the patches of a system's library ("x11",
// "windows"): the first of its legs that recorded them (every leg of a
// system has that system's one build); nullopt when none did.
std::optional<size_t> first_patched(const std::vector<Leg> &legs, const std::vector<LegOutcome> &outcomes,
                                    const std::string &system);
// "Linux" for x11, "Windows" for windows.
const char *system_title(const std::string &system);

std::string matrix_text(const Matrix &m);
std::string matrix_tsv(const Matrix &m);
std::string matrix_html(const Matrix &m);
std::string matrix_json(const Matrix &m);
std::string matrix_junit(const Matrix &m);

// The anchor of a leg's column on the matrix's page: "leg-x11-24".
std::string matrix_leg_anchor(const std::string &leg);
// A leg's report.html with a line at its top linking back to the leg on the
// matrix's page (`matrix`, relative to the report: ../index.html, or
// ../../index.html for a run of several), in place of one it had; as it is
// when it is no page.
std::string with_link_to_matrix(const std::string &report, const std::string &leg,
                                const std::string &matrix = "../index.html");
