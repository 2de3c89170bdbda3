// gleam-inspect's tables: the report as a person reads it.
#pragma once

#include <iosfwd>

#include "tools/image_model.h"

namespace inspect {

void PrintText(const Report& report, std::ostream& out);

}  // namespace inspect
