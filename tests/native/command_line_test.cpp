#include "command_line.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
	std::string_view input;
	std::string_view want;
};

// The first group is Go's syscall.EscapeArg table (CommandLineToArgvW rules); the second adds
// what cmd.exe would otherwise act on.
// clang-format off
const EscapeCase escapeCases[] = {
    {"", R"("")"},
    {"a", "a"},
    {" ", R"(" ")"},
    {"\t", "\"\t\""},
    {R"(\)", R"(\)"},
    {R"(")", R"(\")"},
    {R"(\")", R"(\\\")"},
    {R"(\\")", R"(\\\\\")"},
    {R"(\\\")", R"(\\\\\\\")"},
    {R"(a"b)", R"(a\"b)"},
    {R"("a b")", R"("\"a b\"")"},
    {"a b c", R"("a b c")"},
    {R"(C:\Program Files (x32)\Common\)", R"("C:\Program Files (x32)\Common\\")"},
    {R"(C:\Users\Игорь\)", R"(C:\Users\Игорь\)"},
    {R"(C:\Windows\temp)", R"(C:\Windows\temp)"},
    {R"(\\?\C:\Windows)", R"(\\?\C:\Windows)"},
    {R"(\\server\share\file)", R"(\\server\share\file)"},
    {R"(C:\Users\سارا\AppData\Local\Temp)", R"(C:\Users\سارا\AppData\Local\Temp)"},

    {"A&B", R"("A&B")"},
    {"a|b", R"("a|b")"},
    {"<in", R"("<in")"},
    {"out>", R"("out>")"},
    {"^caret", R"("^caret")"},
    {"(x)", R"x("(x)")x"},
    {"100%", R"("100%%cd:~,%")"},
    {"%PATH%", R"("%%cd:~,%PATH%%cd:~,%")"},
    {R"(C:\Users\A&B\Temp\)", R"("C:\Users\A&B\Temp\\")"},
    {R"(--user-data-dir=C:\Users\A (B)\%TEMP%\velmora-profile)",
     R"("--user-data-dir=C:\Users\A (B)\%%cd:~,%TEMP%%cd:~,%\velmora-profile")"},
    {"it's!@#$~", "it's!@#$~"},
    {"--window-size=970,680", "--window-size=970,680"},
    {"data:text/html;base64,PCFET0NUWVBFIGh0bWw+/w==", "data:text/html;base64,PCFET0NUWVBFIGh0bWw+/w=="},
};
// clang-format on

TEST(EscapeArg, Table) {
	for (const EscapeCase& c : escapeCases) {
		EXPECT_EQ(escapeArg(c.input), c.want) << "input: " << c.input;
	}
}

TEST(MakeCommandLine, JoinsEscapedArgumentsWithSingleSpaces) {
	EXPECT_EQ(makeCommandLine({"cmd", "/c", "start", "https://velmora.app/?mobile=true"}),
	          "cmd /c start https://velmora.app/?mobile=true");
	EXPECT_EQ(makeCommandLine({"cmd", "", "a b", R"(x\)"}), R"(cmd "" "a b" x\)");
}

}  // namespace
