// gleam-inspect's JSON: the report as one JSON document, built with
// nlohmann/json and laid out as the tool has always printed it.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

#include "tools/image_model.h"

namespace inspect {

// The document: members in the order they are printed.
nlohmann::ordered_json ToJson(const Report& report);

// `document` as text. Top level, "regions", "info_block", "errors",
// "warnings" and "device" put one member or element on each line, indented
// by two blanks per level; every other object or array stays on one line.
// Strings are escaped by the library, as ASCII (anything else as \u
// escapes; bytes that are no UTF-8 become U+FFFD).
void WriteJson(const nlohmann::ordered_json& document, std::ostream& out);

// ToJson and WriteJson, with a final line end.
void PrintJson(const Report& report, std::ostream& out);

}  // namespace inspect
