/*
 * Runs a function on a new thread of a chosen stack size and blocks the caller until it has
 * finished.
 */
#include <pthread.h>

#include <cstring>

#include "app/startup.h"

namespace zelvara::app {
namespace {

struct ThreadWork {
  const std::function<void()>* work;
};

// An exception that leaves the work ends the process here, because of noexcept.
void* thread_main(void* arg) noexcept {
  const auto* job = static_cast<ThreadWork*>(arg);
  (*job->work)();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          const std::function<void()>& work) {
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    // Lives on the caller's stack, which is enough because the join below outlasts the thread's
    // use of it.
    ThreadWork job{&work};
    if (rc == 0) rc = pthread_create(&thread, &attributes, thread_main, &job);
    pthread_attr_destroy(&attributes);
    if (rc == 0) {
      pthread_join(thread, nullptr);
      return {};
    }
  }
  return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                         std::strerror(rc));
}

}  // namespace zelvara::app
