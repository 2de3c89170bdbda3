// What every bootloader-protocol operation needs: the run's one device link
// (null until discovery creates it), the clock for its waits and the output
// channels for its messages.
#pragma once

class ReportLink;

namespace platform {
class Clock;
}

namespace gleam {

class Channels;

struct ProtocolContext {
  ReportLink* link = nullptr;        // the run's single link; null before discovery
  platform::Clock* clock = nullptr;  // every wait goes through it
  Channels* out = nullptr;
};

}  // namespace gleam
