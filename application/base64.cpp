#include "base64.h"

#include <cstdint>

std::string base64Encode(std::string_view bytes) {
	constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		const std::size_t n = bytes.size() - i;  // bytes left, of which this group takes up to 3
		std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
		if (n > 1) {
			group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
		}
		if (n > 2) {
			group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
		}
		out += alphabet[group >> 18 & 63];
		out += alphabet[group >> 12 & 63];
		out += n > 1 ? alphabet[group >> 6 & 63] : '=';
		out += n > 2 ? alphabet[group & 63] : '=';
	}
	return out;
}
