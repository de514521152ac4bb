#pragma once
// ANSI code page conversions (ORVANE_ACP, default 1250) through iconv.
#include <string>

namespace platform {

int AnsiCodePage();  // read from the environment at each call
// The conversions raise std::runtime_error when iconv lacks the code page.
// Characters without an ANSI form become "?"; invalid UTF-8 bytes as well.
std::string Utf8ToAnsi(const std::string& lUtf8);
std::string AnsiToUtf8(const std::string& lAnsi);
// UTF-16LE bytes (no BOM) to UTF-8; unpaired surrogates and an odd last
// byte become "?".
std::string Utf16LeToUtf8(const std::string& lBytes);
// UTF-8 to UTF-16LE bytes (no BOM, no terminator); invalid bytes become "?".
std::string Utf8ToUtf16Le(const std::string& lUtf8);

}  // namespace platform
