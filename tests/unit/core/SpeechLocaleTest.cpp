#include "vorn/core/SpeechLocale.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

TEST(SpeechLocale, PathOnlyForExactlyOne) {
  EXPECT_EQ(speechPath(nullptr), SpeechPath::utterances);
  EXPECT_EQ(speechPath(""), SpeechPath::utterances);
  EXPECT_EQ(speechPath("0"), SpeechPath::utterances);
  EXPECT_EQ(speechPath("1 "), SpeechPath::utterances);
  EXPECT_EQ(speechPath("true"), SpeechPath::utterances);
  EXPECT_EQ(speechPath("1"), SpeechPath::segments);
}

TEST(SpeechLocale, FromEnvironment) {
  struct Case {
    const char *lcAll, *lcMessages, *lang;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en_US"},
      {nullptr, nullptr, "de_DE.UTF-8@euro", "de_DE"},
      {"fr_FR.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "fr_FR"},
      {"", "de_DE.UTF-8", "en_GB.UTF-8", "de_DE"},
      {nullptr, "", "pt_BR", "pt_BR"},
      {nullptr, nullptr, "C.UTF-8", "en_US"},
      {"C", nullptr, "de_DE.UTF-8", "en_US"},  // LC_ALL wins, even when it says C
      {nullptr, nullptr, "POSIX", "en_US"},
      {nullptr, nullptr, nullptr, "en_US"},
      {nullptr, nullptr, "", "en_US"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(environmentLocale(c.lcAll, c.lcMessages, c.lang), c.want)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(SpeechLocale, Bcp47) {
  const std::pair<std::string, std::string> cases[] = {
      {"en_US.UTF-8", "en-US"}, {"en_US", "en-US"},       {"en-US", "en-US"},       {"EN-us", "en-US"},
      {"de", "de"},             {"zh_hant_tw", "zh-Hant-TW"}, {"es_419", "es-419"}, {"de_DE@euro", "de-DE"},
      {"sr-Latn-RS", "sr-Latn-RS"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(bcp47Locale(in), want) << in;
}

TEST(SpeechLocale, ModelThatServes) {
  const std::vector<std::string> installed = {"en-US"};
  const std::vector<std::string> two = {"en-US", "en-GB"};
  struct Case {
    std::string wanted;
    const std::vector<std::string>* models;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"en-US", &installed, "en-US"},  {"en_US", &installed, "en-US"}, {"en", &installed, "en-US"},
      {"en-GB", &installed, "en-US"},  {"en_AU.UTF-8", &installed, "en-US"}, {"EN-gb", &two, "en-GB"},
      {"en-IN", &two, "en-US"},        {"de-DE", &installed, std::nullopt}, {"de", &installed, std::nullopt},
      {"", &installed, std::nullopt},  {"e", &installed, std::nullopt}, {"english", &installed, std::nullopt},
      {"-US", &installed, std::nullopt}, {"en-US", nullptr, std::nullopt},
  };
  const std::vector<std::string> none;
  for (const Case& c : cases) EXPECT_EQ(speechModelLocale(c.wanted, c.models ? *c.models : none), c.want) << c.wanted;
}

TEST(SpeechLocale, UnsupportedMessages) {
  EXPECT_EQ(unsupportedSpeechLocaleMessage(SpeechPath::utterances, "de-DE"),
            "On-device transcription does not support de-DE.");
  EXPECT_EQ(unsupportedSpeechLocaleMessage(SpeechPath::segments, "de_DE"),
            "On-device speech recognition is not available for de_DE on this Mac.");
  EXPECT_EQ(unsupportedSpeechLocaleMessage(SpeechPath::utterances, ""), "On-device transcription does not support .");
}

}  // namespace
}  // namespace vorn
