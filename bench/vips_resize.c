/* libvips comparison for bench/image_bench.sh: decode each JPEG of the corpus, resize to
   exactly 1280 x 720 with Lanczos-3 (no shrink-on-load; gap 0 means the kernel does the whole
   reduction), encode JPEG quality 90 in memory. Prints images per second.
   Usage: vips_resize THREADS SECONDS FILE... */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vips/vips.h>

static char** files;
static int nfiles;
static double seconds;
static volatile int next_index;
static double start_time;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void* worker(void* arg) {
  long* done = arg;
  while (now() - start_time < seconds) {
    int i = __sync_fetch_and_add(&next_index, 1) % nfiles;
    VipsImage* in = vips_image_new_from_file(files[i], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    if (!in) vips_error_exit("load");
    VipsImage* out = NULL;
    double h = 1280.0 / vips_image_get_width(in), v = 720.0 / vips_image_get_height(in);
    if (vips_resize(in, &out, h, "vscale", v, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, NULL)) vips_error_exit("resize");
    void* buf = NULL;
    size_t len = 0;
    if (vips_jpegsave_buffer(out, &buf, &len, "Q", 90, NULL)) vips_error_exit("save");
    if (vips_image_get_width(out) != 1280 || vips_image_get_height(out) != 720) {
      fprintf(stderr, "unexpected size %dx%d\n", vips_image_get_width(out), vips_image_get_height(out));
      exit(1);
    }
    g_free(buf);
    g_object_unref(out);
    g_object_unref(in);
    ++*done;
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) || argc < 4) return 1;
  int threads = atoi(argv[1]);
  seconds = atof(argv[2]);
  files = argv + 3;
  nfiles = argc - 3;
  vips_concurrency_set(1); /* one image per thread, as the program does */
  vips_cache_set_max(0);
  pthread_t tid[256];
  long done[256] = {0};
  start_time = now();
  for (int t = 0; t < threads; ++t) pthread_create(&tid[t], NULL, worker, &done[t]);
  long total = 0;
  for (int t = 0; t < threads; ++t) pthread_join(tid[t], NULL), total += done[t];
  printf("libvips exact Lanczos-3, %d thread(s): %.1f images/s\n", threads, total / (now() - start_time));
  return 0;
}
