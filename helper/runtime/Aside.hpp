#pragma once
// Work that runs on a named thread of its own while the thread that made it
// goes on, for start-up steps that wait on different servers. `wait` returns
// once the work is done and rethrows what it threw; leaving the scope waits
// too, so the work must be made of bounded steps (every wait of the helper
// on the outside world is).
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "ThreadName.hpp"

namespace vorn {

class Aside {
 public:
  Aside(std::string name, std::function<void()> work)
      : thread_([this, name = std::move(name), work = std::move(work)] {
          nameThisThread(name);
          try {
            work();
          } catch (...) {
            error_ = std::current_exception();
          }
        }) {}
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;
  ~Aside() {
    if (thread_.joinable()) thread_.join();
  }

  void wait() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  std::exception_ptr error_;  // before the thread, which may set it at once
  std::thread thread_;
};

}  // namespace vorn
