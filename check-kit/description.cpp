/*
 * Builds report text out of registry values, Windows' crypto calls and the exports of system DLLs.
 * describeWindows joins values from the CurrentVersion key with the processor's description;
 * describeFile reads a file's bytes once for the hash, then has the signature examined through the
 * file's path. The helpers share no mutable state and need no order of calls. Most failed lookups
 * become text, such as "?", so that one missing fact does not stop the rest of the report.
 */
#include "description.h"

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
#include <vector>

#include "utf8.h"
#include "win32.h"

namespace {

constexpr const wchar_t* currentVersionKey = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";

std::string currentVersionText(const wchar_t* name) {
	return registryText(HKEY_LOCAL_MACHINE, currentVersionKey, name).value_or("?");
}

// For values stored as a number rather than text, such as UBR, the revision after the build's dot.
std::string currentVersionNumber(const wchar_t* name) {
	const std::optional<DWORD> value = registryNumber(HKEY_LOCAL_MACHINE, currentVersionKey, name);
	return value ? std::to_string(*value) : "?";
}

// An unlisted machine shows its decimal value: IMAGE_FILE_MACHINE_ARMNT, 0x01C4, gives "machine
// 452".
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
	// Looked up at run time, since a direct import would keep the program from loading where
	// kernel32 lacks the export. GetModuleHandleW adds no reference, so there is nothing to
	// release.
	const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(
	    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
	USHORT process = IMAGE_FILE_MACHINE_UNKNOWN;
	USHORT native = IMAGE_FILE_MACHINE_UNKNOWN;
	// The null test must come first. The call requires the process argument, but only the native
	// machine decides the answer.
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
	// Each step returns 0 on success and the chain stops at the first failure, so hash is still
	// null if it was never created. The digest's 32 bytes are exactly SHA-256's length, which
	// BCryptFinishHash insists on.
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
		// Two digits and the terminating null. The zero padding keeps each byte at two characters,
		// 0x0A as "0a", so the whole text has 64.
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
	// Asks only for a signature embedded in the file itself; one that lives in a separate catalog
	// does not count here.
	if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
	                      CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message,
	                      nullptr)) {
		return "";
	}
	std::string name;
	DWORD size = 0;
	// The first call, without a buffer, only yields the size; the second fills the buffer.
	if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
		std::vector<BYTE> info(size);
		if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
			// The CERT_INFO points into info's own bytes, so info must outlive the search, which
			// matches the signer by issuer and serial number.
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
	// Past the query a signature exists, so the result must not be empty: describeFile would call
	// the file unsigned.
	return name.empty() ? "(a signer without a name)" : name;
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
	// Verifying leaves state behind in data, which the second call, with WTD_STATEACTION_CLOSE,
	// releases. It must get the same data, whatever the verdict, and fileInfo and file must live
	// until then.
	data.dwStateAction = WTD_STATEACTION_VERIFY;
	GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
	const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
	data.dwStateAction = WTD_STATEACTION_CLOSE;
	WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
	if (status == 0) {
		return "Windows trusts the signature";
	}
	char code[16];
	// The cast prints the negative status as its usual code: TRUST_E_NOSIGNATURE becomes
	// 0x800B0100, ten characters and a null.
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

std::string whereItRuns() {
	const char* const wine = wineVersion();
	return wine == nullptr ? "on Windows" : std::string("under Wine ") + wine;
}

std::string describeWindows() {
	const std::string build = currentVersionText(L"CurrentBuildNumber");
	// Windows 11 keeps "Windows 10" in ProductName; its builds start at 22000. Windows Server
	// 2022 and 2025 have builds past that too, and their ProductName is right: the client is told
	// from the server by InstallationType ("Client", "Server", "Server Core").
	// https://learn.microsoft.com/en-us/windows/release-health/windows11-release-information
	const std::string product = currentVersionText(L"ProductName");
	const std::string type = currentVersionText(L"InstallationType");
	// A client with build 22631 counts as Windows 11; a server with build 26100 keeps its
	// ProductName. A missing build, "?", is 0 to atoi and so keeps it too.
	const bool eleven = type == "Client" && std::atoi(build.c_str()) >= 22000;
	return "Windows: " + (eleven ? "Windows 11 (ProductName \"" + product + "\")" : product) + ", " + type +
	       ", edition " + currentVersionText(L"EditionID") + ", version " +
	       currentVersionText(L"DisplayVersion") + ", build " + build + "." + currentVersionNumber(L"UBR") +
	       "\nProcessor: " + describeProcessor();
}

std::string describeFile(const std::filesystem::path& file) {
	std::ifstream in(file, std::ios::binary);
	const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	if (!in.eof() && bytes.empty()) {
		return "cannot be read";
	}
	const std::string signer = signerName(file);
	// The verdict is sought only when there is a signer, so an unsigned file gets no trust failure
	// in its line.
	return "SHA-256 " + sha256(bytes) + ", " +
	       (signer.empty() ? std::string("unsigned") : "signed by " + signer + "; " + trustVerdict(file));
}
