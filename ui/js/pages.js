// The page definitions of the main window: the run log, the global settings, and every function page.
'use strict';

// ---------- run log ----------

page({
  id: 'run-log',
  title: '运行日志',
  icon: '📋',
  group: 7,
  desc: '所有功能的处理过程都记在这里，实时追加：可按功能过滤、清空，或导出成文本文件。',
  render() {
    return `<div class="card log-card">
      <div class="card-title">运行日志 <span class="hint plain log-span"></span></div>
      <div class="log-tools">
        <select class="log-filter"><option value="">全部功能</option></select>
        <label class="check"><input type="checkbox" class="log-autoscroll" checked><span>自动滚动</span></label>
        <span class="log-count"></span>
        <span class="spacer"></span>
        <button type="button" class="btn mini ghost" data-log-action="open-out" title="打开默认输出目录">打开输出目录</button>
        <button type="button" class="btn mini ghost" data-log-action="export" title="把当前日志导出为 txt 文件">导出日志</button>
        <button type="button" class="btn mini ghost" data-log-action="clear">清空</button>
      </div>
      <div class="log-body"></div>
    </div>`;
  },
  onMounted(host) {
    const pg = $('.page', host);
    if (pg) pg.classList.add('full');
    logState.unread = 0;
    drawBadge();
    const filter = $('.log-filter', host);
    if (filter) filter.value = logState.filter;
    redrawLogViews();
    const oldest = logState.entries.length ? logState.entries[0].ts : '—';
    const d = new Date();
    const span = $('.log-span', host);
    if (span) span.textContent = `本次运行 最早 ${oldest} · 当前 ${pad(d.getHours())}:${pad(d.getMinutes())}`;
    for (const v of logViews()) v.scrollTop = v.scrollHeight;
  },
});

// ---------- global settings ----------

const THEME_CHOICES = [{ v: 'light', label: '浅色' }, { v: 'dark', label: '深色' }];

function settingsField(name) { return $(`#page-body [name="${name}"]`); }

function settingsText(name) {
  const e = settingsField(name);
  return e ? e.value : '';
}

function settingsNumber(name) {
  const n = Number(settingsText(name));
  return Number.isFinite(n) ? n : 0;
}

// The settings record as the form gives it, with empty or zero fields replaced by their defaults.
function settingsFromForm() {
  let threads = settingsNumber('threadCount');
  if (threads === 0) threads = 4;
  threads = Math.min(16, Math.max(1, threads));
  const exif = settingsField('autoFixExif');
  return {
    ffmpegPath: settingsText('ffmpegPath'),
    defaultOutputDir: settingsText('defaultOutputDir'),
    fontName: settingsText('fontName') || '微软雅黑',
    theme: settingsText('theme') || 'light',
    maxLogLines: settingsNumber('maxLogLines') || 2000,
    jpegQuality: settingsNumber('jpegQuality') || 90,
    autoFixExif: exif ? exif.checked : true,
    threadCount: threads,
  };
}

function fillSettingsForm(s) {
  const set = (name, v) => { const e = settingsField(name); if (e) e.value = v; };
  const orDefault = (v, def) => (v === undefined || v === null ? def : v);
  set('ffmpegPath', s.ffmpegPath || '');
  set('defaultOutputDir', s.defaultOutputDir || '');
  set('fontName', s.fontName || '微软雅黑');
  set('theme', s.theme || 'light');
  set('jpegQuality', orDefault(s.jpegQuality, 90));
  set('maxLogLines', orDefault(s.maxLogLines, 2000));
  set('threadCount', orDefault(s.threadCount, 4));
  const exif = settingsField('autoFixExif');
  if (exif) exif.checked = s.autoFixExif !== false;
}

function saveSettingsForm() {
  const settings = settingsFromForm();
  const status = $('#settings-save-status');
  invoke('save_settings', { settings }).then(() => {
    globalSettings = settings;
    settingsConfirmed = true;
    applyTheme(settings.theme);
    logState.max = settings.maxLogLines;
    if (status) status.textContent = '✓ 已保存';
    frameworkLog('ok', '全局设置已保存');
  }, (e) => {
    if (status) status.textContent = '保存失败：' + errText(e);
  });
}

function detectFfmpeg() {
  const status = $('#ffmpeg-detect-status');
  const say = (text) => { if (status) status.textContent = text; };
  say('检测中…');
  invoke('detect_ffmpeg', { settingsFfmpeg: settingsText('ffmpegPath') }).then((r) => {
    say(r && r.found ? '✓ 已找到：' + r.path : '✗ 未找到 ffmpeg');
  }, (e) => say('检测失败：' + errText(e)));
}

function addSettingsSaveBar(host) {
  const pg = $('.page', host);
  if (!pg || $('#action-bar', pg)) return;
  const bar = el('div', 'action-bar');
  bar.id = 'action-bar';
  const save = el('button', 'btn', '💾 保存设置');
  save.type = 'button';
  save.id = 'settings-save-btn';
  save.addEventListener('click', saveSettingsForm);
  const status = el('span', 'action-status');
  status.id = 'settings-save-status';
  bar.append(save, status);
  pg.append(bar);
}

page({
  id: 'settings',
  title: '全局设置',
  icon: '⚙',
  group: 6,
  desc: '公共设置项，对所有功能生效。',
  render() {
    return `<div class="card"><div class="card-title">工具路径</div><div class="form-grid single">`
      + F.file('ffmpegPath', 'ffmpeg 路径', '留空则使用 PATH 中的 ffmpeg', ['exe'])
      + `<div class="field"><label class="flabel">&nbsp;</label><div class="fvalue">`
      + `<button type="button" class="btn mini" id="ffmpeg-detect-btn">自动检测</button>`
      + `<span class="detect-status" id="ffmpeg-detect-status"></span></div></div>`
      + `</div></div>`
      + `<div class="card"><div class="card-title">默认参数</div><div class="form-grid">`
      + F.dir('defaultOutputDir', '默认输出目录')
      + F.select('fontName', '默认字体', fontChoices(), '微软雅黑')
      + F.select('theme', '界面主题', THEME_CHOICES, 'light')
      + F.num('jpegQuality', '默认图片质量', 90)
      + F.num('maxLogLines', '日志最大条数', 2000)
      + F.num('threadCount', '批处理并发线程数', 4)
      + F.check('autoFixExif', '载入照片时按 EXIF 方向自动旋转（修正手机照片）', true)
      + `</div></div>`
      + `<div class="hint plain">EXIF 纠正作用于拼图/裂变/封面/批处理等载入图片的功能；并发线程数作用于 综合处理/信息抹除/分辨率调整/图片修复。</div>`
      + `<div class="card"><div class="card-title">数据</div>`
      + `<button type="button" class="btn ghost" id="open-data-dir-btn">打开数据目录</button></div>`
      + `<div class="hint plain">各功能页面的表单填写内容保存在本机浏览器存储中，会自动恢复。</div>`;
  },
  onMounted(host) {
    fillSettingsForm(globalSettings || {});
    $('#ffmpeg-detect-btn', host).addEventListener('click', detectFfmpeg);
    $('#open-data-dir-btn', host).addEventListener('click', () => openDir(settingsText('defaultOutputDir')));
    addSettingsSaveBar(host);
  },
});

// ---------- function pages ----------

// ---------- media sorting (group 3) ----------

// The path separator of the machine the program runs on, for paths the page builds itself.
const PATH_SEP = /^win/i.test(navigator.platform || '') ? '\\' : '/';

function sortingLog(source, level, msg) {
  appendLog({ ts: now(), source, level, msg });
}

function undoLastClassify() {
  const data = collectForm('classify-media');
  const base = String((data.saveInPlace ? data.srcDir : data.saveDir) || '');
  if (!base.trim()) {
    sortingLog('撤销分类', 'error', '请先填写素材目录或保存目录（分类记录保存在该目录下）');
    return;
  }
  const historyFile = base.replace(/[\\/]+$/, '') + PATH_SEP + 'quarmel_classify_history.json';
  sortingLog('撤销分类', 'info', '开始撤销：' + historyFile);
  invoke('task_undo_classify', { taskId: 'undo-classify', args: { historyFile } })
    .catch((e) => sortingLog('撤销分类', 'error', '调用失败：' + errText(e)));
}

page({
  id: 'classify-media',
  title: '分辨率/格式分类',
  icon: '🗂️',
  group: 3,
  desc: '图片按分辨率、视频按 ffprobe 读取的分辨率（或扩展名）自动分文件夹存放。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录', '勾选原目录分类时无效')
      + F.radio('mode', '分类方式', [{ v: 'resolution', label: '按分辨率' }, { v: 'format', label: '按格式/类型' }], 'resolution')
      + F.check('saveInPlace', '在素材原目录创建文件夹分类')
      + F.check('recursive', '读取子目录')
      + '<div></div></div>'
      + '<div class="hint plain">视频分辨率读取依赖 ffprobe（与 ffmpeg 同目录），未找到时视频按扩展名分类。</div>'
      + fieldRow('undo', '', '<button type="button" id="undo-classify-btn" class="btn mini ghost">↩ 撤销上次分类</button>'
        + '<span class="action-status">按分类记录把文件移回原位置（仅最近一次）</span>', '', false)
      + '</div>';
  },
  build(data) {
    if (!data.srcDir) {
      sortingLog('素材分类', 'error', '素材目录不能为空');
      return null;
    }
    // The files must land somewhere the user chose: never in the program's working folder.
    if (!data.saveInPlace && !String(data.saveDir || '').trim()) {
      sortingLog('素材分类', 'error', '保存目录不能为空（或勾选在素材原目录创建文件夹分类）');
      return null;
    }
    return {
      cmd: 'task_classify_media',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir || '',
        mode: data.mode || 'resolution',
        saveInPlace: !!data.saveInPlace,
        recursive: !!data.recursive,
      },
    };
  },
  onMounted(host) {
    $('#undo-classify-btn', host).addEventListener('click', undoLastClassify);
  },
});

page({
  id: 'classify-orient',
  title: '横竖屏分类',
  icon: '📱',
  group: 3,
  desc: '把图片分为 正方形 / 横屏 / 竖屏 三个文件夹。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录')
      + F.check('deleteOriginal', '分类后的文件删除原图（否则复制）')
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir || !data.saveDir) {
      sortingLog('横竖屏分类', 'error', '素材目录 / 保存目录不能为空');
      return null;
    }
    return { cmd: 'task_classify_orient', args: { srcDir: data.srcDir, saveDir: data.saveDir, deleteOriginal: !!data.deleteOriginal } };
  },
});

page({
  id: 'classify-date',
  title: '按日期分类',
  icon: '📅',
  group: 3,
  desc: '按文件修改日期（yyyy-MM-dd）建文件夹归档，支持图片和视频。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录')
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir || !data.saveDir) {
      sortingLog('日期分类', 'error', '素材目录 / 保存目录不能为空');
      return null;
    }
    return { cmd: 'task_classify_date', args: { srcDir: data.srcDir, saveDir: data.saveDir } };
  },
});
