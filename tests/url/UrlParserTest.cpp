// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "DetectionEngine/platform/CodePage.h"
#include "DetectionEngine/url/UrlParser.h"
#include "tests/url/RandomUrls.h"

namespace zeph {
namespace {

UrlRecord Decoded(std::u16string_view url) {
  UrlParser parser;
  EXPECT_EQ(parser.DecodeUrl(url), 0) << Narrow(url);
  return parser.TakeRecord();
}

TEST(UrlParser, FillsTheWholeRecord) {
  UrlRecord expected;
  expected.RawUrl = u"HTTPS://us%41r:p%3Aw@WWW.Shop.Example.co.UK:8443/a%20b/100%25/In.dex.HTML?q=%C3%A9#t%20p";
  expected.Scheme = u"HTTPS";
  expected.HostName = u"WWW.Shop.Example.co.UK";
  expected.NormalizedUrl = u"HTTPS://WWW.Shop.Example.co.UK/a b/100%25/In.dex.HTML";  // case decides: no port, no cut
  expected.DomainTail = u"co.UK";
  expected.MainDomain = u"Example";
  expected.UserName = u"usAr";
  expected.Password = u"p:w";
  expected.UrlPath = u"/a b/100%25/In.dex.HTML";
  expected.Directory = u"/a b/100%25/";
  expected.FileName = u"In.dex.HTML";
  expected.FileExtension = u"html";
  expected.ExtraInfo = u"?q=\u00E9#t p";
  expected.Port = 8443;
  EXPECT_EQ(Decoded(expected.RawUrl), expected);
}

TEST(UrlParser, AnalysesTheHost) {
  enum { kNamed, kHex, kDotted, kSingle, kSlash };
  struct {
    std::u16string_view host, kept, tail, main;
    int kind;
  } const rows[] = {
      {u"www.example.co.uk", u"www.example.co.uk", u"co.uk", u"example", kNamed},
      {u"www.abc.test", u"www.abc.test", u"abc.test", u"abc", kNamed},
      {u"WWW.abc.test", u"WWW.abc.test", u"abc.test", u"WWW", kNamed},
      {u"shop.abc.test", u"shop.abc.test", u"abc.test", u"shop", kNamed},
      {u"shop.abcd.test", u"shop.abcd.test", u"abcd.test", u"abcd", kNamed},
      {u"a.b.shop.abc.test", u"a.b.shop.abc.test", u"abc.test", u"shop", kNamed},
      {u"example.org", u"example.org", u"example.org", u"example", kNamed},
      {u"Example.Org.", u"Example.Org", u"Example.Org", u"Example", kNamed},
      {u"a..b", u"a..b", u".b", u"a", kNamed},
      {u"a.b..", u"a.b.", u"b.", u"a", kNamed},
      {u"a..", u"a.", u"a.", u"", kNamed},
      {u".a", u".a", u".a", u"", kNamed},
      {u"localhost", u"localhost", u"", u"", kSingle},
      {u"localhost.", u"localhost", u"", u"", kSingle},
      {u"0x7f.0.0.1", u"0x7f.0.0.1", u"", u"", kHex},
      {u"a.0Xg.test", u"a.0Xg.test", u"", u"", kHex},
      {u"a.0x", u"a.0x", u"", u"", kHex},
      {u"a.0.x.test", u"a.0.x.test", u"x.test", u"0", kNamed},
      {u"10x.test", u"10x.test", u"10x.test", u"10x", kNamed},
      {u"1.2.3.4", u"1.2.3.4", u"", u"", kDotted},
      {u"1.2.3.4.", u"1.2.3.4.", u"", u"", kDotted},
      {u"12345", u"12345", u"", u"", kDotted},
      {u".", u".", u"", u"", kDotted},
      {u"a%2Fb.test", u"a/b.test", u"", u"", kSlash},
      {u"a%2fb", u"a/b", u"", u"", kSingle},
  };
  for (const auto& row : rows) {
    const UrlRecord record = Decoded(u"http://" + std::u16string(row.host) + u"/");
    const std::string trace = Narrow(row.host);
    EXPECT_EQ(record.HostName, row.kept) << trace;
    EXPECT_EQ(record.DomainTail, row.tail) << trace;
    EXPECT_EQ(record.MainDomain, row.main) << trace;
    EXPECT_EQ(record.HostIsIp, row.kind == kHex || row.kind == kDotted) << trace;
    EXPECT_EQ(record.HostIsHexForm, row.kind == kHex) << trace;
    EXPECT_EQ(record.HostIsDottedForm, row.kind == kDotted) << trace;
    EXPECT_EQ(record.HostIsSingleLabel, row.kind == kSingle) << trace;
    EXPECT_EQ(record.HostHasSlash, row.kind == kSlash) << trace;
  }
}

TEST(UrlParser, SplitsThePath) {
  struct {
    std::u16string_view path, kept, directory, file, extension;
  } const rows[] = {
      {u"", u"", u"", u"", u""},
      {u"/", u"/", u"/", u"", u""},
      {u"/a", u"/a", u"/", u"a", u""},
      {u"/a/.b.C", u"/a/.b.C", u"/a/", u".b.C", u"c"},
      {u"/a.b/c.", u"/a.b/c.", u"/a.b/", u"c.", u""},
      {u"/%2e%2f%c3%89.%C3%89", u"/./\u00C9.\u00C9", u"/./", u"\u00C9.\u00C9", u"\u00E9"},
      {u"/%25%41%%", u"/%25A%25%25", u"/", u"%25A%25%25", u""},
      {u"\\a\\b%5Cc", u"/a/b\\c", u"/a/", u"b\\c", u""},
      {u"/a ", u"/a", u"/", u"a", u""},
  };
  for (const auto& row : rows) {
    const UrlRecord record = Decoded(u"http://h.test" + std::u16string(row.path));
    EXPECT_EQ(record.UrlPath, row.kept) << Narrow(row.path);
    EXPECT_EQ(record.Directory, row.directory) << Narrow(row.path);
    EXPECT_EQ(record.FileName, row.file) << Narrow(row.path);
    EXPECT_EQ(record.FileExtension, row.extension) << Narrow(row.path);
  }
}

TEST(UrlParser, NormalizesWithThePortThatMatters) {
  struct {
    std::u16string_view url, normalized;
    std::int32_t port;
    bool implied;
  } const rows[] = {
      {u"http://www.h.test", u"http://h.test", 80, true},
      {u"http://www.www.h.test/", u"http://www.h.test", 80, true},
      {u"http://wwwh.test//", u"http://wwwh.test/", 80, true},
      {u"http://h.test:80/a/?q", u"http://h.test/a", 80, false},
      {u"http://h.test:/a", u"http://h.test/a", 80, true},
      {u"http://h.test:8080/a#f", u"http://h.test:8080/a", 8080, false},
      {u"https://h.test:8443", u"https://h.test:8443", 8443, false},
      {u"https://h.test:443", u"https://h.test", 443, false},
      {u"http://h.test:443", u"http://h.test:443", 443, false},
      {u"ftp://h.test:2121/a", u"ftp://h.test/a", 2121, false},
      {u"Http://h.test:8080/a", u"Http://h.test/a", 8080, false},
      {u"http://h.test./", u"http://h.test", 80, true},
      {u"mailto:a@b", u"mailto://a@b", 0, false},
      {u"file:///a/", u"file:///a", 0, false},
      {u"javascript:a()?b:c", u"javascript://a()?b:c", 0, false},
  };
  for (const auto& row : rows) {
    const UrlRecord record = Decoded(row.url);
    EXPECT_EQ(record.NormalizedUrl, row.normalized) << Narrow(row.url);
    EXPECT_EQ(record.Port, row.port) << Narrow(row.url);
    EXPECT_EQ(record.PortImplied, row.implied) << Narrow(row.url);
  }
}

TEST(UrlParser, RefusesAndLeavesTheRecordEmpty) {
  struct {
    std::u16string url;
    bool bracketed;
  } const rows[] = {
      {u"http://h.test/" + std::u16string(2070, u'a'), false},
      {u"http://[::1]/", true},
      {u"h.test/[a]", true},
      {u"http://h]/", false},
      {u"odd://[h]/", true},
      {u"odd://h/[a]", false},  // cracked, but nobody's scheme
      {u"mhtml:http://h/", false},
      {u"http://evil.test%00.bank.test/", false},
      {u"http://a%5Bb%5D/", false},
      {u"http://a%0Ab/", false},
      {u"", false},
  };
  for (const auto& row : rows) {
    UrlParser parser;
    EXPECT_EQ(parser.DecodeUrl(row.url), -1) << Narrow(row.url);
    EXPECT_EQ(parser.Record(), UrlRecord()) << Narrow(row.url);
    EXPECT_EQ(parser.HostIsBracketed(), row.bracketed) << Narrow(row.url);
  }
  const std::u16string longest = u"http://h.test/" + std::u16string(2069, u'a');
  EXPECT_EQ(Decoded(longest).RawUrl.size(), 2083U);
  EXPECT_EQ(Decoded(u"http://h/" + std::u16string(2074, u'%')).UrlPath.size(), 1 + 3 * 2074U);
}

TEST(UrlParser, TurnsAnInternationalisedHostIntoItsAsciiForm) {
  struct {
    std::u16string url, host, raw;
  } const rows[] = {
      {u"http://B\u00FCcher.Example/a b?c%20d#e", u"xn--bcher-kva.example",
       u"http://xn--bcher-kva.example/a%20b?c%20d#e"},
      {u"http://u:p%40@b%C3%BCcher.example:80/%25%3F%C3%BC", u"xn--bcher-kva.example",
       u"http://u:p%40@xn--bcher-kva.example:80/%25%3F%C3%BC"},
      {u"https://b\u00FCcher.example", u"xn--bcher-kva.example", u"https://xn--bcher-kva.example"},
      {u"http://b\u00FC\uFF0Fbank.test/", u"b\u00FC\uFF0Fbank.test", u"http://b\u00FC\uFF0Fbank.test/"},
      {u"http://BANK.test/", u"BANK.test", u"http://BANK.test/"},
  };
  for (const auto& row : rows) {
    const UrlRecord record = Decoded(row.url);
    EXPECT_EQ(record.HostName, row.host) << Narrow(row.url);
    EXPECT_EQ(record.RawUrl, row.raw) << Narrow(row.url);
    const UrlRecord again = Decoded(record.RawUrl);
    EXPECT_EQ(again.UrlPath, record.UrlPath) << Narrow(row.url);
    EXPECT_EQ(again.ExtraInfo, record.ExtraInfo) << Narrow(row.url);
    EXPECT_EQ(again.NormalizedUrl, record.NormalizedUrl) << Narrow(row.url);
  }
  // Escaped, it would be too long.
  const std::u16string tooLong = u"http://b\u00FC.test/" + std::u16string(1000, u' ') + u"a";
  EXPECT_EQ(Decoded(tooLong).RawUrl, tooLong);
  EXPECT_EQ(Decoded(tooLong).HostName, u"xn--b-eha.test");
}

TEST(UrlParser, SeesThroughRedirectors) {
  struct {
    std::u16string_view url;
    Redirector rule;
    std::u16string target;  // empty: the rule doesn't match
  } const rows[] = {
      {u"http://r.test/?u=http://t", {u"http://r.test/", u"u", false, false}, u"http://t"},
      {u"http://r.test/?a=b&u=http%3A//t&c", {u"http://r.test/", u"u", false, false}, u"http%3A//t"},
      {u"http://r.test/?u=x", {u"http://R.test/", u"u", false, false}, u""},
      {u"http://r.test/?u=", {u"http://r.test/", u"u", false, false}, u"?u="},  // too short for the key, so the tail
      {u"http://r.test/?u=&v", {u"http://r.test/", u"u", false, false}, u"?u=&v"},  // empty value
      {u"http://u.test/?u=x", {u"http://u.test/", u"u", false, false}, u"?u=x"},    // only the first "u" is looked at
      {u"http://r.test/x;u=x", {u"http://r.test/", u"u", false, false}, u"x;u=x"},
      {u"http://r.test/http://t/p", {u"http://r.test/", u"", false, false}, u"http://t/p"},
      {u"http://r.test/", {u"http://r.test/", u"", false, false}, u""},
      {u"http://r.test/12/34/t", {u"http://r.test/", u"", true, false}, u"34/t"},
      {u"http://r.test/12", {u"http://r.test/", u"", true, false}, u""},
      {u"http://r.test/12/", {u"http://r.test/", u"", true, false}, u""},
      {u"http://r.test/t.test/", {u"http://r.test/", u"", false, true}, u"http://t.test/"},
      {u"http://r.test///t.test", {u"http://r.test/", u"", false, true}, u"http://t.test"},
      {u"http://r.test/https://t", {u"http://r.test/", u"", false, true}, u"https://t"},
      {u"http://r.test/http://t", {u"http://r.test/", u"", false, true}, u"http://t"},
      {u"http://r.test/12/t", {u"http://r.test/", u"", true, true}, u"http://t"},
      {u"http://r.test/", {u"http://r.test/", u"", false, true}, u"http://"},
      {u"http://r.test/", {u"", u"", false, false}, u""},
  };
  for (const auto& row : rows) {
    UrlParser parser;
    EXPECT_EQ(parser.DecodeWithRedirectors(row.url, std::span(&row.rule, 1)), 0) << Narrow(row.url);
    EXPECT_EQ(parser.Record().RedirectTarget, row.target) << Narrow(row.url);
    EXPECT_EQ(parser.Record().IsRedirector, !row.target.empty()) << Narrow(row.url);
  }
  const Redirector rules[] = {{u"http://x", u"", false, false},
                              {u"http://r.test/", u"", true, false},
                              {u"http://r.test/1", u"", false, false},
                              {u"http://r", u"", false, false}};
  UrlParser parser;
  EXPECT_EQ(parser.DecodeWithRedirectors(u"http://r.test/12", rules), 0);
  EXPECT_EQ(parser.Record().RedirectTarget, u"2");  // of the first that finds a target
  EXPECT_EQ(UrlParser().DecodeWithRedirectors(u"http:r", rules), -1);
}

TEST(UrlOperations, LookAtBeginningsAndEnds) {
  EXPECT_TRUE(IsHttpUrl(u"http://") && IsHttpUrl(u"https://x"));
  EXPECT_FALSE(IsHttpUrl(u"HTTP://x") || IsHttpUrl(u"http:/x") || IsHttpUrl(u""));
  EXPECT_TRUE(IsMhtmlUrl(u"mhtml:x"));
  EXPECT_FALSE(IsMhtmlUrl(u"MHTML:x"));
  EXPECT_EQ(StripFragment(u"a#b#c"), u"a#b");
  EXPECT_EQ(StripFragment(u"a"), u"a");
  EXPECT_EQ(TopLevelLabel(u"http://www.example.co.uk/"), u"uk");
  EXPECT_EQ(TopLevelLabel(u"http://localhost/"), u"");
  EXPECT_EQ(TopLevelLabel(u"no url"), u"");
  EXPECT_EQ(UnescapeUrl(u"mhtml:a%20%4g%e9%2525%4?%20#%20"), u"mhtml:a %4g\u00E9%25%4?%20#%20");
}

TEST(CombineUrl, ResolvesAsBrowsersDo) {
  const std::u16string_view base = u"http://u@h.test:8/b/c/d;p?q#f";
  struct {
    std::u16string_view relative, combined;
  } const rows[] = {
      {u"g", u"/b/c/g"},
      {u"./g", u"/b/c/g"},
      {u"g/", u"/b/c/g/"},
      {u"/g", u"/g"},
      {u"?y", u"/b/c/d;p?y"},
      {u"g?y", u"/b/c/g?y"},
      {u"#s", u"/b/c/d;p?q#s"},
      {u"g#s", u"/b/c/g#s"},
      {u";x", u"/b/c/;x"},
      {u"", u"/b/c/d;p?q"},
      {u".", u"/b/c/"},
      {u"./", u"/b/c/"},
      {u"..", u"/b/"},
      {u"../", u"/b/"},
      {u"../g", u"/b/g"},
      {u"../..", u"/"},
      {u"../../g", u"/g"},
      {u"../../../g", u"/g"},
      {u"/../g", u"/g"},
      {u"/./g", u"/g"},
      {u"g.", u"/b/c/g."},
      {u"..g", u"/b/c/..g"},
      {u"./../g", u"/b/g"},
      {u"g/./h", u"/b/c/g/h"},
      {u"g/../h", u"/b/c/h"},
      {u"g?y/../x", u"/b/c/g?y/../x"},
      {u"g#s/../x", u"/b/c/g#s/../x"},
      {u" g\t\r\nh ", u"/b/c/gh"},
      {u"\\a\\..\\g", u"/g"},
      {u"a b\"\u00E9%20%", u"/b/c/a%20b%22%C3%A9%20%"},
      {u"g?a b\u00E9", u"/b/c/g?a b\u00E9"},
      {u"http:g", u"/b/c/g"},
      {u"HTTP:/g", u"/g"},
      {u"a/b:c", u"/b/c/a/b:c"},
      {u"//", u""},
  };
  for (const auto& row : rows) {
    std::u16string out = u"untouched";
    const bool combined = CombineUrl(base, row.relative, out);
    EXPECT_EQ(combined, !row.combined.empty()) << Narrow(row.relative);
    EXPECT_EQ(out, combined ? u"http://u@h.test:8" + std::u16string(row.combined) : u"untouched")
        << Narrow(row.relative);
  }

  struct {
    std::u16string_view base, relative, combined;
  } const others[] = {
      {base, u"https://x.test/a/../b", u"https://x.test/b"},
      {base, u"//x.test", u"http://x.test"},
      {base, u"\\\\x.test\\a", u"http://x.test/a"},
      {base, u"javascript:a/../b 'c'", u"javascript:a/../b 'c'"},
      {base, u"javascript://a/../b", u"javascript://a/../b"},
      {base, u"data:image/png;base64,AA==", u"data:image/png;base64,AA=="},
      {base, u"https:x", u""},
      {base, u"http://[::1]/", u""},
      {u"http://h.test", u"g", u"http://h.test/g"},
      {u"http://h.test?q", u"g", u"http://h.test/g"},
      {u"http://h.test", u"?q", u"http://h.test?q"},
      {u"file:///a/b", u"c", u"file:///a/c"},
      {u"file://C:/a/b", u"c", u"file://C:/a/c"},
      {u"file:/a/..//evil.test/b", u"c", u"file:/.//evil.test/c"},
      {u"about:blank", u"g", u""},
      {u"about:blank", u"#s", u"about:blank#s"},
      {u"mailto:a@b", u"http://h/", u"http://h/"},
      {u"", u"g", u""},
      {u"", u"http://h/", u"http://h/"},
      {u"no url", u"g", u""},
  };
  for (const auto& row : others) {
    std::u16string out;
    EXPECT_EQ(CombineUrl(row.base, row.relative, out), !row.combined.empty()) << Narrow(row.relative);
    EXPECT_EQ(out, row.combined) << Narrow(row.relative);
  }

  std::u16string out;
  EXPECT_TRUE(CombineUrl(u"http://h/", std::u16string(2074, u'a'), out));
  EXPECT_FALSE(CombineUrl(u"http://h/", std::u16string(2075, u'a'), out));
  std::u16string dots;
  for (int i = 0; i < 5000; ++i) dots += u"a/../";
  EXPECT_TRUE(CombineUrl(u"http://h/", dots + u"g", out));
  EXPECT_EQ(out, u"http://h/g");
}

TEST(CanonicalizeUrl, IsSettledAfterOneTime) {
  std::u16string out;
  EXPECT_TRUE(CanonicalizeUrl(u" http://H.test\\a/./b/../c d?e f\u00E9#g h ", out));
  EXPECT_EQ(out, u"http://H.test/a/c%20d?e%20f%C3%A9#g%20h");
  EXPECT_FALSE(CanonicalizeUrl(u"a/b", out));
  RandomUrls urls(9);
  for (int round = 0; round < 20'000; ++round) {
    const std::u16string url = urls.Strange();
    std::u16string once;
    if (!CanonicalizeUrl(url, once)) continue;
    std::u16string twice;
    ASSERT_TRUE(CanonicalizeUrl(once, twice)) << Narrow(url);
    ASSERT_EQ(once, twice) << Narrow(url);
  }
}

}  // namespace
}  // namespace zeph
