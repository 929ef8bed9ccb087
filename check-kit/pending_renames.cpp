#include "pending_renames.h"

#include <algorithm>
#include <vector>

namespace {

// Windows compares paths without case; ASCII folding is what _wcsnicmp does in the "C" locale.
wchar_t folded(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool startsWithIgnoringCase(const std::wstring& text, std::size_t start, const std::wstring& prefix) {
	return text.size() - start >= prefix.size() &&
	       std::equal(prefix.begin(), prefix.end(), text.begin() + static_cast<std::ptrdiff_t>(start),
	                  [](wchar_t a, wchar_t b) { return folded(a) == folded(b); });
}

bool liesIn(const std::wstring& file, const std::wstring& prefix) {
	std::size_t start = 0;
	if (file.starts_with(L"*")) {  // a flag: "*" and digits
		start = file.find(L'\\');
		if (start == std::wstring::npos) {
			return false;
		}
	}
	return startsWithIgnoringCase(file, start, prefix);
}

}  // namespace

std::wstring pendingRenamesWithout(const std::wstring& value, const std::wstring& folder) {
	std::vector<std::wstring> strings;  // each with its terminator, when it has one
	for (std::size_t at = 0; at < value.size();) {
		const std::size_t end = std::min(value.find(L'\0', at), value.size() - 1);
		strings.push_back(value.substr(at, end - at + 1));
		at = end + 1;
	}
	const std::wstring prefix = L"\\??\\" + folder + L"\\";
	std::wstring kept;
	for (std::size_t i = 0; i < strings.size(); ++i) {
		if (i % 2 == 0 && i + 1 < strings.size() && liesIn(strings[i], prefix)) {
			++i;  // and where it goes
		} else {
			kept += strings[i];
		}
	}
	return kept;
}
