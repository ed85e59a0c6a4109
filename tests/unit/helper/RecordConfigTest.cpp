#include "commands/record/RecordConfig.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

std::string decodeError(const std::string& line) {
  try {
    RecordConfig::decode(line);
  } catch (const RecordConfigError& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(RecordConfig, OnlyOutDirAndADisplayTargetGivesTheDefaults) {
  auto c = RecordConfig::decode(R"({"outDir":"/tmp/take 1","target":{"kind":"display"}})");
  EXPECT_EQ(c.outDir, "/tmp/take 1");
  EXPECT_EQ(c.takeDirectory(), std::filesystem::path("/tmp/take 1"));
  EXPECT_EQ(c.target.kind, "display");
  EXPECT_FALSE(c.target.displayId || c.target.windowId || c.target.x || c.target.y || c.target.w || c.target.h);
  EXPECT_EQ(c.frameRate(), 30);
  EXPECT_EQ(c.maxEncodedSize(), (PixelSize{3840, 2400}));
  EXPECT_FALSE(c.recordsSystemAudio());
  EXPECT_FALSE(c.micId || c.cameraId);
  EXPECT_TRUE(c.excludedPids().empty());
}

TEST(RecordConfig, DecodesEveryField) {
  auto c = RecordConfig::decode(
      R"({"outDir":"/o","target":{"kind":"area","displayId":4294967295,"windowId":0,"x":10.4,"y":-20,"w":100.2,"h":16},)"
      R"("fps":24,"maxEncoded":{"w":1920,"h":1200},"systemAudio":true,"micId":"virtmic","cameraId":"cam/1",)"
      R"("excludePids":[-2147483648,2147483647,7,7]})");
  EXPECT_EQ(c.target.kind, "area");
  EXPECT_EQ(c.target.displayId, 4294967295u);
  EXPECT_EQ(c.target.windowId, 0u);
  EXPECT_EQ(c.target.x, 10.4);
  EXPECT_EQ(c.target.y, -20.0);
  EXPECT_EQ(c.target.w, 100.2);
  EXPECT_EQ(c.target.h, 16.0);
  EXPECT_EQ(c.frameRate(), 24);
  EXPECT_EQ(c.maxEncodedSize(), (PixelSize{1920, 1200}));
  EXPECT_TRUE(c.recordsSystemAudio());
  EXPECT_EQ(c.micId, "virtmic");
  EXPECT_EQ(c.cameraId, "cam/1");
  EXPECT_EQ(c.excludedPids(), (std::set<int32_t>{-2147483648, 2147483647, 7}));
}

TEST(RecordConfig, UnknownKeysAreIgnoredAndOptionalKeysMayBeNull) {
  auto c = RecordConfig::decode(
      R"({"version":2,"outDir":"/o","target":{"kind":"window","windowId":null,"extra":[1]},"fps":null,)"
      R"("maxEncoded":null,"systemAudio":null,"micId":null,"cameraId":null,"excludePids":null,"x":{}})");
  EXPECT_EQ(c.target.kind, "window");
  EXPECT_FALSE(c.target.windowId);
  EXPECT_EQ(c.frameRate(), 30);
  EXPECT_EQ(c.maxEncodedSize(), (PixelSize{3840, 2400}));
  EXPECT_FALSE(c.systemAudio || c.micId || c.cameraId || c.excludePids);
  EXPECT_TRUE(RecordConfig::decode(R"({"outDir":"/o","target":{"kind":"x"},"systemAudio":false})").systemAudio ==
              false);
}

TEST(RecordConfig, FrameRateIsClampedToOneToThirty) {
  const struct {
    const char* fps;
    int64_t effective;
  } cases[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"29", 29}, {"30", 30}, {"60", 30}, {"120", 30}, {"-9223372036854775808", 1}};
  for (const auto& c : cases) {
    auto config = RecordConfig::decode(std::string(R"({"outDir":"/o","target":{"kind":"display"},"fps":)") + c.fps + "}");
    EXPECT_EQ(config.frameRate(), c.effective) << c.fps;
  }
}

// As standard JSON decoders read integers: a whole value is an integer
// however it is written.
TEST(RecordConfig, AWholeNumberWrittenWithAFractionOrExponentIsAnInteger) {
  // Each integer field as written, then the value decoded.
  const struct {
    const char *fps, *displayId, *width, *pid;
    int64_t fpsValue;
    uint32_t displayIdValue;
    int64_t widthValue;
    int32_t pidValue;
  } cases[] = {
      {"30.0", "7", "100", "1", 30, 7, 100, 1},
      {"1e1", "7.0", "100", "1", 10, 7, 100, 1},
      {"2.5E1", "4.294967295e9", "1.28e3", "-1.0", 25, 4294967295u, 1280, -1},
      {"-0.0", "0e0", "100", "2147483647.0", 0, 0, 100, 2147483647},
      {"-9.2e18", "1", "100", "-2.147483648e9", -9200000000000000000, 1, 100, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    const std::string line = std::string(R"({"outDir":"/o","target":{"kind":"display","displayId":)") + c.displayId +
                             R"(},"fps":)" + c.fps + R"(,"maxEncoded":{"w":)" + c.width + R"(,"h":100},"excludePids":[)" +
                             c.pid + "]}";
    RecordConfig config;
    ASSERT_NO_THROW(config = RecordConfig::decode(line)) << line;
    EXPECT_EQ(config.fps, c.fpsValue) << line;
    EXPECT_EQ(config.target.displayId, c.displayIdValue) << line;
    EXPECT_EQ(config.maxEncoded->w, c.widthValue) << line;
    EXPECT_EQ(config.excludePids, std::vector<int32_t>{c.pidValue}) << line;
  }
}

TEST(RecordConfig, RejectsWhatDoesNotFitTheFormatWithAClearDescription) {
  const std::string base = R"("outDir":"/o","target":{"kind":"display"})";
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {R"({"target":{"kind":"display"}})", "\"outDir\" is missing."},
      {R"({"outDir":null,"target":{"kind":"display"}})", "\"outDir\" must be a string, not null."},
      {R"({"outDir":7,"target":{"kind":"display"}})", "\"outDir\" must be a string, not 7."},
      {R"({"outDir":"/o"})", "\"target\" is missing."},
      {R"({"outDir":"/o","target":[]})", "\"target\" must be an object, not an array."},
      {R"({"outDir":"/o","target":{}})", "\"target.kind\" is missing."},
      {R"({"outDir":"/o","target":{"kind":true}})", "\"target.kind\" must be a string, not a boolean."},
      {"{" + base + R"(,"fps":30.5})", "\"fps\" must be an integer, not 30.5."},
      {"{" + base + R"(,"fps":2.5e-1})", "\"fps\" must be an integer, not 0.25."},
      {"{" + base + R"(,"fps":9.3e18})",
       "\"fps\" must be an integer from -9223372036854775808 to 9223372036854775807, not 9.3e+18."},
      {R"({"outDir":"/o","target":{"kind":"display","displayId":4294967296.0}})",
       "\"target.displayId\" must be an integer from 0 to 4294967295, not 4294967296.0."},
      {R"({"outDir":"/o\u0000x","target":{"kind":"display"}})", "\"outDir\" must be a path without NUL characters."},
      {R"({"outDir":"\u0000","target":{"kind":"display"}})", "\"outDir\" must be a path without NUL characters."},
      {"{" + base + R"(,"fps":"30"})", "\"fps\" must be an integer, not a string."},
      {"{" + base + R"(,"fps":9223372036854775808})",
       "\"fps\" must be an integer from -9223372036854775808 to 9223372036854775807, not 9223372036854775808."},
      {"{" + base + R"(,"fps":-10000000000000000000})",
       "\"fps\" must be an integer from -9223372036854775808 to 9223372036854775807, not -1e+19."},
      {R"({"outDir":"/o","target":{"kind":"display","displayId":4294967296}})",
       "\"target.displayId\" must be an integer from 0 to 4294967295, not 4294967296."},
      {R"({"outDir":"/o","target":{"kind":"display","displayId":-1}})",
       "\"target.displayId\" must be an integer from 0 to 4294967295, not -1."},
      {R"({"outDir":"/o","target":{"kind":"window","windowId":1.5}})",
       "\"target.windowId\" must be an integer, not 1.5."},
      {R"({"outDir":"/o","target":{"kind":"area","x":"10"}})", "\"target.x\" must be a number, not a string."},
      {"{" + base + R"(,"maxEncoded":{"w":100}})", "\"maxEncoded.h\" is missing."},
      {"{" + base + R"(,"maxEncoded":{"w":100,"h":null}})", "\"maxEncoded.h\" must be an integer, not null."},
      {"{" + base + R"(,"maxEncoded":[100,100]})", "\"maxEncoded\" must be an object, not an array."},
      {"{" + base + R"(,"systemAudio":1})", "\"systemAudio\" must be true or false, not 1."},
      {"{" + base + R"(,"micId":5})", "\"micId\" must be a string, not 5."},
      {"{" + base + R"(,"cameraId":{}})", "\"cameraId\" must be a string, not an object."},
      {"{" + base + R"(,"excludePids":7})", "\"excludePids\" must be an array, not 7."},
      {"{" + base + R"(,"excludePids":[1,"2"]})", "\"excludePids[1]\" must be an integer, not a string."},
      {"{" + base + R"(,"excludePids":[null]})", "\"excludePids[0]\" must be an integer, not null."},
      {"{" + base + R"(,"excludePids":[2147483648]})",
       "\"excludePids[0]\" must be an integer from -2147483648 to 2147483647, not 2147483648."},
      {"[1]", "the config must be a JSON object, not an array."},
      {"\"text\"", "the config must be a JSON object, not a string."},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError(c.line), c.error) << c.line;
}

TEST(RecordConfig, TextThatIsNotJsonFailsWithTheParsersDescription) {
  const std::string base = R"({"outDir":"/o","target":{"kind":"display"}})";
  const std::string lines[] = {"", "   ", base + " x", base.substr(0, 20), "{\"outDir\":\"\xff\",\"target\":{}}",
                               R"({"outDir":"/o","target":{"kind":"display"},"fps":1e400})", "{'outDir':'/o'}"};
  for (const auto& line : lines) {
    std::string error = decodeError(line);
    EXPECT_NE(error, "(decoded)") << line;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(decodeError(" " + base + "\r"), "(decoded)");  // surrounding blanks are fine
}

}  // namespace
}  // namespace vorn
