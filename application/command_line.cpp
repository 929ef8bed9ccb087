#include "command_line.h"

std::string escapeArg(std::string_view arg) {
	if (arg.empty()) {
		return R"("")";
	}
	// Spaces and tabs split arguments. cmd.exe also acts on & | < > ^ ( ) outside double quotes
	// (a user name such as "A&B" would end the command there), and expands %NAME% even inside
	// them, so those arguments are quoted as well. Each % is then written as %%cd:~,% : cmd
	// keeps the first % and expands %cd:~,% to nothing, so no variable name can form.
	// The same protection language runtimes adopted in 2024 (CVE-2024-24576):
	// https://blog.rust-lang.org/2024/04/09/cve-2024-24576.html
	const bool quote = arg.find_first_of(" \t&|<>^()%") != std::string_view::npos;

	std::string out;
	if (quote) {
		out += '"';
	}
	// Backslashes are literal unless they precede a double quote: there each one is doubled and
	// the quote itself escaped. See "Parsing C++ command-line arguments":
	// https://learn.microsoft.com/en-us/cpp/c-language/parsing-c-command-line-arguments
	std::size_t backslashes = 0;
	for (const char c : arg) {
		if (c == '\\') {
			++backslashes;
			out += c;
			continue;
		}
		if (c == '"') {
			out.append(backslashes + 1, '\\');
		} else if (c == '%') {
			out += "%%cd:~,";
		}
		backslashes = 0;
		out += c;
	}
	if (quote) {
		out.append(backslashes, '\\');  // so they do not escape the closing quote
		out += '"';
	}
	return out;
}

std::string makeCommandLine(const std::vector<std::string>& args) {
	std::string line;
	for (const std::string& arg : args) {
		if (!line.empty()) {
			line += ' ';
		}
		line += escapeArg(arg);
	}
	return line;
}
