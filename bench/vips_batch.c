/* libvips peers of bench/bench_batch.sh: one image per thread, files written as JPEG quality 90.
   Usage: vips_batch MODE THREADS OUTDIR FILE...
     exact W H      vips_resize to exactly W x H, Lanczos-3 over the whole reduction (gap 0)
     shrink W H     shrink-on-load by the largest of 8, 4, 2 that keeps both sides at least
                    W x H (as Pillow's draft mode), then vips_resize (Lanczos-3) to exactly W x H
     thumbnail W H  vips_thumbnail to exactly W x H (which shrinks on load only from 4x down)
     rot90grey      turn 90 degrees clockwise, then grey (B_W)
     strip          load and save without metadata */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

static char** files;
static int nfiles, width, height;
static const char *mode, *outdir;
static volatile int next_index;

static VipsImage* run(const char* file) {
  VipsImage *in = NULL, *out = NULL, *tmp = NULL;
  if (!strcmp(mode, "thumbnail")) {
    if (vips_thumbnail(file, &out, width, "height", height, "size", VIPS_SIZE_FORCE, NULL)) return NULL;
    return out;
  }
  int shrink = 1;
  if (!strcmp(mode, "shrink")) {
    VipsImage* header = vips_image_new_from_file(file, NULL);
    if (!header) return NULL;
    const int w = vips_image_get_width(header), h = vips_image_get_height(header);
    g_object_unref(header);
    for (shrink = 8; shrink > 1 && (w / shrink < width || h / shrink < height); shrink /= 2) {
    }
  }
  in = shrink > 1 ? vips_image_new_from_file(file, "access", VIPS_ACCESS_SEQUENTIAL, "shrink", shrink, NULL)
                  : vips_image_new_from_file(file, "access", strcmp(mode, "rot90grey") ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM, NULL);
  if (!in) return NULL;
  int fail = 0;
  if (!strcmp(mode, "shrink")) {
    double h = (double)width / vips_image_get_width(in), v = (double)height / vips_image_get_height(in);
    if (h == 1.0 && v == 1.0) out = in, in = NULL;
    else fail = vips_resize(in, &out, h, "vscale", v, "kernel", VIPS_KERNEL_LANCZOS3, NULL);
  } else if (!strcmp(mode, "exact")) {
    double h = (double)width / vips_image_get_width(in), v = (double)height / vips_image_get_height(in);
    fail = vips_resize(in, &out, h, "vscale", v, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, NULL);
  } else if (!strcmp(mode, "rot90grey")) {
    fail = vips_rot90(in, &tmp, NULL) || vips_colourspace(tmp, &out, VIPS_INTERPRETATION_B_W, NULL);
  } else {
    out = in, in = NULL;
  }
  if (tmp) g_object_unref(tmp);
  if (in) g_object_unref(in);
  return fail ? NULL : out;
}

static void* worker(void* arg) {
  (void)arg;
  for (int i; (i = __sync_fetch_and_add(&next_index, 1)) < nfiles;) {
    VipsImage* out = run(files[i]);
    if (!out) vips_error_exit("%s", files[i]);
    char path[4096];
    snprintf(path, sizeof path, "%s/%d.jpg", outdir, i);
    if (vips_jpegsave(out, path, "Q", 90, "strip", TRUE, NULL)) vips_error_exit("save");
    g_object_unref(out);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) || argc < 5) return 1;
  mode = argv[1];
  int threads = atoi(argv[2]), first = 4;
  outdir = argv[3];
  if (!strcmp(mode, "exact") || !strcmp(mode, "shrink") || !strcmp(mode, "thumbnail")) {
    width = atoi(argv[4]), height = atoi(argv[5]), first = 6;
  }
  files = argv + first, nfiles = argc - first;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  pthread_t tid[64];
  for (int t = 0; t < threads && t < 64; ++t) pthread_create(&tid[t], NULL, worker, NULL);
  for (int t = 0; t < threads && t < 64; ++t) pthread_join(tid[t], NULL);
  return 0;
}
