// The framework, part 7: task previews, in the page's own box or the overlay.

// A run's previews belong to its page: while that page is shown they go to its own preview box
// (an #inline-preview box in its table, or what its onPreview hook shows them in), so nothing
// covers the stop button or the sidebar. The overlay opens only for a shown task page without a
// box (or a preview of no page), and once the user has closed it, it stays closed for the rest of
// that run. A preview never covers another page: it is kept for its page's box and dropped from
// view.

// The last preview of each task id (shown in the page's box when the page is shown again during
// or after its run), and the task ids whose overlay the user closed during their current run.
const lastPreviews = new Map();
const previewClosedRuns = new Set();

function showPreview(url) {
  const img = document.getElementById('preview-img');
  const layer = document.getElementById('preview-layer');
  img.src = url;
  layer.hidden = false;
  showInlinePreview(url);
}

// Puts a picture into the shown page's own preview box (its onPreview hook, or the framework's
// box #inline-preview of its table); false when the page has none.
function showInlinePreview(url) {
  const def = currentPageDef();
  if (def && def.onPreview && def.onPreview(url)) return true;
  const inline = document.getElementById('inline-preview');
  if (!inline) return false;
  const pic = document.createElement('img');
  pic.src = url;
  pic.alt = '预览';
  inline.replaceChildren(pic);
  return true;
}

// Closing the overlay keeps it closed for the runs now going on.
function closePreview() {
  const layer = document.getElementById('preview-layer');
  if (!layer.hidden) for (const id of runningTasks) previewClosedRuns.add(id);
  layer.hidden = true;
}

function onPreview(payload) {
  const url = payload ? payload.dataUrl : undefined;
  const id = payload ? payload.taskId : undefined;
  if (typeof id !== 'string' || !pageDef(id)) {
    showPreview(url);  // a preview of no page's task
    return;
  }
  lastPreviews.set(id, url);
  if (currentPageId !== id || showInlinePreview(url) || previewClosedRuns.has(id)) return;
  showPreview(url);
}

// A page shown anew shows its task's last preview in its #inline-preview box.
function restoreInlinePreview(id) {
  const inline = document.getElementById('inline-preview');
  if (inline && lastPreviews.has(id)) showInlinePreview(lastPreviews.get(id));
}

function onTaskDone(payload) {
  const id = payload ? payload.taskId : undefined;
  if (runningTasks.has(id)) runEnded.set(id, Date.now());
  setRunning(id, false);
}
