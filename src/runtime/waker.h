#pragma once
// A wake-up one thread sleeps on in poll() beside its other descriptors while
// any thread pokes it. Poking never blocks, locks or allocates.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zolt::runtime {

class Waker {
 public:
  Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Waker() {
    if (fd_ >= 0) ::close(fd_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // -1 when no descriptor could be made: the sleeper then wakes on its
  // timeouts only.
  int fd() const { return fd_; }
  // A failed write only delays the wake to the sleeper's next timeout.
  void poke() const {
    std::uint64_t one = 1;
    if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) return;
  }
  // Clears the pokes seen so far.
  void drain() const {
    std::uint64_t n = 0;
    if (fd_ >= 0 && ::read(fd_, &n, sizeof n) < 0) return;
  }

 private:
  int fd_;
};

}  // namespace zolt::runtime
