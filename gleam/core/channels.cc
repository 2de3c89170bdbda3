/*
 * Splits the text written to a channel into lines for an observer while passing it on to the real
 * stream buffer. Both write paths, overflow and xsputn, run Take first and then forward to the
 * current target, so the observer sees text even when the target discards it. Pending text and the
 * carriage-return mark persist between writes, so a line may arrive in pieces.
 */
#include "gleam/core/channels.h"

#include <ios>

namespace gleam {

void LineTapBuffer::SetObserver(LineObserver* observer) {
  // The flush must come before observer_ is replaced, since it hands the unfinished line to the
  // old observer. Switching straight to another observer drops that text instead.
  if (observer == nullptr) FlushPending();
  observer_ = observer;
  pending_.clear();
}

void LineTapBuffer::FlushPending() {
  if (observer_ != nullptr && !pending_.empty()) observer_->OnLine(kind_, pending_);
  pending_.clear();
}

void LineTapBuffer::Take(const char* s, std::streamsize n) {
  if (observer_ == nullptr) return;
  for (std::streamsize i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '\n') {
      // The line feed after a carriage return ends no second line.
      if (!(pending_.empty() && lastWasReturn_)) observer_->OnLine(kind_, pending_);
      pending_.clear();
      lastWasReturn_ = false;
    } else if (c == '\r') {
      // Unlike a lone line feed, a carriage return with nothing pending reports no empty line.
      if (!pending_.empty()) observer_->OnLine(kind_, pending_);
      pending_.clear();
      lastWasReturn_ = true;
    } else {
      pending_.push_back(c);
      lastWasReturn_ = false;
    }
  }
}

int LineTapBuffer::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  Take(&ch, 1);
  if (target_ == nullptr) return c;
  return target_->sputc(ch);
}

std::streamsize LineTapBuffer::xsputn(const char* s, std::streamsize n) {
  Take(s, n);
  if (target_ == nullptr) return n;
  return target_->sputn(s, n);
}

int LineTapBuffer::sync() { return target_ != nullptr ? target_->pubsync() : 0; }

Channels::Channels(std::streambuf* out, std::streambuf* traceSink, std::streambuf* errorSink)
    : out_(out),
      consoleTap_(ChannelKind::kConsole, out),
      verboseTap_(ChannelKind::kVerbose, out),
      errorsTap_(ChannelKind::kErrors, errorSink != nullptr ? errorSink : &null_),
      console_(&consoleTap_),
      verbose_(&verboseTap_),
      trace_(traceSink != nullptr ? traceSink : &null_),
      errors_(&errorsTap_) {}

void Channels::SetVerboseEnabled(bool enabled) {
  verboseEnabled_ = enabled;
  // Only the target is swapped; the tap stays on the stream, so lines still reach the observer.
  verboseTap_.SetTarget(enabled ? out_ : &null_);
}

void Channels::ApplyNumberFormatting() {
  for (std::ostream* s : {&console_, &verbose_}) {
    // With a width of 4, hexadecimal 2A prints as 002A; internal adjustment puts the zeros after
    // any sign or base prefix.
    s->fill('0');
    s->setf(std::ios::internal, std::ios::adjustfield);
    s->setf(std::ios::uppercase);
  }
}

void Channels::SetLineObserver(LineObserver* observer) {
  for (LineTapBuffer* tap : {&consoleTap_, &verboseTap_, &errorsTap_}) tap->SetObserver(observer);
}

}  // namespace gleam
