#include "loading_page.h"

#include "base64.h"

std::string makeLoadingPageUrl() { return "data:text/html;base64," + base64Encode(loadingPage); }
