// Checking a JSON document against a JSON Schema in a test: the document is
// written to a temporary file and checked by scripts/lib/check-json-schema
// (draft 2020-12, "format" checked, "date-time" included), which runs on
// the system's Python with Debian's python3-jsonschema.
//
// Linux only: built for Windows, it passes with a note, and the reports a
// Windows build writes are checked on the host afterwards (a CTest test made
// with gleam_json_schema_test, cmake/JsonSchemaCheck.cmake).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Success when `jsonText` is valid JSON that matches the schema in the file
// `schemaPath`; otherwise a failure carrying the checker's every complaint.
::testing::AssertionResult MatchesJsonSchema(const std::string& schemaPath, const std::string& jsonText);

}  // namespace testsupport
