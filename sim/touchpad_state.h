// The touchpad's state file (Touchpad::SerializeState and DeserializeState):
// a versioned text format, the line "veltor-touchpad-state 1", then one
// "key values..." line each, then "end". One table of keys drives both the
// writing and the reading, so no key is written that is not read back.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The keys of the table, in the order they are written. A key may be written
// on no line (returnInMs outside the absent mode, an empty list), one line or
// several (commandError, region, staged, flash, commandCount,
// commandProgress).
std::vector<std::string> StateFileKeys();

}  // namespace sim
