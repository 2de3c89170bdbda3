// How a driver step says that the run ends: it returns a Failure (the result
// code, whether the user is to restart and try again, and the reason in the
// user's words) instead of its value, after printing its own line where the
// output has always had it. The
// phase loop (program.cc) alone records it in the outcome, then runs the end
// sequence. The lower layers keep their own 0/-1 results; a step turns them
// into a Failure where it knows what they mean.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "gleam/core/reasons.h"
#include "gleam/core/result_codes.h"

namespace gleam {

struct Failure {
  ResultCode code = UPD_err_update_failed;
  bool restartAdvised = true;
  Reason reason;  // why, in the user's words, for standard error
};

// A failure that advises a restart, with its reason.
inline Failure Because(ResultCode code, Cause cause, std::string detail = {}) {
  return Failure{code, true, Reason{cause, std::move(detail)}};
}

// A step's value, or the Failure that ends the run.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}  // NOLINT: a value converts
  Expected(Failure failure) : state_(failure) {}   // NOLINT: so does a failure

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() {
    assert(*this);
    return std::get<0>(state_);
  }
  const T& operator*() const {
    assert(*this);
    return std::get<0>(state_);
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  const Failure& failure() const {
    assert(!*this);
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Failure> state_;
};

// A step that has no value to hand on.
struct Done {};
using Status = Expected<Done>;
inline constexpr Done kDone{};

}  // namespace gleam
