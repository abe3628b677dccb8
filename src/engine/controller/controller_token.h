#pragma once
// SttTokenWatch: the speech-to-text token the controller keeps for the next
// session. Each token is used once, so a token is taken out, never read.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/clock.h"
#include "runtime/signal.h"

namespace zolt::controller {

class SttTokenWatch {
 public:
  SttTokenWatch();

  // A token that arrived from the backend.
  void publish(std::string token) const;
  // Takes the cached token out; the watch holds none afterwards. Always counts
  // as a change, so a hand-over still waiting for an earlier press sees that it
  // is stale. Answers the token and the version after the change.
  std::pair<std::optional<std::string>, std::uint64_t> take() const;
  std::uint64_t version() const;
  std::optional<std::string> peek() const;

  // Waits until `deadline` for the first change after version `seen`. When
  // that very change put a token in and nothing has touched it since, the token
  // is taken out and answered; otherwise none.
  std::optional<std::string> claim_next(runtime::Clock& clock, std::uint64_t seen,
                                        runtime::Instant deadline) const;

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::string> token;
    std::uint64_t version = 0;
    std::uint64_t taken = 0;  // the version a press's take left behind
    runtime::Signal signal;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zolt::controller
