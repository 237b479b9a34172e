/*
 * Splits a command line into valued options, flags and other arguments by exact name, stopping at
 * the first one it must refuse, and then looks up an option's last value.
 */
#include "arguments.h"

#include <algorithm>

std::string Arguments::value(const std::string &option, const std::string &otherwise) const {
  const auto found = values.find(option);
  return found == values.end() || found->second.empty() ? otherwise : found->second.back();
}

bool parse_arguments(int argc, char **argv, const std::vector<std::string> &with_value,
                     const std::vector<std::string> &flags, Arguments *out, std::string *why) {
  auto among = [](const std::vector<std::string> &names, const std::string &a) {
    return std::find(names.begin(), names.end(), a) != names.end();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (among(flags, a)) {
      out->flags.insert(a);
    } else if (among(with_value, a)) {
      if (i + 1 >= argc) {
        *why = a + " needs a value";
        return false;
      }
      // The ++i takes the next argument whatever it looks like, so "--legs --check" stores
      // "--check" as a value of --legs.
      out->values[a].push_back(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      *why = "unknown option " + a;
      return false;
    } else {
      out->rest.push_back(a);
    }
  }
  return true;
}
