#pragma once

// The command line of the matrix's tools (matrix_report, compare_report,
// history_report, matrix_stress_tally): options that take a value, flags,
// and the arguments that are neither, in order.

#include <map>
#include <set>
#include <string>
#include <vector>

struct Arguments {
  std::map<std::string, std::vector<std::string>> values;  // each option's values, in the order given
  std::set<std::string> flags;
  std::vector<std::string> rest;
  // The option's last value, or `otherwise` when it was not given.
  std::string value(const std::string &option, const std::string &otherwise = "") const;
};

// Reads argv: an option of `with_value` takes the argument after it, one of
// `flags` none; an argument starting with '-' that is neither is refused.
// False, with why ("--legs needs a value", "unknown option --x").
bool parse_arguments(int argc, char **argv, const std::vector<std::string> &with_value,
                     const std::vector<std::string> &flags, Arguments *out, std::string *why);
