#pragma once

#include <string>
#include <string_view>

// Standard base64 of RFC 4648 (alphabet with + and /, = padding, no line breaks).
std::string base64Encode(std::string_view bytes);
