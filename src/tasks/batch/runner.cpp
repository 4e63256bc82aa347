// The pooled batch runner: worker threads over one shared job, the memory budget they share,
// and the per-worker buffers kept from image to image.
#include <new>
#include <stdexcept>
#include <utility>

#include "files/files.h"
#include "image/codecs.h"
#include "platform/file_io.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "tasks/batch/batch.h"
#include "tasks/kit/picture_kit.h"
#include "util/text.h"

// ---------- worker buffers ----------

namespace {

// A worker keeps its buffers (and the budget they stand for) only up to this size, so one huge
// picture does not hold memory for the rest of the batch.
constexpr uint64_t kKeepHeld = 512ull * 1024 * 1024;

template <class V>
void free_buffer(V& v) {
  V().swap(v);
}

}  // namespace

BatchWorker::~BatchWorker() { drop(); }

void BatchWorker::next_picture() {
  if (!m_held || !m_budget.has_waiters()) return;
  // Only pictures of this run about as large as its own wait: serving one of them in place of its
  // next picture would run no more at once, and free and fault in the same memory again.
  if (m_budget.only_equals_wait(m_stop, m_held)) return;
  // A picture waits for memory: this worker's pictures go back for it, and its next picture takes
  // its hold in turn behind it.
  keep_file_buffer_only();
  m_turn_due = true;
}

void BatchWorker::hold_budget(uint64_t need) {
  const bool turn_due = std::exchange(m_turn_due, false);
  if (need <= m_held && !turn_due) return;
  // Growing what is held keeps the buffers, so a folder sorted smallest-first reuses them.
  if (m_held && m_budget.try_acquire(need - std::min(need, m_held), m_stop, need)) {
    m_held = std::max(need, m_held);
    return;
  }
  // Waiting, the worker keeps only its thread's file buffer, counted: it is small beside the
  // pictures, whose memory serves the waiting requests, and it is not faulted in again for every
  // picture that had to wait. The budget has it given back when the request first in turn cannot
  // be served otherwise: workers that each kept some and waited for more would otherwise wait for
  // each other for ever.
  keep_file_buffer_only();
  const uint64_t more = need - std::min(need, m_held);
  KeptHold kept{m_held, [] { release_kept_buffers(); }};
  if (!m_budget.acquire(more, m_stop, &kept)) {
    m_held = kept.bytes;
    throw PictureUntaken{};
  }
  m_held += more;
}

void BatchWorker::settle() {
  // What the worker and its thread keep; the encoded bytes of a streamed picture are far below what
  // was reserved for its pixels.
  const KeptBuffers thread = kept_buffers();
  uint64_t retained =
      thread.file_bytes + thread.encoded + decoded.data.capacity() + work.data.capacity() + bytes.capacity();
  for (const YccPlanes* planes : {&resize.stored, &resize.scaled}) {
    retained += planes->y.data.capacity() + planes->cb.data.capacity() + planes->cr.data.capacity();
  }
  if (retained > kKeepHeld) return drop();
  if (retained > m_held) {
    if (!m_budget.try_acquire(retained - m_held)) return drop();
    m_held = retained;
  }
  // A reservation made for one very large picture is not kept for the rest of the batch.
  if (m_held > kKeepHeld) {
    m_budget.release(m_held - retained);
    m_held = retained;
  }
}

void BatchWorker::free_own_buffers() {
  free_buffer(decoded.data);
  free_buffer(work.data);
  free_buffer(band.data);
  for (YccPlanes* planes : {&resize.stored, &resize.scaled}) {
    free_buffer(planes->y.data), free_buffer(planes->cb.data), free_buffer(planes->cr.data);
  }
  free_buffer(bytes);
  free_buffer(encoded);
}

void BatchWorker::keep_file_buffer_only() {
  free_own_buffers();
  // The output buffer is mostly room reserved for the largest output, never touched: counted
  // whole while the worker waits, it would hold back far more of the budget than it keeps.
  release_output_buffer();
  const uint64_t kept = std::min(m_held, kept_buffers().file_bytes);
  m_budget.release(m_held - kept);
  m_held = kept;
}

void BatchWorker::drop() {
  free_own_buffers();
  // The thread's buffers were counted in the hold: they go with it, or they would be counted nowhere.
  release_kept_buffers();
  if (!m_held) return;
  // The buffers were mapped and have left the process; what the codec libraries freed into the
  // allocator's bins goes back too (up to 1-2 MiB a worker, kept after a run otherwise).
  platform::give_back_free_memory();
  m_budget.release(m_held);
  m_held = 0;
}

// ---------- the pool ----------

namespace {

struct PoolSync {
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t running = 0;
  bool worker_failed = false;
};

std::string step_failure_text(const fs::path& path, const char* reason) {
  return text::fmt("处理失败 {}：{}", text::path_text(path), reason);
}

// One image: the step's own result, or its escaping failure as that image's error; none when
// the run was stopped while the image waited for memory.
std::optional<Result<BatchLine>> run_step(const BatchStep& step, const fs::path& path, BatchWorker& worker) {
  try {
    return step(path, worker);
  } catch (const PictureUntaken&) { return std::nullopt; } catch (const std::bad_alloc&) {
    return error(step_failure_text(path, "内存不足"));
  } catch (const std::exception& e) { return error(step_failure_text(path, e.what())); } catch (...) {
    return error(step_failure_text(path, "未知错误"));
  }
}

void worker_loop(BatchJob& job, const BatchStep& step) {
  BatchWorker worker(job.budget, job.stop.get());
  for (;;) {
    if (job.stop->load(std::memory_order_relaxed)) return;
    const size_t i = job.next.fetch_add(1);
    if (i >= job.total) return;
    const fs::path& path = job.files[i];
    worker.next_picture();
    std::optional<Result<BatchLine>> line = run_step(step, path, worker);
    // Untaken: it counts with the pictures the stop leaves, without a line of its own.
    if (!line) return;
    worker.settle();
    if (*line) {
      job.logger.log((*line)->level, (*line)->msg);
      job.ok_count.fetch_add(1);
    } else {
      job.logger.log(level::error, line->error());
    }
  }
}

}  // namespace

Status run_batch_pool(BatchJob& job, uint32_t workers, const BatchStep& step) {
  auto sync = std::make_shared<PoolSync>();
  Status started;
  const uint32_t n = std::clamp<uint32_t>(workers, 1, 16);
  for (uint32_t w = 0; w < n; ++w) {
    {
      std::lock_guard lock(sync->mutex);
      ++sync->running;
    }
    started = platform::start_thread([sync, &job, &step, names = RunNames::current()] {
      bool failed = false;
      try {
        RunNames::Scope run_names(names);  // the workers name outputs as one run
        platform::MapLargeBlocks mapped;
        worker_loop(job, step);
      } catch (...) { failed = true; }
      std::lock_guard lock(sync->mutex);
      sync->worker_failed = sync->worker_failed || failed;
      --sync->running;
      sync->cv.notify_all();
    });
    if (!started) {
      std::lock_guard lock(sync->mutex);
      --sync->running;
      break;
    }
  }
  std::unique_lock lock(sync->mutex);
  sync->cv.wait(lock, [&] { return sync->running == 0; });
  if (!started) return started;
  if (sync->worker_failed) return error("worker failed");
  return {};
}

// ---------- helpers shared by the steps ----------

Status check_picture_limit(const char* what, const fs::path& path, uint64_t width, uint64_t height, PixelType type) {
  if (fits_picture_budget(width, height, type)) return {};
  return error(text::fmt("{} {}：图片尺寸 {}x{} {}", what, text::path_text(path), std::to_string(width),
                         std::to_string(height), over_budget_text()));
}

Status read_file_into(const fs::path& path, ByteBuffer& out, uint64_t limit) {
  return platform::read_whole_file(path, out, limit, "file too large");
}

Error overwrite_refusal(const fs::path& path, Frames frames) {
  const char* what = frames == Frames::Pages ? "多页 TIFF 覆盖保存会丢失其余页" : "多帧动图覆盖保存会丢失其余帧";
  return error(text::fmt("{}，已保留原文件：{}", what, text::path_text(path)));
}

BatchLine made_line(const char* prefix, const fs::path& dest, Frames frames) {
  std::string line = prefix + text::path_text(dest);
  switch (frames) {
    case Frames::One: break;
    case Frames::Animation: line += "（原图有多帧，只保留了第一帧）"; break;
    case Frames::AnimationBesideDefault:
      line += "（原图是动图，只保留了不支持动画时显示的静态图，不含任何动画帧）";
      break;
    case Frames::Pages: line += "（原图有多页，只保留了第一页）"; break;
  }
  return BatchLine{level::ok, std::move(line)};
}

// ---------- the driver ----------

std::optional<std::vector<fs::path>> scan_images(RunKit& kit, const std::string& src_dir, bool recursive,
                                                 EmptyFolder empty) {
  std::optional<std::string> empty_text;
  if (empty == EmptyFolder::Refused) empty_text = "素材目录没有图片：" + src_dir;
  return kit.list(src_dir, extension_list(image_extensions), recursive, std::move(empty_text));
}

void log_found(TaskContext& ctx, size_t count, const char* verb) {
  ctx.log(level::info,
          text::fmt("找到图片 {} 张，{} 线程并行{}", std::to_string(count), std::to_string(ctx.threads()), verb));
}

void run_batch(RunKit& kit, std::vector<fs::path> files, const BatchStep& step, const char* summary_prefix,
               uint64_t run_hold) {
  TaskContext& ctx = kit.ctx();
  BudgetShare share;
  if (share.warning()) ctx.log(level::info, *share.warning());
  // What every worker reads for the whole run is held once, for the whole run.
  share.budget().hold_for_run(run_hold);
  struct Release {
    MemoryBudget& budget;
    uint64_t bytes;
    ~Release() { budget.release_for_run(bytes); }
  } release{share.budget(), run_hold};
  BatchJob job{.stop = ctx.stop_flag(), .files = std::move(files), .logger = ctx.logger(), .budget = share.budget()};
  job.total = job.files.size();
  if (auto pool = run_batch_pool(job, ctx.threads(), step); !pool) throw std::runtime_error(pool.error());
  kit.add_made(job.ok_count.load());
  kit.add_failed(job.total - kit.made());
  kit.finish(text::fmt("{}：成功 {} 张，失败 {} 张", summary_prefix, std::to_string(kit.made()),
                       std::to_string(kit.failed())));
}
