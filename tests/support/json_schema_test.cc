// The schema check of the tests, against a small schema of run reports.
#include "tests/support/json_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {
namespace {

const std::string kSchema = std::string(GLEAM_JSON_SCHEMA_SAMPLES) + "/sample.schema.json";

std::string Report(const std::string& finished) {
  std::string text = "{\"program\": \"gleam\", \"finished\": \"";
  text += finished;
  text += "\", \"exitCode\": 0}";
  return text;
}

TEST(JsonSchemaTest, AMatchingDocumentPasses) {
  EXPECT_TRUE(MatchesJsonSchema(kSchema, Report("2025-06-01T08:15:30Z")));
  EXPECT_TRUE(MatchesJsonSchema(kSchema, Report("2024-02-29t23:59:60.125-05:30")));
}

#ifndef _WIN32
TEST(JsonSchemaTest, AFaultySchemaMatchIsAFailureThatSaysWhere) {
  const ::testing::AssertionResult result =
      MatchesJsonSchema(kSchema, "{\"program\": \"gleam\", \"finished\": \"2025-06-01T08:15:30Z\", \"exitCode\": -1}");
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("[\"exitCode\"]"), std::string::npos) << result.message();
}

// Times that are no RFC 3339 date-time: jsonschema alone would let every one
// of them pass.
TEST(JsonSchemaTest, ABadDateTimeFails) {
  for (const char* finished : {
           "2025-02-29T08:15:30Z",       // no such day
           "2025-06-01 08:15:30Z",       // no "T"
           "2025-06-01T08:15:30",        // no offset
           "2025-06-01T24:00:00Z",       // no such hour
           "2025-06-01T08:15:30+02:60",  // no such offset
           "yesterday",
       }) {
    const ::testing::AssertionResult result = MatchesJsonSchema(kSchema, Report(finished));
    EXPECT_FALSE(result) << finished;
    EXPECT_NE(std::string(result.message()).find("is not a 'date-time'"), std::string::npos) << result.message();
  }
}

TEST(JsonSchemaTest, TextThatIsNoStrictJsonFails) {
  for (const char* text : {"{\"program\": \"gleam\",",
                           "{\"program\": \"gleam\", \"program\": \"gleam\", "
                           "\"finished\": \"2025-06-01T08:15:30Z\", \"exitCode\": 0}"}) {
    const ::testing::AssertionResult result = MatchesJsonSchema(kSchema, text);
    EXPECT_FALSE(result) << text;
    EXPECT_NE(std::string(result.message()).find("cannot be read as JSON"), std::string::npos) << result.message();
  }
}
#endif

}  // namespace
}  // namespace testsupport
