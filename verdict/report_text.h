// The verdict as a text table, for the terminal.
#pragma once

#include <cstdio>

#include "result.h"

void print_text_report(std::FILE *out, const Verdict &verdict);

// The same in parts, for a verdict printed as it goes: the lines on the
// sheet and the display; one program's lines, once it is judged; and the
// two pages against each other (when compared), the run (when, where, how
// long), the library and the verdict's line.
void print_text_head(std::FILE *out, const Verdict &verdict);
void print_text_program(std::FILE *out, const ProgramVerdict &program);
void print_text_end(std::FILE *out, const Verdict &verdict);
