// The touchpad as every bootloader-protocol operation sees it: the run's one
// device link, the report ID its feature reports carry, the clock for every
// wait and the output channels for the operation's messages.
#pragma once

#include <cstdint>

class ReportLink;

namespace platform {
class Clock;
}

namespace gleam {

class Channels;

struct Device {
  // The run's single link. Null before discovery has made it: every
  // operation then fails without sending anything.
  ReportLink* link = nullptr;
  std::uint8_t reportId = 0;
  platform::Clock& clock;
  Channels& out;
};

}  // namespace gleam
