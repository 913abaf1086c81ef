/* Preloaded into the real executable by its tests: libmpv takes a while to take an instance down
   off the main thread, as on a loaded machine. The start and the end of each such teardown are
   written to the file that PELORIN_TEST_TEARDOWN_MARK names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

struct mpv_handle;

static void note(const char* line) {
  const char* mark = getenv("PELORIN_TEST_TEARDOWN_MARK");
  FILE* file = mark ? fopen(mark, "a") : NULL;
  if (file) {
    fputs(line, file);
    fclose(file);
  }
}

void mpv_terminate_destroy(struct mpv_handle* handle) {
  /* Off the main thread only: the start-up probe's instance, not the player's. */
  const int slow = syscall(SYS_gettid) != getpid();
  if (slow) {
    note("taking down\n");
    struct timespec pause = {1, 500000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  /* The executable opens the library on its own (not into the global scope): it is found there. */
  void* library = dlopen("libmpv.so.2", RTLD_NOW | RTLD_NOLOAD);
  void (*real)(struct mpv_handle*) =
      library ? (void (*)(struct mpv_handle*))dlsym(library, "mpv_terminate_destroy") : NULL;
  if (real) real(handle);
  if (library) dlclose(library);
  if (slow) note("taken down\n");
}
