// Where a program of this build finds the build's other files and the
// project's own: from where it runs (/proc/self/exe), never from a folder
// compiled in.  The compile definitions that name such files hold them
// relative (CMake's target_built_files, and paths from the project's top),
// so that no object holds a clone's absolute path and a second clone's
// build takes every object from the compiler cache.
#pragma once

#include <string>

// A file of the build, by its path from the build's top folder (the
// nearest folder above the running program that holds CMakeCache.txt);
// "" is that folder.  A program run from outside a build folder gets the
// path as given, relative to the working folder.
std::string build_file(const std::string &relative);

// A file of the project's source tree, by its path from the top; "" is the
// top.
std::string project_file(const std::string &relative);
