// The batch image tasks: metadata stripping, repair, resizing and the all-in-one chain, run by
// one pool of workers that share a BatchJob.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"
#include "image/codec_memory.h"
#include "image/image.h"
#include "platform/memory.h"
#include "tasks/kit/task_kit.h"

namespace fs = std::filesystem;

// ---------- argument records ----------

struct StripArgs {
  std::string srcDir;
  std::string saveDir;
  bool recursive = false;
  bool overwrite = false;
  uint32_t quality = 0;
  static const record::Spec<StripArgs>& record_spec();
};

struct RepairArgs {
  std::string srcDir;
  bool recursive = false;
  static const record::Spec<RepairArgs>& record_spec();
};

struct ResizeArgs {
  std::string srcDir;
  std::string saveDir;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t quality = 0;
  static const record::Spec<ResizeArgs>& record_spec();
};

struct ProcessAllArgs {
  std::string srcDir;
  std::string saveDir;
  bool recursive = false;
  bool overwrite = false;
  bool rotateEnabled = false;
  float rotateDegrees = 0;
  bool rotateAutoResize = true;
  bool resizeEnabled = false;
  uint32_t resizeW = 0;
  uint32_t resizeH = 0;
  bool grayscale = false;
  bool mirrorX = false;
  bool mirrorY = false;
  bool invert = false;
  bool emboss = false;
  bool spotEnabled = false;
  std::string spotPath;
  uint32_t spotTransparency = 0;
  uint32_t quality = 0;
  static const record::Spec<ProcessAllArgs>& record_spec();
};

// ---------- the pool ----------

// What a waiting worker keeps between pictures: part of the budget it holds, counted while it
// waits, and the way to free what those bytes stand for.
struct KeptHold {
  uint64_t bytes = 0;
  // Frees the kept buffers; called on the waiting thread, which owns them.
  std::function<void()> give_back;
};

// A counting budget of bytes: what the workers of the batch runs may hold at once. Requests
// that must wait are served in turn: once one waits, later ones do not pass it, so a large
// picture runs as soon as the pictures in progress when it began to wait are done. A picture
// larger than the whole budget still runs, alone, so no image waits for ever.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : m_limit(limit) {}
  // Blocks, in turn behind the requests already waiting, until `bytes` more fit under the limit
  // or no worker holds any (what runs hold for their whole length aside). False, holding
  // nothing more, when `stop` is set meanwhile.
  // `kept`, when given, is what the caller holds and keeps while it waits: it stays counted, and
  // is given back (kept->give_back, then its bytes released, kept->bytes then 0 and the request
  // grown by them) only when the request first in turn could not be served otherwise: no
  // picture in progress is left to end, and no waiter behind the caller keeps any.
  bool acquire(uint64_t bytes, const std::atomic<bool>* stop = nullptr, KeptHold* kept = nullptr);
  // Takes `bytes` more only when they fit under the limit now and no request waits, or only
  // equals of the caller's run (only_equals_wait(run, need)); never waits.
  bool try_acquire(uint64_t bytes, const std::atomic<bool>* run = nullptr, uint64_t need = 0);
  void release(uint64_t bytes);
  // Whether a request waits for its turn: workers then take their next picture in turn too.
  bool has_waiters() const { return waiting() != 0; }
  // How many requests wait.
  uint32_t waiting() const { return m_waiting.load(std::memory_order_relaxed); }
  // Whether every waiting request is an equal of a picture of `bytes` of the run whose stop flag is
  // `run` (requests name their run by the `stop` they wait with): of that run, and asking, what it
  // keeps included, about as much: at most an eighth more than `bytes`, and so much that `bytes` is
  // at most an eighth more. A worker of that run that holds enough for its next picture then takes
  // it without waiting in turn: serving the waiting one in its place would run no more at once.
  bool only_equals_wait(const std::atomic<bool>* run, uint64_t bytes) const;
  // What a run holds for its whole length (a picture every worker reads): taken at once, never
  // waited for, and never waited on by a worker whose picture must run alone.
  void hold_for_run(uint64_t bytes);
  void release_for_run(uint64_t bytes);
  // A new limit, for what is acquired from now on.
  void resize(uint64_t limit);
  uint64_t limit() const;
  // What is held now, runs' holds included.
  uint64_t used() const;

 private:
  struct Waiter {
    uint64_t bytes;
    KeptHold* kept;                // null once given back, or when it keeps nothing
    const std::atomic<bool>* run;  // its run's stop flag, which names the run
    uint64_t kept_bytes() const { return kept ? kept->bytes : 0; }
  };
  bool fits(const Waiter& w) const;
  bool must_give_back(const Waiter& w) const;
  bool only_equals_locked(const std::atomic<bool>* run, uint64_t bytes) const;
  void give_back(Waiter& w, std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  uint64_t m_limit;
  uint64_t m_used = 0;
  uint64_t m_for_runs = 0;      // the part of m_used that runs hold
  uint64_t m_kept_waiting = 0;  // the part of m_used that waiters keep
  bool m_giving = false;        // a waiter is freeing what it kept
  std::deque<Waiter*> m_queue;  // the waiting requests, in arrival order
  std::atomic<uint32_t> m_waiting{0};
};

// The variable that sets the program's budget, in bytes with an optional K, M or G.
inline constexpr const char* kMemoryBudgetVariable = "QUARMEL_MEMORY_BUDGET";
// A size in bytes, with an optional K, M or G (powers of 1024) and blanks (spaces, tabs, line
// ends) around it; none when it cannot be read, is 0 or passes 64 bits.
std::optional<uint64_t> parse_memory_size(std::string_view text);

// The size the budget takes for the variable's value (null when unset; a value of blanks counts
// as unset): that value, or half of the memory available (available_memory) with the warning
// line for a value that cannot be read, which shows at most its first 64 characters, on one line.
struct BudgetSize {
  uint64_t bytes;
  std::optional<std::string> warning;
};
BudgetSize batch_budget_size(const char* setting);

// A batch run's part in the program's one budget: the run that starts while no other runs sizes
// it (batch_budget_size); runs that start meanwhile share it as it is.
class BudgetShare {
 public:
  BudgetShare();
  ~BudgetShare();
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  MemoryBudget& budget();
  // The line the run logs when the variable's value could not be read, naming the size in effect.
  const std::optional<std::string>& warning() const { return m_warning; }

 private:
  std::optional<std::string> m_warning;
};

// What one worker keeps from image to image: its pictures (their buffers are reused, since
// touching fresh memory costs more than decoding), its thread's file and output buffers
// (kept_buffers; a worker runs on one thread) and the budget it holds for them all.
class BatchWorker {
 public:
  // `stop`, when given, ends a wait for the budget: the picture is then given back untaken.
  explicit BatchWorker(MemoryBudget& budget, const std::atomic<bool>* stop = nullptr)
      : m_budget(budget), m_stop(stop) {}
  ~BatchWorker();
  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;

  // Before taking the next picture: when a request waits for its turn, the worker's pictures go
  // back for it, and the next picture's hold waits in turn behind it; unless only pictures of its
  // own run wait, each needing about what the worker holds (only_equals_wait).
  void next_picture();
  // Holds at least `need` bytes of the budget for the coming image, keeping the buffers when
  // the extra fits at once; otherwise frees its pictures and waits, in turn, for the rest,
  // keeping its thread's file buffer counted until the request first in turn needs it
  // (MemoryBudget::acquire). Throws PictureUntaken when the run is stopped during that wait.
  void hold_budget(uint64_t need);
  // After an image: keeps the buffers, its thread's too, when the budget covers what they retain
  // (taking more when it fits at once); drops them when they are very large or the budget is short.
  void settle();
  // The part of the budget it holds now.
  uint64_t held() const { return m_held; }

  Picture decoded;
  Picture work;
  Picture band;  // rows on their way to the encoder
  ResizeBuffers resize;
  ByteBuffer bytes;
  EncodedBytes encoded;

 private:
  // Frees the worker's own buffers, not its thread's.
  void free_own_buffers();
  // Frees all but its thread's file buffer, and gives back all that is held but what that takes.
  void keep_file_buffer_only();
  // Frees the buffers, its thread's too, and gives back all that is held.
  void drop();

  MemoryBudget& m_budget;
  const std::atomic<bool>* m_stop;
  uint64_t m_held = 0;
  bool m_turn_due = false;  // the next hold waits in turn, a request having waited before it
};

// Thrown by BatchWorker::hold_budget when the run is stopped while the picture waits for memory:
// nothing of it has been written, and it counts with the pictures a stop leaves untaken.
struct PictureUntaken {};

// ---------- what one image's work holds ----------

// A picture's size and pixel type, without its pixels.
struct Shape {
  uint64_t width, height;
  PixelType type;
  uint64_t bytes() const { return picture_bytes(width, height, type); }
};

// One image's work as the budget counts it, built alike by every batch task: the file, read whole
// and kept until the image is done; its decoder; the pictures the work makes, two of which live at
// once (each step writes the other); what a step holds beside them; and the encoder. The decoder,
// the steps and the encoder run one after the other, so what each holds beside the pictures is
// compared, not added; unless the rows go from the decoder to the encoder as they come, when
// both are open at once.
struct ImageWork {
  uint64_t file = 0;
  // The file is read into the thread's buffer (opening a picture), the worker's (the repair, which
  // checks its frames and decodes it from there), or both.
  bool file_in_thread = true, file_in_worker = false;
  uint64_t decoder = 0;
  uint64_t pictures = 0;
  uint64_t step = 0;
  EncoderHold encoder{};
  // The encoder writes into the worker's buffer (bands of rows, a re-encoded JPEG), not the thread's.
  bool encodes_to_worker = false;
  // The decoder stays open while the encoder writes (a JPEG re-encoded a band of rows at a time):
  // what both hold is added.
  bool decodes_while_encoding = false;

  // The file at `path`: its bytes and what its decoder holds (codec_memory.h).
  static ImageWork of_file(const fs::path& path);
  void picture(const Shape& s) { pictures = std::max(pictures, s.bytes()); }
  void beside(uint64_t bytes) { step = std::max(step, bytes); }
  // The encoder of the format writing a picture of that shape.
  void encode(ImageFormat format, const Shape& s) { encoder = encoder_hold(format, s.width, s.height, s.type); }
};

// The budget one image's work needs: the work's own holds, with what the worker and its thread
// kept from earlier images (their file and output buffers).
uint64_t image_need(const ImageWork& work, const BatchWorker& worker);

// The line a successful image logs.
struct BatchLine {
  const char* level;
  std::string msg;
};

using BatchStep = std::function<Result<BatchLine>(const fs::path&, BatchWorker&)>;

// The state every worker of one task shares, by reference, for the life of the pool.
struct BatchJob {
  StopFlag stop;
  std::atomic<size_t> next{0};
  std::vector<fs::path> files;
  TaskLogger logger;
  std::atomic<size_t> ok_count{0};
  size_t total = 0;
  MemoryBudget& budget;
};

// Runs `step` over every file of the job on `workers` threads (1..16, 2 MiB stacks) and
// returns once all have returned. Fails when a worker thread could not be started (after the
// started ones have returned). The threads map their large buffers (platform::MapLargeBlocks), so
// that what a worker frees has left the process when the budget counts it free.
Status run_batch_pool(BatchJob& job, uint32_t workers, const BatchStep& step);

// The driver of every batch run, around the pool.
enum class EmptyFolder { Runs, Refused };
// The scan: refuses the run with a scan error, or with "素材目录没有图片：{}" when an empty list
// is refused; none then.
std::optional<std::vector<fs::path>> scan_images(RunKit& kit, const std::string& src_dir, bool recursive,
                                                 EmptyFolder empty);
// "找到图片 {} 张，{} 线程并行{verb}".
void log_found(TaskContext& ctx, size_t count, const char* verb);
// Runs the pool over the files within the program's budget (its warning line first), logs the
// summary ("{prefix}：成功 {} 张，失败 {} 张") and ends the task with ok = at least one success.
// `run_hold` is held of the budget for the whole run: what every worker reads (the spot picture).
// A worker that could not start or failed outside its images throws, so the run guard ends the
// task.
void run_batch(RunKit& kit, std::vector<fs::path> files, const BatchStep& step, const char* summary_prefix,
               uint64_t run_hold = 0);

// ---------- helpers shared by the steps ----------

// "{what} {path}：图片尺寸 {w}x{h} 超出内存上限（512 MiB）" when the picture would pass the limit.
Status check_picture_limit(const char* what, const fs::path& path, uint64_t width, uint64_t height, PixelType type);
// Reads the whole file into `out`, reusing its buffer; refused above `limit` bytes.
Status read_file_into(const fs::path& path, ByteBuffer& out, uint64_t limit);
// The refusal of a save over a file of several frames or pages, which keeps it as it is: for
// every animation "多帧动图覆盖保存会丢失其余帧，已保留原文件：{path}", for pages
// "多页 TIFF 覆盖保存会丢失其余页，已保留原文件：{path}".
Error overwrite_refusal(const fs::path& path, Frames frames);
// The ok line of a new file made from the picture decoded from a source holding `frames`:
// "{prefix}{dest}", followed by what the file left out when the source held more:
// "（原图有多帧，只保留了第一帧）", "（原图是动图，只保留了不支持动画时显示的静态图，不含任何动画帧）" (an APNG's
// default image apart from its animation) or "（原图有多页，只保留了第一页）".
BatchLine made_line(const char* prefix, const fs::path& dest, Frames frames);

// ---------- the runs ----------

void strip_run(TaskContext& ctx, StripArgs args);
void repair_run(TaskContext& ctx, RepairArgs args);
void resize_run(TaskContext& ctx, ResizeArgs args);
void process_all_run(TaskContext& ctx, ProcessAllArgs args);
// Each task's work on one image, as its run gives it to the pool: the budget it holds for the
// image (image_need) covers all that the image's work holds at once. `spot` is the picture the
// all-in-one task lays on top when the arguments ask for one and it could be loaded; only its
// RGBA8 form is kept.
BatchStep strip_step(const StripArgs& args, bool auto_fix_exif);
BatchStep repair_step();
BatchStep resize_step(const ResizeArgs& args, bool auto_fix_exif);
BatchStep process_all_step(const ProcessAllArgs& args, bool auto_fix_exif, std::optional<Picture> spot);

void register_batch_commands(CommandTable& table);
