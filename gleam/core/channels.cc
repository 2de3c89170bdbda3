#include "gleam/core/channels.h"

#include <ios>

namespace gleam {

Channels::Channels(std::streambuf* out, std::streambuf* traceSink, std::streambuf* errorSink)
    : out_(out),
      console_(out),
      verbose_(out),
      trace_(traceSink != nullptr ? traceSink : &null_),
      errors_(errorSink != nullptr ? errorSink : &null_) {}

void Channels::SetVerboseEnabled(bool enabled) {
  verboseEnabled_ = enabled;
  verbose_.rdbuf(enabled ? out_ : &null_);
}

void Channels::ApplyNumberFormatting() {
  for (std::ostream* s : {&console_, &verbose_}) {
    s->fill('0');
    s->setf(std::ios::internal, std::ios::adjustfield);
    s->setf(std::ios::uppercase);
  }
}

}  // namespace gleam
