// The service's start page, and the small page the app window shows while it opens.
#pragma once

#include <string>
#include <string_view>

// VELMORA_HOST comes from the build, which accepts only a plain DNS host name: it ends up in an
// unquoted command-line argument and inside the page's script.
#define VELMORA_START_URL "https://" VELMORA_HOST "/?mobile=true"

inline constexpr std::string_view startUrl = VELMORA_START_URL;

// Shown for two seconds, then the same window moves on to startUrl. Everything it needs is
// inline, so nothing is fetched before the redirect.
inline constexpr std::string_view loadingPage = R"html(<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
	<title>Loading...</title>
	<style>
		body {
			background-color: rgb(26, 27, 30);
			font-family: Arial, sans-serif;
			color: #9aa0a6;
			text-align: center;
			margin: 0;
			padding: 0;
			display: flex;
			flex-direction: column;
			justify-content: center;
			align-items: center;
			height: 100vh;
		}
		.loader {
			border: 5px solid #f3f3f3;
			border-top: 5px solid #3498db;
			border-radius: 50%;
			width: 50px;
			height: 50px;
			animation: spin 1s linear infinite;
			margin-bottom: 20px;
		}
		@keyframes spin {
			0% { transform: rotate(0deg); }
			100% { transform: rotate(360deg); }
		}
		.status {
			color: #555;
			font-size: 18px;
		}
	</style>
	<script>
		// انتقال به صفحه اصلی پس از ۲ ثانیه
		setTimeout(function() {
			window.location.href = ")html" VELMORA_START_URL R"html(";
		}, 2000);
	</script>
</head>
<body>
	<div class="loader"></div>
	<div class="status">Loading ...</div>
</body>
</html>)html";

// "data:text/html;base64," and the page's bytes in base64: a URL that carries the whole page.
std::string makeLoadingPageUrl();
