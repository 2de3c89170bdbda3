// gleam-inspect's tables: the report as a person reads it.
#pragma once

#include <iosfwd>

#include "tools/gleam_inspect_model.h"

namespace inspect {

void PrintText(const Report& report, std::ostream& out);

}  // namespace inspect
