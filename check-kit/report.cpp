#include "report.h"

#include <windows.h>
// after windows.h, which they need
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "utf8.h"

namespace {

constexpr const wchar_t* currentVersionKey = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";

std::string registryText(const wchar_t* name) {
	wchar_t value[256];
	DWORD size = sizeof(value);
	if (RegGetValueW(HKEY_LOCAL_MACHINE, currentVersionKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
	    ERROR_SUCCESS) {
		return "?";
	}
	return utf8(value);
}

std::string registryNumber(const wchar_t* name) {
	DWORD value = 0;
	DWORD size = sizeof(value);
	if (RegGetValueW(HKEY_LOCAL_MACHINE, currentVersionKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
	    ERROR_SUCCESS) {
		return "?";
	}
	return std::to_string(value);
}

std::string machineName(USHORT machine) {
	switch (machine) {
		case IMAGE_FILE_MACHINE_AMD64:
			return "x64";
		case IMAGE_FILE_MACHINE_ARM64:
			return "ARM64";
		case IMAGE_FILE_MACHINE_I386:
			return "x86";
		default:
			return "machine " + std::to_string(machine);
	}
}

// The processor, and how this x64 program runs on it. IsWow64Process2 (Windows 10 1511 and
// later) names the native machine; GetNativeSystemInfo would say x64 to an x64 program that
// ARM64 Windows emulates.
// https://learn.microsoft.com/en-us/windows/win32/api/wow64apiset/nf-wow64apiset-iswow64process2
std::string describeProcessor() {
	using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
	const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(
	    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
	USHORT process = IMAGE_FILE_MACHINE_UNKNOWN;
	USHORT native = IMAGE_FILE_MACHINE_UNKNOWN;
	if (isWow64Process2 == nullptr || !isWow64Process2(GetCurrentProcess(), &process, &native)) {
		return "x64 (the system does not say more)";
	}
	if (native == IMAGE_FILE_MACHINE_AMD64) {
		return "x64";
	}
	return machineName(native) + ", running this x64 kit emulated";
}

// The Windows SHA-256 of the bytes, in lower-case hexadecimal.
std::string sha256(const std::vector<char>& bytes) {
	BCRYPT_ALG_HANDLE algorithm = nullptr;
	if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
		return "?";
	}
	BCRYPT_HASH_HANDLE hash = nullptr;
	unsigned char digest[32] = {};
	const bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
	                  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
	                                 static_cast<ULONG>(bytes.size()), 0) == 0 &&
	                  BCryptFinishHash(hash, digest, sizeof(digest), 0) == 0;
	if (hash != nullptr) {
		BCryptDestroyHash(hash);
	}
	BCryptCloseAlgorithmProvider(algorithm, 0);
	if (!done) {
		return "?";
	}
	std::string text;
	for (const unsigned char byte : digest) {
		char pair[3];
		std::snprintf(pair, sizeof(pair), "%02x", byte);
		text += pair;
	}
	return text;
}

// The name on the certificate that signed the file, or empty when it carries no signature.
// https://learn.microsoft.com/en-us/troubleshoot/windows/win32/get-information-authenticode-signed-executables
std::string signerName(const std::filesystem::path& file) {
	HCERTSTORE store = nullptr;
	HCRYPTMSG message = nullptr;
	if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
	                      CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message,
	                      nullptr)) {
		return "";
	}
	std::string name;
	DWORD size = 0;
	if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
		std::vector<BYTE> info(size);
		if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
			const auto* signer = reinterpret_cast<const CERT_INFO*>(info.data());
			if (const PCCERT_CONTEXT certificate =
			        CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
			                                   CERT_FIND_SUBJECT_CERT, signer, nullptr)) {
				wchar_t text[512];
				CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 512);
				name = utf8(text);
				CertFreeCertificateContext(certificate);
			}
		}
	}
	CryptMsgClose(message);
	CertCloseStore(store, 0);
	return name.empty() ? "(a signer without a name)" : name;
}

// Where the report goes: beside the kit's programs, or under the temporary folder when the
// kit's folder is not writable (a read-only share, a zip opened in place).
std::filesystem::path writeReport(const std::string& name, const std::string& text) {
	wchar_t self[MAX_PATH];
	const std::filesystem::path beside =
	    std::filesystem::path(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH))).parent_path();
	for (const std::filesystem::path& folder : {beside, std::filesystem::temp_directory_path()}) {
		const std::filesystem::path file = folder / name;
		std::ofstream out(file, std::ios::binary | std::ios::trunc);
		if (out << text && out.flush()) {
			return file;
		}
	}
	return {};
}

// Whether this program's console belongs to the run.cmd that a double-click in Explorer
// started: then the window closes when the kit ends, before anyone has read it. A console that
// a prompt, PowerShell or a script also uses lists their processes too, and CI gives no console
// input at all.
// https://learn.microsoft.com/en-us/windows/console/getconsoleprocesslist
bool consoleIsRunCmdsAlone() {
	// Only on a desktop someone sees: Task Scheduler and an ssh session run in a window station
	// of their own that shows nothing, where nobody could press Enter.
	// https://learn.microsoft.com/en-us/windows/win32/api/winuser/ns-winuser-userobjectflags
	USEROBJECTFLAGS station{};
	if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &station, sizeof(station), nullptr) ||
	    (station.dwFlags & WSF_VISIBLE) == 0 || GetConsoleWindow() == nullptr) {
		return false;
	}
	DWORD mode = 0;
	if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
		return false;
	}
	DWORD processes[4];
	const DWORD count = GetConsoleProcessList(processes, 4);
	return count >= 1 && count <= 2;  // run.cmd's cmd and this program
}

// Windows' own verdict on the signature, as Explorer's Digital Signatures tab gives it.
// https://learn.microsoft.com/en-us/windows/win32/seccrypto/example-c-program--verifying-the-signature-of-a-pe-file
std::string trustVerdict(const std::filesystem::path& file) {
	WINTRUST_FILE_INFO fileInfo{};
	fileInfo.cbStruct = sizeof(fileInfo);
	fileInfo.pcwszFilePath = file.c_str();
	WINTRUST_DATA data{};
	data.cbStruct = sizeof(data);
	data.dwUIChoice = WTD_UI_NONE;
	data.fdwRevocationChecks = WTD_REVOKE_NONE;
	data.dwUnionChoice = WTD_CHOICE_FILE;
	data.pFile = &fileInfo;
	data.dwStateAction = WTD_STATEACTION_VERIFY;
	GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
	const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
	data.dwStateAction = WTD_STATEACTION_CLOSE;
	WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
	if (status == 0) {
		return "Windows trusts the signature";
	}
	char code[16];
	std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(status));
	return std::string("Windows does not trust the signature (") + code + ")";
}

}  // namespace

// Wine's ntdll exports wine_get_version; Windows' does not.
// https://www.winehq.org/pipermail/wine-devel/2008-September/069387.html
const char* wineVersion() {
	using WineGetVersion = const char*(CDECL*)();
	const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
	const auto get = ntdll == nullptr ? nullptr
	                                  : reinterpret_cast<WineGetVersion>(reinterpret_cast<void*>(
	                                        GetProcAddress(ntdll, "wine_get_version")));
	return get == nullptr ? nullptr : get();
}

std::string describeWindows() {
	const std::string build = registryText(L"CurrentBuildNumber");
	// Windows 11 keeps "Windows 10" in ProductName; its builds start at 22000. Windows Server
	// 2022 and 2025 have builds past that too, and their ProductName is right: the client is told
	// from the server by InstallationType ("Client", "Server", "Server Core").
	// https://learn.microsoft.com/en-us/windows/release-health/windows11-release-information
	const std::string product = registryText(L"ProductName");
	const std::string type = registryText(L"InstallationType");
	const bool eleven = type == "Client" && std::atoi(build.c_str()) >= 22000;
	return "Windows: " + (eleven ? "Windows 11 (ProductName \"" + product + "\")" : product) + ", " + type +
	       ", edition " + registryText(L"EditionID") + ", version " + registryText(L"DisplayVersion") + ", build " +
	       build + "." + registryNumber(L"UBR") + "\nProcessor: " + describeProcessor();
}

std::string describeFile(const std::filesystem::path& file) {
	std::ifstream in(file, std::ios::binary);
	const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	if (!in.eof() && bytes.empty()) {
		return "cannot be read";
	}
	const std::string signer = signerName(file);
	return "SHA-256 " + sha256(bytes) + ", " +
	       (signer.empty() ? std::string("unsigned") : "signed by " + signer + "; " + trustVerdict(file));
}

std::filesystem::path makeRunFolder(const std::string& name) {
	std::error_code error;
	const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
	for (unsigned number = GetCurrentProcessId(); !error; ++number) {
		const std::filesystem::path folder = temp / (name + "-" + std::to_string(number));
		if (CreateDirectoryW(folder.c_str(), nullptr)) {
			return folder;
		}
		if (GetLastError() != ERROR_ALREADY_EXISTS) {
			break;
		}
	}
	return {};
}

std::string removeFolder(const std::filesystem::path& folder) {
	std::error_code error;
	for (int attempt = 1;; ++attempt) {
		error.clear();
		std::filesystem::remove_all(folder, error);
		if (!error && !std::filesystem::exists(folder)) {
			return "";
		}
		if (attempt == 5) {
			break;
		}
		Sleep(1000);
	}
	return "cannot remove " + utf8(folder) + " (" + (error ? error.message() : "it is still there") +
	       "): remove it by hand\n";
}

void print(const std::string& text) {
	const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	DWORD mode = 0;
	if (!GetConsoleMode(out, &mode)) {
		std::fputs(text.c_str(), stdout);
		return;
	}
	std::fflush(stdout);  // what printf wrote before, first
	const std::wstring wide = utf16(text);
	DWORD written = 0;
	WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

namespace {

UINT consoleOutputCodePage = 0;  // the console's own, while Utf8Console lives; 0 for none

BOOL WINAPI restoreCodePageOnStop(DWORD) {
	if (consoleOutputCodePage != 0) {
		SetConsoleOutputCP(consoleOutputCodePage);
	}
	return FALSE;  // and let Windows end the program as it would have
}

}  // namespace

Utf8Console::Utf8Console() {
	const UINT own = GetConsoleOutputCP();  // 0 without a console
	if (own != 0 && own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
		consoleOutputCodePage = own;
		SetConsoleCtrlHandler(restoreCodePageOnStop, TRUE);
	}
}

Utf8Console::~Utf8Console() {
	if (consoleOutputCodePage != 0) {
		std::fflush(stdout);
		SetConsoleOutputCP(consoleOutputCodePage);
		SetConsoleCtrlHandler(restoreCodePageOnStop, FALSE);
		consoleOutputCodePage = 0;
	}
}

void ReportListener::OnTestSuiteStart(const ::testing::TestSuite&) {
	suiteDetails_.clear();
	suiteDetailsOfCases_ = 0;
}

void ReportListener::OnTestStart(const ::testing::TestInfo&) { inCase_ = true; }

void ReportListener::OnTestPartResult(const ::testing::TestPartResult& part) {
	if (part.failed() || part.skipped()) {
		std::string text = part.message();
		for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5) {
			text.replace(at, 1, "\n    ");
		}
		// Outside a case: the suite's own set-up or tear-down.
		(inCase_ ? details_ : suiteDetails_) += "    " + text + "\n";
	}
}

void ReportListener::add(Verdict verdict, const std::string& name, const std::string& details) {
	static constexpr const char* words[] = {"passed", "FAILED", "skipped"};
	cases_ += std::string(words[verdict]) + "  " + name + "\n" + details;
	if (verdict == Skipped) {
		const std::size_t start = details.find_first_not_of(' ');
		const std::string reason = start == std::string::npos ? "" : details.substr(start);
		skips_ += name + ": " + reason.substr(0, reason.find('\n')) + "\n";
	}
	++counts_[verdict];
}

void ReportListener::OnTestEnd(const ::testing::TestInfo& test) {
	const std::string name = std::string(test.test_suite_name()) + "." + test.name();
	const ::testing::TestResult& result = *test.result();
	const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
	if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
		// GoogleTest skips the cases of a suite whose set-up failed: they failed.
		add(Failed, name, "    the set-up of " + std::string(suite->name()) + " failed:\n" + suiteDetails_);
	} else if (result.Failed()) {
		add(Failed, name, details_);
	} else if (result.Skipped()) {
		add(Skipped, name, details_);
	} else {
		add(Passed, name, "");
	}
	details_.clear();
	inCase_ = false;
	suiteDetailsOfCases_ = suiteDetails_.size();
}

void ReportListener::OnTestSuiteEnd(const ::testing::TestSuite& suite) {
	// What failed after its last case: its tear-down, a failed case of its own.
	if (suiteDetails_.size() > suiteDetailsOfCases_) {
		add(Failed, std::string(suite.name()) + " (its tear-down)", suiteDetails_.substr(suiteDetailsOfCases_));
	}
}

int endRun(const std::string& header, const ReportListener& report, const std::string& reportName,
           bool pauseIfAlone) {
	char summary[96];
	std::snprintf(summary, sizeof(summary), "%d passed, %d failed, %d skipped", report.passed(), report.failed(),
	              report.skipped());
	if (!report.skips().empty()) {
		print("\nskipped, and why:\n" + report.skips());
	}
	const std::filesystem::path written =
	    writeReport(reportName, header + "\n" + report.cases() + "\n" + summary + "\n");
	std::string said = "\nno report: neither the kit's folder nor %TEMP% can be written\n";
	if (!written.empty()) {
		said = "\nreport, to send back: ";
		said += utf8(written);
		said += "\n";
	}
	print(said);
	// The last line, which the kit's run.cmd ends with: in a console window, white on red when a
	// case failed, so that nobody takes a failed run for a pass, and on green otherwise.
	// https://learn.microsoft.com/en-us/windows/console/setconsoletextattribute
	const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
	CONSOLE_SCREEN_BUFFER_INFO before{};
	const bool colour = GetConsoleScreenBufferInfo(console, &before) != FALSE;
	std::fflush(stdout);
	if (colour) {
		SetConsoleTextAttribute(console, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY |
		                                     (report.failed() == 0 ? BACKGROUND_GREEN : BACKGROUND_RED));
	}
	std::printf("%s", summary);
	std::fflush(stdout);
	if (colour) {
		SetConsoleTextAttribute(console, before.wAttributes);
	}
	std::printf("\n");
	if (pauseIfAlone && consoleIsRunCmdsAlone()) {
		std::printf("Press Enter to close this window.\n");
		std::fflush(stdout);
		std::getchar();
	}
	return report.failed() == 0 ? 0 : 1;
}
