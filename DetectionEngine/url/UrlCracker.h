// SPDX-License-Identifier: Apache-2.0
// Takes the text of a URL apart, and puts one together again. Where texts can be read in more than one way, the
// reading is the one by which a browser finds the host it goes to, because a spoofed URL lives on the difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeph {

/// No part of a URL is longer, and none is put together that would be.
inline constexpr std::size_t kMaxUrlLength = 2083;

/// The parts of a URL as they stand in its text, escapes untouched; the views lie in that text. Parts that a URL
/// doesn't have are empty.
///
///     http://user:pass@www.example.test:8080/a/b.html?k=v#top
///     scheme userName  host             port path    extra
///                 password
struct CrackedUrl {
  std::u16string_view scheme;  ///< in its own case
  std::u16string_view userName;
  std::u16string_view password;
  std::u16string_view host;
  std::u16string_view path;   ///< up to the extra part
  std::u16string_view extra;  ///< query and fragment, from the first "?" or "#" on
  std::int32_t port = 0;      ///< the scheme's default when none is named; 0 for a scheme without ports
  bool portIsNamed = false;
  bool schemeIsKnown = false;
  bool pathIsText = false;        ///< all is path, in a form of the scheme's own, whatever slashes it has
  bool backslashIsSlash = false;  ///< the scheme's URLs may be written with "\" for "/"
};

/// The parts of the URL, or nothing for what is no URL. O(length), nothing is allocated.
///
/// A scheme is a letter followed by letters, digits, "+", "-" and "."; a text that doesn't begin with one and a ":"
/// can't be cracked. Known schemes, whatever their case:
///
/// | scheme                             | behind the ":"                                                     |
/// |------------------------------------|--------------------------------------------------------------------|
/// | http, https, ftp, gopher, nntp     | "//", user:password@, host, :port, path, extra; the host is needed |
/// | news                               | the same when "//" follows, else a path and extra                  |
/// | file                               | with "//" a host, which may be empty and isn't a drive, then the   |
/// |                                    | path and extra; else a path and extra                              |
/// | res                                | with "//" a host (a file, its own path with "\" included), then    |
/// |                                    | the path and extra; else a path and extra                          |
/// | mailto, about                      | a path and extra                                                   |
/// | javascript, vbscript               | a path; "?" and "#" mean nothing                                   |
///
/// A URL of another scheme is cracked as one of news. Default ports: http 80, https 443, ftp 21, gopher 70, nntp and
/// news 119, others 0.
///
/// In http, https, ftp, gopher, nntp, news and file "\" ends a host as "/" does. "?" and "#" end a host too. The last
/// "@" in front of the path ends user and password, so that what follows it is where the browser goes; the first ":"
/// there stands between the two. The port is decimal digits, at most 65535; a ":" without digits names no port.
/// Not cracked: a host that holds "[" or "]" (a bracketed address) or a control character.
[[nodiscard]] std::optional<CrackedUrl> CrackUrl(std::u16string_view url) noexcept;

/// The scheme that the text begins with, without its ":"; empty when there is none.
[[nodiscard]] std::u16string_view SchemeOf(std::u16string_view url) noexcept;

/// Without the blanks and control characters at both ends, which aren't part of a URL.
[[nodiscard]] std::u16string_view TrimUrl(std::u16string_view url) noexcept;

/// Escapes decoded, once: each run of "%XX" is text of the narrow code page. What isn't followed by two hexadecimal
/// digits stays as it is.
[[nodiscard]] std::u16string DecodeEscapes(std::u16string_view text);

/// The value of a hexadecimal digit, or -1.
[[nodiscard]] constexpr int HexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

/// Decoded parts to put together.
struct UrlParts {
  std::u16string_view scheme;
  std::u16string_view userName;
  std::u16string_view password;
  std::u16string_view host;
  std::u16string_view path;
  std::u16string_view extra;
  std::optional<std::int32_t> port;  ///< written when there is one
};

/// The URL of these parts, escaped so that CrackUrl and DecodeEscapes give them back; nothing when it would be longer
/// than kMaxUrlLength.
[[nodiscard]] std::optional<std::u16string> CreateUrl(const UrlParts& parts);

/// Which characters AppendEscaped replaces, beside controls, blanks, what isn't ASCII and " < > ^ ` { | }.
enum class Escaping {
  kText,   ///< no others: the text's own escapes and delimiters stay
  kPath,   ///< also % ? # and backslashes: decoded text that becomes a path
  kUser,   ///< also those and / : @
  kExtra,  ///< also %
};
/// Appends the text with unsafe characters as the "%XX" of their bytes in the narrow code page. O(length).
void AppendEscaped(std::u16string& out, std::u16string_view text, Escaping escaping);

}  // namespace zeph
