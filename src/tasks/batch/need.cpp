// What one image's work holds at once, counted alike for every batch task.
#include <system_error>

#include "tasks/batch/batch.h"

ImageWork ImageWork::of_file(const fs::path& path) {
  ImageWork work;
  std::error_code ec;
  const uint64_t bytes = fs::file_size(path, ec);
  work.file = ec ? 0 : bytes;
  work.decoder = decoder_hold(path);
  return work;
}

uint64_t image_need(const ImageWork& work, const BatchWorker& worker) {
  const KeptBuffers kept = kept_buffers();
  // A buffer kept from an earlier image is reused when large enough, grown when not.
  const uint64_t thread_file = work.file_in_thread ? std::max(kept.file_bytes, work.file) : kept.file_bytes;
  const uint64_t worker_file = std::max<uint64_t>(worker.bytes.capacity(), work.file_in_worker ? work.file : 0);
  const uint64_t kept_output = work.encodes_to_worker ? worker.encoded.capacity() : kept.encoded;
  const uint64_t encoder =
      work.encoder.beside + work.encoder.output - std::min<uint64_t>(work.encoder.output, kept_output);
  const uint64_t codecs = work.decodes_while_encoding ? std::max(work.decoder + encoder, work.step)
                                                      : std::max({work.decoder, work.step, encoder});
  return thread_file + worker_file + kept.encoded + worker.encoded.capacity() + worker.band.data.capacity() +
         2 * work.pictures + codecs;
}
