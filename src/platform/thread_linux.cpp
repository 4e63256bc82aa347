// Detached pthreads with an explicit stack size.
#include <pthread.h>

#include <memory>

#include "platform/process.h"
#include "platform/thread.h"

namespace platform {

static void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (...) {
    // Bodies catch their own failures; this keeps a stray one from ending the process.
  }
  return nullptr;
}

Status start_thread(std::function<void()> body, size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* heap = new std::function<void()>(std::move(body));
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_entry, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return error(os_error_text(rc));
  }
  return {};
}

}  // namespace platform
