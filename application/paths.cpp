#include "paths.h"

#include <algorithm>
#include <vector>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLowerAscii(std::string_view s) {
	std::string out(s);
	std::transform(out.begin(), out.end(), out.begin(), [](char c) { return toLowerAscii(c); });
	return out;
}

// Length of the volume at the front of a path with backslashes only: "C:" or "\\host\share".
std::size_t volumeLength(std::string_view path) {
	if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) {
		return 2;
	}
	if (path.size() > 2 && path.substr(0, 2) == R"(\\)" && path[2] != '\\') {
		const std::size_t hostEnd = path.find('\\', 2);
		if (hostEnd == std::string_view::npos) {
			return path.size();
		}
		return std::min(path.find('\\', hostEnd + 1), path.size());
	}
	return 0;
}

bool isAbsolute(std::string_view path) {
	const std::size_t volume = volumeLength(path);
	return volume > 2 || (volume == 2 && path.size() > 2 && isSeparator(path[2]));
}

// PATH entries are separated by semicolons; a quoted entry may hold one.
std::vector<std::string> splitPathList(std::string_view list) {
	std::vector<std::string> entries(1);
	bool quoted = false;
	for (const char c : list) {
		if (c == '"') {
			quoted = !quoted;
		} else if (c == ';' && !quoted) {
			entries.emplace_back();
		} else {
			entries.back() += c;
		}
	}
	return entries;
}

std::vector<std::string> splitExtensions(std::string_view pathExt) {
	std::vector<std::string> extensions;
	std::size_t start = 0;
	while (start <= pathExt.size()) {
		const std::size_t end = std::min(pathExt.find(';', start), pathExt.size());
		std::string ext = toLowerAscii(pathExt.substr(start, end - start));
		if (!ext.empty()) {
			extensions.push_back(ext.front() == '.' ? ext : "." + ext);
		}
		start = end + 1;
	}
	if (extensions.empty()) {
		extensions = {".com", ".exe", ".bat", ".cmd"};
	}
	return extensions;
}

// A name that already has an extension is tried as it stands before the extensions are added.
std::string findExecutable(const std::string& file, const std::vector<std::string>& extensions,
                           const std::function<bool(const std::string&)>& isFile) {
	const std::size_t dot = file.rfind('.');
	const std::size_t separator = file.find_last_of(R"(\/:)");
	const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || separator < dot);
	if (hasExtension && isFile(file)) {
		return file;
	}
	for (const std::string& ext : extensions) {
		if (isFile(file + ext)) {
			return file + ext;
		}
	}
	return {};
}

}  // namespace

std::string cleanPath(std::string_view path) {
	std::string p(path);
	std::replace(p.begin(), p.end(), '/', '\\');
	const std::size_t volume = volumeLength(p);
	const std::string_view rest = std::string_view(p).substr(volume);
	// A share is always rooted: "\\host\share" names its top folder.
	const bool rooted = volume > 2 || (!rest.empty() && rest.front() == '\\');

	std::vector<std::string_view> elements;
	std::size_t start = 0;
	while (start <= rest.size()) {
		const std::size_t end = std::min(rest.find('\\', start), rest.size());
		const std::string_view element = rest.substr(start, end - start);
		start = end + 1;
		if (element.empty() || element == ".") {
			continue;
		}
		if (element != "..") {
			elements.push_back(element);
		} else if (!elements.empty() && elements.back() != "..") {
			elements.pop_back();
		} else if (!rooted) {
			elements.push_back(element);  // ".." above a relative start stays; above a root it goes
		}
	}

	std::string out = p.substr(0, volume);
	if (rooted) {
		out += '\\';
	}
	for (std::size_t i = 0; i < elements.size(); ++i) {
		if (i > 0) {
			out += '\\';
		}
		out += elements[i];
	}
	if (elements.empty() && !rooted) {
		out += '.';
	}
	return out;
}

std::string joinPath(std::string_view base, std::string_view rel) {
	if (base.empty()) {
		return cleanPath(rel);
	}
	std::string joined(base);
	if (!isSeparator(joined.back())) {
		joined += '\\';
	}
	joined += rel;
	return cleanPath(joined);
}

std::string directoryOf(std::string_view path) {
	const std::size_t last = path.find_last_of('\\');
	if (last == std::string_view::npos) {
		return ".";
	}
	std::string dir(path.substr(0, last));
	if (dir.size() == 2 && dir[1] == ':') {
		dir += '\\';  // "C:" alone would mean the current folder of drive C
	}
	return dir;
}

std::string trimTempDir(std::string_view dir) {
	const bool driveRoot = dir.size() == 3 && dir[1] == ':' && dir[2] == '\\';
	if (!driveRoot && !dir.empty() && dir.back() == '\\') {
		dir.remove_suffix(1);
	}
	return std::string(dir);
}

std::string lookPath(std::string_view name, std::string_view pathList, std::string_view pathExt,
                     std::string_view workingDir, const std::function<bool(const std::string&)>& isFile) {
	const std::vector<std::string> extensions = splitExtensions(pathExt);

	// Windows itself looks in the working directory first. A match there is refused, unless
	// PATH leads to that very file (as when the launcher is started from System32).
	// Go's os/exec does the same: https://go.dev/blog/path-security
	const std::string inWorkingDir = findExecutable(joinPath(workingDir, name), extensions, isFile);

	for (const std::string& dir : splitPathList(pathList)) {
		if (dir.empty()) {
			continue;  // an empty entry would mean the working directory again
		}
		const std::string found = findExecutable(joinPath(dir, name), extensions, isFile);
		if (found.empty()) {
			continue;
		}
		const bool sameAsWorkingDir = toLowerAscii(found) == toLowerAscii(inWorkingDir);
		if ((!inWorkingDir.empty() && !sameAsWorkingDir) || !isAbsolute(found)) {
			return {};
		}
		return found;
	}
	return {};
}
