#pragma once
// The process-wide ANSI code page that every 8-bit component string is in,
// and conversions between code pages through iconv.

#include <string>
#include <string_view>

namespace platform {

// Default "WINDOWS-1251". Returns false (and keeps the old one) when iconv
// does not know the name.
bool SetAnsiCodePage(const std::string& name);
std::string AnsiCodePage();

// Converts text between two iconv code pages. Input that is not valid in
// `from` and characters `to` lacks each become "?"; nothing is ever dropped
// silently or thrown.
std::string ConvertCodePage(std::string_view text, const std::string& from, const std::string& to);

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codepage);
std::string CodePageToUtf8(std::string_view text, const std::string& codepage);

// Shorthands for the process-wide ANSI code page.
std::string Utf8ToAnsiCp(std::string_view utf8);
std::string AnsiCpToUtf8(std::string_view ansi);
// The ANSI code page maps each ASCII byte to the same character in UTF-8
// (true for the Windows, ISO 8859 and KOI8 pages, false for EBCDIC).
bool AnsiCpKeepsAscii();

}  // namespace platform
