// The verdict as a text table, for the terminal.
#pragma once

#include <cstdio>

#include "result.h"

void print_text_report(std::FILE *out, const Verdict &verdict);
