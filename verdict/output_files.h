// Every file the verdict writes goes through here, so that none is taken
// for written when it is not: a full disk, a path too long, a folder it may
// not write into, each is a failure with the system's reason, and any
// failure makes the verdict's exit status 2 (Verdict::unwritten).
#pragma once

#include <string>
#include <vector>

class OutputFiles {
 public:
  // Writes `bytes` to `path`: in full to a temporary file beside it, checked
  // to its close, then renamed to `path`, so that a file at `path` is always
  // whole.  When it cannot, no file is left at `path` (an earlier one of
  // that name is removed as well) and the reason is kept.  Once a signal is
  // ending the program, nothing is put in place.
  bool write(const std::string &path, const std::string &bytes);

  // One line per file that could not be written, in order, e.g.
  // "page-report/sheet.png: No space left on device".
  const std::vector<std::string> &failures() const { return failures_; }

 private:
  std::vector<std::string> failures_;
};

// Makes the folder `dir` when needed and checks, before anything is run,
// that files named up to `longest_name` bytes can be made in it: that its
// path and theirs are within the system's limits and that it can be written
// into.  False, with *error saying why, when not.
bool prepare_output_folder(const std::string &dir, size_t longest_name, std::string *error);

// Whether the verdict may write a file at `path`, replacing what is there:
// nothing, or a file that `ours` says is one of its own, given its bytes
// (null: any file).  Never a folder or anything else that is no plain file.
// False, with *error saying why, when not.
bool may_replace(const std::string &path, bool (*ours)(const std::string &bytes), std::string *error);

// A path as messages show it: as it is, or when very long its start and end
// around "...", with its length.
std::string shown_path(const std::string &path);
