/*
 * Takes the verdict tool's command line apart into a VerdictOptions, and writes the texts for
 * --help, --frames and a bad command line. parse_verdict_options sets the defaults, walks argv
 * once storing each value as it is checked, and only then tests which options go together, so
 * their order on the line doesn't matter to those tests. The names of the options for one program
 * come from option() in both the help and the parser, so the two agree. A failure returns at once
 * with *error set and the earlier options already stored: the struct is to be used only after
 * true.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pattern.h"

// One pass over the characters, gathering the current word in `word`. Quotes and backslashes add
// to that word rather than start a new one, so a'b c'd is the single word "ab cd". On an open
// quote *words keeps the words finished before it.
bool split_command(const std::string &line, std::vector<std::string> *words, std::string *error) {
  words->clear();
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Only these three characters separate words, and a run of them counts as one, since a word is
    // stored only when one was begun.
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    // Set before the character is looked at, so that a pair of quotes with nothing between them
    // still begins a word: a '' b gives three words, the middle one empty. Testing word.empty()
    // instead would lose it.
    in_word = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return *error = "unmatched ' in: " + line, false;
      word += line.substr(i + 1, end - i - 1);
      // Leaves i on the closing quote; the loop's own ++i steps over it.
      i = end;
    } else if (c == '"') {
      // Moves the outer loop's i, and stops on the closing quote or at the end of the line.
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
          ++i;
        word += line[i];
      }
      // Reaching the end of the line here means that no closing quote was found; otherwise i is on
      // it.
      if (i >= line.size()) return *error = "unmatched \" in: " + line, false;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
  }
  // The last word has no blank after it to store it.
  if (in_word) words->push_back(word);
  return true;
}

namespace {

// The one place that spells these names, "--" then the program's short name, "-" and `what`. The
// help prints them and the parser compares with them, so a change here changes both.
std::string option(Program p, const char *what) {
  return std::string("--") + program_short_name(p) + "-" + what;
}

}  // namespace

// The programs' names, their options and the default screen size come from the code. The other
// defaults and choices in the text (10 seconds, depth 24, page-report, the list of depths) are
// written out by hand, so a change to them in options.h or in the parser has to be made here too.
std::string verdict_usage(const char *argv0) {
  std::string names, commands, titles, example_program;
  // Gathers what each program adds to the text in one go: its name for the sentences, and its
  // lines for the command and title options, which are put in further down above the description
  // they share.
  for (Program p : kPrograms) {
    names += std::string(names.empty() ? "" : " and ") + program_name(p);
    commands += "  " + option(p, "command") + " 'CMD ARG...'\n";
    titles += "  " + option(p, "title") + " TITLE\n";
  }
  std::string usage = std::string("usage: ") + argv0 +
                      " [--sheet BMP] [--out DIR] [--display current|NAME] [--timeout SECONDS]\n"
                      "       [--exit-timeout SECONDS] [--depth BITS] [--screen WxH] [--converter x11|windows]\n"
                      "       [--client-window | --client-area] [--keys-by-person]\n";
  for (Program p : kPrograms)
    usage += "       [" + option(p, "command") + " 'CMD ARG...'] [" + option(p, "title") + " TITLE]\n";
  return usage + "       [--programs DIR] [--launcher PATH] [--env NAME=VALUE]... [--driver ID]\n"
         "       [--strict stop|record|forward]\n"
         "       [--library-description TEXT] [--library-file PATH] [--results FILE] [--junit FILE]\n"
         "       [--frames]\n"
         "\n"
         "Runs " + names + ", each in a fresh temporary folder holding a\n"
         "copy of the sheet as sheet.bmp, captures each page, presses a key, and judges\n"
         "every cell against the page computed from the sheet.  Writes the pages, the\n"
         "expected pages, the difference images and report.html into DIR, and prints\n"
         "the table, each program's lines as soon as it is judged (on stderr, as each\n"
         "one starts, that its page is waited for, and every 10 s that it still is).\n"
         "\n"
         "  --sheet BMP        the sheet (default: the project's data/sheet.bmp)\n"
         "  --out DIR          the report's folder, made if needed (default: page-report)\n"
         "  --display current  run on $DISPLAY instead of a private Xvfb; any other\n"
         "                     NAME (e.g. :1) runs on that X server\n"
         "  --timeout SECONDS  how long to wait for a page, and for the end after the\n"
         "                     key; a program still running then is killed (default 10)\n"
         "  --exit-timeout SECONDS\n"
         "                     how long to wait for the end after the key instead\n"
         "                     (default: --timeout's)\n"
         "  --depth BITS       the private Xvfb's screen depth: 8, 15, 16, 24 or 30\n"
         "                     (default 24)\n"
         "  --screen WxH       the private Xvfb's screen size in pixels (default " + kDefaultScreenSize + ");\n"
         "                     a fullscreen program's mode is the screen's\n"
         "  --converter x11|windows\n"
         "                     whose conversion of the 32-bit page to the window's visual\n"
         "                     a right page holds: the library's X11 driver (default),\n"
         "                     or its Windows DirectDraw window driver under Wine\n"
         "  --client-window    the page is the window's one child window, which must be\n"
         "                     there: under Wine without a window manager (X11 Driver\n"
         "                     Managed=N) the window holds Wine's frame around the\n"
         "                     client area, a child window\n"
         "  --client-area      the page is the client area inside the frame Wine draws\n"
         "                     around the window without a window manager, where no\n"
         "                     child window holds it (drawn through GDI): the page's\n"
         "                     size, the frame's border as wide on the left, right and\n"
         "                     bottom, the caption above\n"
         "  --keys-by-person   a person at the screen presses the key in each window\n"
         "                     once they have seen its page; the page shown then is\n"
         "                     judged (waits up to 10 minutes for each key)\n" +
         commands +
         "                     run this command line in place of the program; it is\n"
         "                     split into words like a shell does (quotes and\n"
         "                     backslashes; no variables), and runs in the temporary\n"
         "                     folder, so give its paths as absolute paths (a relative\n"
         "                     first word is taken from the current folder), e.g.\n"
         "                     " + option(kPrograms[0], "command") + " 'env LD_PRELOAD=/x/lib.so /x/" +
         program_name(kPrograms[0]) + "'\n" +
         titles +
         "                     the title of the window to capture (default: the\n"
         "                     program's name); '' takes any top-level window, which\n"
         "                     is safe on a private server only\n"
         "  --programs DIR     the programs from DIR (" + names + ",\n"
         "                     or the same with .exe) instead of the ones built here\n"
         "  --launcher PATH    run each program as PATH PROGRAM (windows/run.sh runs a\n"
         "                     Windows build under Wine)\n"
         "  --env NAME=VALUE   set this in both programs' environment (again for more)\n"
         "  --driver ID        ask the library for this graphics driver (allegro.cfg\n"
         "                     [graphics] gfx_cardw = ID, found through ALLEGRO) and write\n"
         "                     which driver each program really set into DIR/driver.txt;\n"
         "                     for Linux builds of the programs, not with a command\n"
         "  --strict MODE      Windows builds (--converter windows, through windows/run.sh):\n"
         "                     run each program on the strict DirectDraw\n"
         "                     (doc/strict_ddraw.md), which holds it to the lock\n"
         "                     contract, in MODE: stop (the program ends at its first\n"
         "                     breach), record (every breach recorded, the page still\n"
         "                     judged) or forward (the control: nothing copied); a\n"
         "                     breach is its own state, never right, with its sites\n"
         "  --results FILE     write the verdict as JSON into FILE (doc/verdict.md): all\n"
         "                     that the text says; not written when the report cannot be\n"
         "  --junit FILE       write the verdict as JUnit XML into FILE, for a CI system:\n"
         "                     each program a testcase, its differing regions in the\n"
         "                     failure's message, a page not judged an error\n"
         "  --library-description TEXT\n"
         "                     names the library judged (version, origin, patches) in\n"
         "                     the reports\n"
         "  --library-file PATH\n"
         "                     the Allegro library the programs must load: a program\n"
         "                     that has another one mapped (/proc/PID/maps) when its\n"
         "                     page is shown is not judged (status 2)\n"
         "  --frames           print the sheet's frames (name, x, y, size), one a line,\n"
         "                     and end\n"
         "\n"
         "A line that a command writes to stderr starting \"run.sh: retry:\" (as\n"
         "windows/run.sh does when it starts a program again) is shown as a retry.\n"
         "\n"
         "Every pixel is compared exactly, as the pixel value the window's visual must\n"
         "hold for the expected page; the report names the visual and the precision.\n"
         "\n"
         "Exit status: 0 every cell of both pages is right; 1 a cell differs; 2 a\n"
         "program could not be run, its page never appeared, it did not end normally\n"
         "after the key, or the tool could not do its part (the reason is printed and\n"
         "is in the report).\n";
}

std::string verdict_usage_pointer(const char *argv0) {
  return std::string(argv0) + " --help says what each option takes\n";
}

// Each line, the last included, ends in a newline, and one space stands between the fields, so the
// text can be read field by field.
std::string frames_list() {
  std::string s;
  for (const SheetFrame &f : sheet_frames())
    s += f.name() + " " + std::to_string(f.sheet_x) + " " + std::to_string(f.sheet_y) + " " +
         std::to_string(f.size) + "\n";
  return s;
}

bool parse_verdict_options(int argc, char **argv, const std::string &default_sheet,
                           VerdictOptions *o, std::string *error) {
  o->sheet = default_sheet;
  // Set before the walk, so that a title option given as '' can replace the name with an empty
  // title, which stands for any window.
  for (Program p : kPrograms) o->programs[program_index(p)].title = program_name(p);
  // The values alone can't tell whether the option was given: --depth 24 leaves the same depth as
  // no --depth at all. The tests against --display at the end need to know.
  bool depth_given = false, screen_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help doesn't end the walk: the words after it are still parsed, and a bad one among them
    // makes the whole call fail.
    if (a == "--help" || a == "-h") {
      o->help = true;
      continue;
    }
    if (a == "--frames") {
      o->frames = true;
      continue;
    }
    if (a == "--client-window") {
      o->client_window = true;
      continue;
    }
    if (a == "--client-area") {
      o->client_area = true;
      continue;
    }
    if (a == "--keys-by-person") {
      o->keys_by_person = true;
      continue;
    }
    // Every option that takes a value, each handled below: any other word
    // is refused here, before its value could be taken for one.
    bool takes_value = a == "--display" || a == "--depth" || a == "--converter" || a == "--timeout" ||
                       a == "--library-description" || a == "--sheet" || a == "--out" || a == "--library-file" ||
                       a == "--results" || a == "--programs" || a == "--launcher" || a == "--env" ||
                       a == "--driver" || a == "--junit" || a == "--screen" || a == "--exit-timeout" ||
                       a == "--strict";
    // Adds the options named after the programs, which can't stand in the fixed list above.
    for (Program p : kPrograms) takes_value = takes_value || a == option(p, "command") || a == option(p, "title");
    // rfind from position 0 asks only whether the word starts with "-", which chooses between the
    // two messages: "--foo" is an unknown option, "foo" an argument that has no place here.
    if (!takes_value)
      return *error = a.rfind("-", 0) == 0 ? a + ": unknown option" : a + ": takes no argument (give options only)",
             false;
    // The next word is the value whatever it looks like: in --out --frames the folder is
    // "--frames" and no frames are listed. Only the end of the line counts as a missing value.
    if (i + 1 >= argc) return *error = a + ": needs a value", false;
    const std::string v = argv[++i];
    if (a == "--display") {
      o->display = v;
      if (v.empty()) return *error = "--display: give current or a display name (e.g. :1)", false;
    } else if (a == "--depth") {
      // The depths the private Xvfb's screen can have.
      const int depths[] = {8, 15, 16, 24, 30};
      // Compares the texts, not numbers, so that a value must be written exactly as one of the
      // depths: "024" and "24bit" are refused without any parsing of their own.
      const int *d = std::find_if(std::begin(depths), std::end(depths),
                                  [&v](int bits) { return v == std::to_string(bits); });
      if (d == std::end(depths)) return *error = "--depth: give 8, 15, 16, 24 or 30 (bits), not " + v, false;
      o->depth = *d;
      depth_given = true;
    } else if (a == "--screen") {
      // Asks for a width and a height of one to five digits, the first not 0, so 0x480 is refused.
      // Static, so the pattern is built once, at its first use.
      static const Pattern size("[1-9][0-9]{0,4}x[1-9][0-9]{0,4}");
      if (!size.matches(v)) return *error = "--screen: give WIDTHxHEIGHT in pixels (640x480), not " + v, false;
      o->screen = v;
      screen_given = true;
    } else if (a == "--converter") {
      std::optional<Converter> c = converter_named(v);
      if (!c) return *error = "--converter: give x11 or windows, not " + v, false;
      o->converter = *c;
    } else if (a == "--timeout" || a == "--exit-timeout") {
      char *end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      // Refuses text that holds no number (end has not moved) and text with something after it,
      // such as "10s". Written as !(s > 0) rather than s <= 0 because strtod also reads "nan", for
      // which every such comparison is false; "inf" falls to the upper bound. As 0 is refused, an
      // exit_timeout_s of 0 can only mean that the option was not given.
      if (end == v.c_str() || *end || !(s > 0) || s > 3600)
        return *error = a + ": give a number of seconds above 0, at most 3600, not " + v, false;
      (a == "--timeout" ? o->timeout_s : o->exit_timeout_s) = s;
    } else if (a == "--library-description") {
      // Taken as it is, and may be empty, unlike the paths below.
      o->library_description = v;
    } else if (std::string *path = a == "--sheet"          ? &o->sheet
                                   : a == "--out"          ? &o->out
                                   : a == "--library-file" ? &o->library_file
                                   : a == "--results"      ? &o->results
                                   : a == "--junit"        ? &o->junit
                                   : a == "--programs"     ? &o->program_dir
                                   : a == "--launcher"     ? &o->launcher
                                                           : nullptr) {
      // A path, taken as one word whatever it holds; never empty.
      if (v.empty()) return *error = a + ": give a path", false;
      *path = v;
    } else if (a == "--env") {
      const size_t eq = v.find('=');
      // The name must not be empty, but the value may be: "A=" is taken, "=b" and "A" are not.
      // Only the first = counts, so "A=b=c" sets A to "b=c".
      if (eq == 0 || eq == std::string::npos) return *error = "--env: give NAME=VALUE, not " + v, false;
      // Kept whole and in the order given; a name given twice stays in the list twice.
      o->env.push_back(v);
    } else if (a == "--strict") {
      if (v != "stop" && v != "record" && v != "forward")
        return *error = "--strict: give stop, record or forward, not " + v, false;
      o->strict = v;
    } else if (a == "--driver") {
      // Starts from the length, and the loop can only turn it false, so an empty value is refused
      // although the loop then does nothing. Digits pass as well as capitals; "xwin" is refused.
      bool id = v.size() == 4;
      for (char c : v) id = id && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
      if (!id) return *error = "--driver: give a four-letter driver id (XWIN, DXWN, ...), not " + v, false;
      o->driver = v;
    } else {
      // Which program an option belongs to is found by building the names again. At most one of
      // the two pointers is set, as the names differ in their ending.
      ProgramChoice *command = nullptr, *title = nullptr;
      for (Program p : kPrograms) {
        if (a == option(p, "command")) command = &o->programs[program_index(p)];
        if (a == option(p, "title")) title = &o->programs[program_index(p)];
      }
      if (command) {
        // split_command knows only the line it was given, so the option's name is put in front of
        // its reason.
        if (!split_command(v, &command->command, error)) return *error = a + ": " + *error, false;
        // A value of blanks alone splits into no words. An empty command stands for the program as
        // built, so letting this through would quietly run that one instead of what was asked for.
        if (command->command.empty()) return *error = a + ": the command line is empty", false;
      } else if (title) {
        // No test for empty here: '' is a meaningful title, any window.
        title->title = v;
      } else {
        // Reached only by a name that is in the takes_value list but has no branch here. A new
        // option that takes a value has to be added in both places.
        return *error = a + ": unknown option", false;
      }
    }
  }
  // From here on the options are tested against each other, once all of them are known. A command
  // for one program is enough to rule out these three, even when the other program runs as built,
  // because they are not set per program.
  for (const ProgramChoice &c : o->programs)
    if (!c.command.empty() && (!o->program_dir.empty() || !o->launcher.empty() || !o->driver.empty()))
      return *error = "--programs, --launcher and --driver are for the programs, not with a command", false;
  // Stands apart from the test above, which looks only at programs that were given a command.
  if (!o->driver.empty() && !o->launcher.empty())
    return *error = "--driver: for Linux builds of the programs, not with --launcher", false;
  // The default converter is x11, so --strict needs --converter windows spelled out, before or
  // after it.
  if (!o->strict.empty() && o->converter != Converter::windows)
    return *error = "--strict: the strict DirectDraw is for Windows builds (--converter windows)", false;
  if (o->client_window && o->client_area)
    return *error = "--client-window and --client-area: the page is in one or the other, not both", false;
  // An empty display means the private Xvfb. "current" is not empty, so --display current
  // satisfies this as well as a server's name does.
  if (o->keys_by_person && o->display.empty())
    return *error = "--keys-by-person: give --display too: nobody can press a key on the private Xvfb", false;
  // Refused even when the value equals the default, as in --depth 24 --display :1, because the
  // option would have no effect on a server that is already running.
  if (depth_given && !o->display.empty())
    return *error = "--depth: is the private Xvfb's; with --display the server's own depth is used", false;
  if (screen_given && !o->display.empty())
    return *error = "--screen: is the private Xvfb's; with --display the server's own screen is used", false;
  // Also reached with help or frames set: this function only notes them, and the caller has to
  // look at them before it uses the rest.
  return true;
}
