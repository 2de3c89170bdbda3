// gleam-inspect's JSON: the report as one JSON document, built with
// nlohmann/json and laid out as the tool has always printed it.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

#include "tools/gleam_inspect_model.h"

namespace inspect {

// The layout version of the inspector's JSON documents (the image's and
// --list's), their first member "schemaVersion": it goes up when a member is
// renamed, removed or changes its meaning or spelling, not when one is
// added. 2: IDs are spelled as in the run report, "FEED" (1: "0xFEED").
inline constexpr int kJsonSchemaVersion = 2;

// The document: members in the order they are printed. Its strings hold the
// text as it is (a path or an entry of the file may hold any bytes).
nlohmann::ordered_json ToJson(const Report& report);

// `document` as text. Top level, "regions", "info_block", "errors",
// "warnings" and "device" put one member or element on each line, indented
// by two blanks per level; every other object or array stays on one line.
// Strings, whatever bytes they hold, are written as valid UTF-8 JSON by one
// rule that reads back byte for byte:
// - valid UTF-8 stays as it is (no \u escapes for other languages' text);
// - every byte that is not part of valid UTF-8 becomes the four characters
//   \xHH (upper-case hex), and a backslash followed by 'x' becomes \x5C;
//   so after JSON decoding, putting each \xHH back as its byte gives the
//   original, and a string without \x is the original as it is;
// - control characters, DEL, the C1 controls and the direction and
//   separator characters (see VisibleText) are JSON \u escapes, which read
//   back unchanged, so that no byte of the output acts on a terminal.
void WriteJson(const nlohmann::ordered_json& document, std::ostream& out);

// ToJson and WriteJson, with a final line end.
void PrintJson(const Report& report, std::ostream& out);

}  // namespace inspect
