// Composing a Windows command line from an argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Writes one argument so that CommandLineToArgvW gives it back unchanged, and so that cmd.exe,
// which reads the line before the program does, neither splits it nor expands anything in it.
std::string escapeArg(std::string_view arg);

// Joins the escaped arguments with single spaces; the program name comes first.
std::string makeCommandLine(const std::vector<std::string>& args);
