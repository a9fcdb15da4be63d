#pragma once
// Conversions that turn what the network sends into plain 8-bit text in the
// process-wide ANSI code page: rich text, UTF-8, 0xFE-separated pairs and
// small XML fragments. Pure functions: no state, nothing reported; bad
// input gives a best-effort text or the input unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace icq {

// Plain text of an RTF message; the text unchanged when it does not start
// with "{\rtf" or its braces do not balance.
std::string RtfToPlain(const std::string& text);

// UTF-8 bytes to the ANSI code page, sequence by sequence; characters the
// code page lacks become "?", a broken sequence becomes one "?" without
// taking the characters after it, and an incomplete last sequence is
// dropped.
std::string Utf8ToAnsi(std::string_view text);
// One UTF-8 sequence to the ANSI code page.
std::string Utf8CharToAnsi(std::string_view bytes);

// UTF-16BE (surrogate pairs included) to the ANSI code page; characters the
// code page lacks and lone surrogates become "?", an odd last byte is
// dropped.
std::string Utf16BeToAnsi(std::string_view text);
// The ANSI code page to UTF-16BE, without a byte-order mark.
std::string AnsiToUtf16Be(std::string_view text);

// Reads "count FE name FE value FE name FE value FE ..." and adds one line
// "name=value" per complete pair with both halves non-empty. The field
// before the first 0xFE is skipped; nothing is removed from `list`.
void SplitFEPairs(std::string_view text, std::vector<std::string>& list);

// Everything between the first "<tag>" and the first "</tag>" (both
// case-sensitive); empty when either is missing or they are out of order.
std::string XmlTagValue(std::string_view tag, std::string_view text);

}  // namespace icq
