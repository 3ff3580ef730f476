// SPDX-License-Identifier: Apache-2.0
#include <algorithm>

#include <gtest/gtest.h>

#include "DetectionEngine/platform/CodePage.h"
#include "DetectionEngine/url/UrlParser.h"
#include "DetectionEngine/url/UrlTokenizer.h"
#include "tests/url/LiteralTokenizer.h"
#include "tests/url/RandomUrls.h"

namespace zeph {
namespace {

using Texts = std::vector<std::u16string>;

std::string Shown(const std::optional<Texts>& tokens) {
  if (!tokens) return "none";
  std::string text;
  for (const std::u16string& token : *tokens) text += Narrow(token) + " ";
  return text;
}

/// The tokens without those of the host's characters.
Texts Interesting(const std::optional<Texts>& tokens) {
  Texts rest = tokens.value_or(Texts{u"none"});
  std::erase_if(rest, [](const std::u16string& token) { return token.starts_with(u"AG"); });
  return rest;
}

UrlRecord Decoded(std::u16string_view url) {
  UrlParser parser;
  parser.DecodeUrl(url);
  return parser.TakeRecord();
}

TEST(Tokenize, EmitsAllPartsInOrder) {
  const WordSet words(Texts{u"bank"});
  const std::u16string url = u"https://u:p@My-bank.x1.co.uk:8080/~a/.b/Log%20in.htm?go=a+b&c#d";
  const Texts common = {u"BD*https", u"BW*1",   u"BE*8080",  u"AF*log",   u"AF*in",  u"BH*htm",   u"AGAE*M",  u"AGAE*y",
                        u"AGAE*%2d", u"AGAE*b", u"AGAE*a",   u"AGAE*n",   u"AGAE*k", u"AGAE*%2e", u"AGAE*x",  u"AGAE*1",
                        u"AGAE*%2e", u"AGAE*c", u"AGAE*o",   u"AGAE*%2e", u"AGAE*u", u"AGAE*k",   u"ALAE*1",  u"BI*AM",
                        u"BQ*1",     u"BT*3",   u"BS*co.uk", u"BU*x",     u"AE*my",  u"AE*bank",  u"BG*bank", u"BK*a",
                        u"BK*b",     u"BKBL*2", u"BX*1",     u"BKBM*AK0", u"BKBN*1", u"BKBO*1",   u"AIBY*go"};
  Texts text = {u"CE*1"};
  text.insert(text.end(), common.begin(), common.end());
  text.insert(text.end(), {u"AIBZ*ab", u"AIBY*c", u"AICD*2"});
  EXPECT_EQ(TokensOf(url, words), text) << Shown(TokensOf(url, words));
  Texts record = common;  // its query keeps "+", which parts words, and the fragment
  record.insert(record.end(), {u"AIBZ*a", u"AIBZ*b", u"AIBY*c", u"AIBY*d", u"AICD*2"});
  EXPECT_EQ(TokensOf(Decoded(url), words), record) << Shown(TokensOf(Decoded(url), words));
}

TEST(Tokenize, CodesWhatItFindsInEachPart) {
  const WordSet words(Texts{u"bank", u"ank"});
  const std::u16string long21(21, u'q');
  struct {
    std::u16string url;
    Texts tokens;  // all of these
    Texts missing;
  } const rows[] = {
      {u"http://h.test/a+b", {u"CE*1"}, {u"CF*1"}},
      {u"http://h.test/a%2", {u"CF*1", u"BK*a"}, {u"CE*1"}},
      {u"http://h.test/a%4%41", {u"CF*1"}, {u"CE*1"}},
      {u"http://h.test", {u"BE*-1", u"BH*", u"BKBL*0"}, {u"BW*1", u"AICD*1", u"CE*1"}},
      {u"http://h.test:80/", {u"BE*80"}, {u"BE*-1"}},
      {u"http://h.test?a=1&b", {u"BKBL*0", u"AIBY*a", u"AIBY*b", u"AICD*2"}, {u"AIBZ*1"}},
      {u"http://h.test/?a==b:c d=&&", {u"AIBY*a", u"AIBZ*bcd", u"AICD*3"}, {}},
      {u"http://h.test/a/b/archive.tar.gz", {u"AF*archive", u"AF*tar", u"BH*gz", u"BKBL*2"}, {u"BK*archive"}},
      {u"http://h.test/a/page.longext", {u"BH*", u"BK*page", u"BK*longext", u"BKBO*1"}, {u"AF*page"}},
      {u"http://h.test/a/README", {u"BH*", u"BK*readme", u"BKBL*2"}, {u"AF*readme"}},
      {u"http://h.test/a/b.", {u"BH*", u"BK*b", u"BKBO*0"}, {u"AF*b"}},
      {u"http://h.test/a/.htaccess", {u"BH*htaccess", u"BK*a", u"BKBL*1"}, {u"BK*htaccess", u"BX*1"}},
      {u"http://1.22.3.4/", {u"BI*AJ", u"BJ*1.22"}, {u"BI*AM", u"AGAE*1", u"BT*3"}},
      {u"http://001..3.255/", {u"BI*AJ", u"BJ*1.0"}, {u"BI*AM"}},
      {u"http://10.0.300.1/", {u"BI*AM", u"AGAE*3", u"BS*1"}, {u"BI*AJ"}},
      {u"http://1.2.3.4.5/", {u"BI*AM"}, {u"BI*AJ"}},
      {u"http://my-bank.example.co.uk/",
       {u"BS*co.uk", u"BU*example", u"AE*my", u"AE*bank", u"BG*bank"},
       {u"AE*ank", u"BG*ank"}},
      {u"http://co.uk/", {u"BS*uk", u"BU*co"}, {u"BS*co.uk"}},
      {u"http://a.co.uk/", {u"BS*co.uk", u"BU*a"}, {u"BU*co"}},
      {u"http://Co.uk.a.test/", {u"BS*test", u"BU*a", u"AE*co", u"AE*uk"}, {}},
      {u"http://a-B--c.test/", {u"BU*a", u"BU*b", u"BU*c", u"BQ*3"}, {}},
      {u"http://a----c.test/", {u"BQ*AP"}, {}},
      {u"http://a------c.test/", {u"BQ*AQ"}, {}},
      {u"http://a12345678901.test/", {u"ALAE*AS"}, {u"ALAE*11"}},
      {u"http://a1234567890.test/", {u"ALAE*10"}, {}},
      {u"http://\u4F8B.test/", {u"AGAE*%4f8b"}, {}},
      {u"http://h.test/" + long21, {u"BP*20", u"BK*" + long21}, {}},
      {u"http://h.test/" + long21.substr(1), {}, {u"BP*20"}},
      {u"http://h.test/?" + long21 + long21 + long21, {u"BP*50"}, {u"BP*20", u"BP*40"}},
      {u"http://h.test/x\uFF12\uFF13/", {u"CG*2"}, {}},
      {u"http://h.test/longwords\uFF12/", {}, {u"CG*1"}},
      {u"http://h.test/x23/", {}, {u"CG*2"}},
      {u"http://h.test/" + std::u16string(200, u'-'), {u"BKBM*AN"}, {u"BKBM*AK10"}},
      {u"http://h.test/" + std::u16string(199, u'-'), {u"BKBM*AK10"}, {}},
      {u"http://h.test/////////////", {u"BKBL*12"}, {u"BKBL*AT"}},
      {u"http://h.test//////////////", {u"BKBL*AT"}, {}},
      {u"http://h.test/~~/....", {u"BKBN*AR", u"BKBO*3"}, {}},
      {u"http://h.test/....a/", {u"BKBO*AO"}, {}},
      {u"http://%75@h.test/", {u"BW*1"}, {}},
      {u"http://%00:%00@h.test/", {}, {u"BW*1"}},
      {u"mailto:?x=y", {u"BD*mailto", u"BE*0", u"AIBY*x", u"AIBZ*y"}, {}},
      {u"odd://h.test:7/p", {u"BD*odd", u"BE*7"}, {}},
  };
  for (const auto& row : rows) {
    const std::optional<Texts> tokens = TokensOf(row.url, words);
    const std::string trace = Narrow(row.url) + ": " + Shown(tokens);
    ASSERT_TRUE(tokens) << trace;
    for (const std::u16string& token : row.tokens) {
      EXPECT_NE(std::ranges::find(*tokens, token), tokens->end()) << Narrow(token) << " in " << trace;
    }
    for (const std::u16string& token : row.missing) {
      EXPECT_EQ(std::ranges::find(*tokens, token), tokens->end()) << Narrow(token) << " in " << trace;
    }
  }
}

// A "?" behind nothing but slashes would be given a slash time and again.
TEST(Tokenize, GivesNoTokensForWhatCannotBeTakenApart) {
  for (const std::u16string_view url : {u"", u"http://?x", u"http:?", u"https:////?", u"www.h.test/?a", u"http://h:x/",
                                        u"http://h:99999/", u"http://[::1]/", u"http://\xD800?/", u":"}) {
    EXPECT_EQ(TokensOf(url, WordSet()), std::nullopt) << Narrow(url);
  }
  EXPECT_EQ(TokensOf(UrlRecord(), WordSet()), std::nullopt);
}

TEST(Tokenize, TakesTheTextOfARecordThatHoldsNothingElse) {
  UrlRecord record;
  record.RawUrl = u"http://h.test/a+b";
  EXPECT_EQ(TokensOf(record, WordSet()), TokensOf(record.RawUrl, WordSet()));
  record.RedirectTarget = u"x";
  EXPECT_EQ(Interesting(TokensOf(record, WordSet())).front(), u"BD*");
}

TEST(Tokenize, EqualsTheLiteralSteps) {
  RandomUrls urls(20250);
  const std::vector<Texts> lists = {
      {},
      {u"bank", u"", u"login", u"ank"},
      // Overlapping words, single letters, a word in upper case, words that earlier cuts make possible, equal words.
      {u"an", u"ba", u"nb", u" b", u"Login", u"a", u"b n", u"an", u"o", u"\u212A", u"k", u" ", u"gi", u"mybank"},
  };
  for (const Texts& list : lists) {
    const WordSet words(list);
    literal::Tokenizer tokenizer(list);
    for (int round = 0; round < 5'000; ++round) {
      const std::u16string url = round % 4 == 0 ? urls.Usual() : urls.Strange();
      std::optional<Texts> expected;
      try {
        expected = tokenizer.Tokenize(url);
      } catch (const literal::Malformed&) {
      }
      ASSERT_EQ(TokensOf(url, words), expected) << Narrow(url) << "\n"
                                                << Shown(TokensOf(url, words)) << "\n"
                                                << Shown(expected);
      UrlParser parser;
      if (parser.DecodeUrl(url) == 0) {
        ASSERT_EQ(TokensOf(parser.Record(), words), tokenizer.Tokenize(parser.Record())) << Narrow(url);
      }
    }
  }
}

TEST(Unescape, DecodesOnceInTheNarrowCodePage) {
  struct {
    std::u16string_view text;
    std::optional<std::u16string> decoded;
  } const rows[] = {
      {u"", u""},
      {u"a\xD800", u"a\xD800"},  // nothing to do: not even through the code page
      {u"a+\xD800", u"a ?"},
      {u"%2541+%2b", u"%41 +"},
      {u"%C3%A9\u00E9", u"\u00E9\u00E9"},
      {u"%C3\u00E9", u"\uFFFD\u00E9"},
      {u"ab%00cd", u"ab"},
      {u"%00%", std::nullopt},
      {u"%", std::nullopt},
      {u"%4", std::nullopt},
      {u"%4g", std::nullopt},
      {u"%%41", std::nullopt},
      {u"%\uFF14\uFF11", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(Unescape(row.text), row.decoded) << Narrow(row.text);
}

}  // namespace
}  // namespace zeph
