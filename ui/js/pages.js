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
// Each page: page({ id, title, icon, group, desc, render, build, ... }). `render` returns the body's
// HTML built from F.* rows inside cards; `build(data)` turns the collected form (numbers as text)
// into { cmd, args } or null after logging why. Texts that come from outside go in as text nodes.

// ---------- batch image tasks (group 2) ----------

function batchLog(source, msg) {
  appendLog({ ts: now(), source, level: 'error', msg });
}

// A number field as sent: its number, or the default when it holds 0 or no number.
function batchNum(data, key, def) {
  const n = Number(G(data, key, ''));
  return Number.isFinite(n) && n !== 0 ? n : def;
}

function batchBlank(v) { return !String(v === undefined || v === null ? '' : v).trim(); }

// Writing into a save folder needs one: an empty one would put the files in the working folder.
const BATCH_SAVE_DIR_NEEDED = '保存目录不能为空（或选择覆盖原图）';

const BATCH_OPERATIONS = ['rotateEnabled', 'resizeEnabled', 'grayscale', 'mirrorX', 'mirrorY', 'invert', 'emboss', 'spotEnabled'];

page({
  id: 'process-all',
  title: '旋转镜像反相去重',
  icon: '🔄',
  group: 2,
  desc: '批量 旋转 / 缩放 / 黑白 / 镜像 / 反相 / 浮雕 / 叠加斑点图，可任意叠加（这也是同一张图批量「去重」的常用做法）。处理后会抹除 EXIF 拍摄信息。',
  render() {
    return '<div class="card"><div class="card-title">素材设置</div><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.check('recursive', '读取子目录')
      + '<div></div><div></div></div></div>'
      + '<div class="card"><div class="card-title">处理操作 <em>可多选，按 旋转 → 缩放 → 黑白 → 镜像 → 反相 → 浮雕 → 斑点 的顺序执行</em></div>'
      + '<div class="form-grid">'
      + F.check('rotateEnabled', '图片旋转')
      + F.num('rotateDegrees', '旋转度数', 90)
      + F.check('rotateAutoResize', '旋转后自动改变尺寸（宽高）', true)
      + F.check('resizeEnabled', '缩放图片到指定宽度和高度')
      + F.num('resizeW', '缩放宽度', 1080)
      + F.num('resizeH', '缩放高度', 1920)
      + F.check('grayscale', '转为黑白图像')
      + F.check('mirrorX', '把图像左右镜像')
      + F.check('mirrorY', '把图像上下镜像')
      + F.check('invert', '反相（颜色反转）')
      + F.check('emboss', '浮雕效果')
      + F.check('spotEnabled', '添加斑点图')
      + F.file('spotPath', '斑点图路径', '选择一张图片', ['jpg', 'png'])
      + F.num('spotTransparency', '斑点图透明度(0不透明-100全透明)', 50)
      + '</div>'
      + '<div class="hint plain">勾选「添加斑点图」会按<em>不透明→全透明</em>的顺序把指定图片居中叠在每张图上，配合旋转 / 镜像使用可以让一批图片互不相同。</div>'
      + '</div>'
      + '<div class="card"><div class="card-title">生成图片如何保存</div><div class="form-grid">'
      + F.dir('saveDir', '保存目录', '覆盖原图时无效')
      + F.radio('outMode', '保存方式', [{ v: 'save', label: '保存到下面文件夹' }, { v: 'overwrite', label: '覆盖原图' }], 'save')
      + F.num('quality', '生成图片质量', 90)
      + '<div></div></div>'
      + '<div class="hint plain">注意：使用任意处理功能后，都会对图片的 exif 信息进行抹除，包括拍照时使用的手机型号、曝光度等信息。</div>'
      + '</div>';
  },
  build(data) {
    if (!data.srcDir) {
      batchLog('综合处理', '素材目录不能为空');
      return null;
    }
    if (!BATCH_OPERATIONS.some((k) => data[k])) {
      batchLog('综合处理', '请至少勾选一项处理操作');
      return null;
    }
    const overwrite = data.outMode === 'overwrite';
    if (!overwrite && batchBlank(data.saveDir)) {
      batchLog('综合处理', BATCH_SAVE_DIR_NEEDED);
      return null;
    }
    return {
      cmd: 'task_process_all',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir || '',
        recursive: !!data.recursive,
        overwrite,
        quality: batchNum(data, 'quality', 90),
        rotateEnabled: !!data.rotateEnabled,
        rotateDegrees: batchNum(data, 'rotateDegrees', 0),
        rotateAutoResize: data.rotateAutoResize !== false,
        resizeEnabled: !!data.resizeEnabled,
        resizeW: batchNum(data, 'resizeW', 1080),
        resizeH: batchNum(data, 'resizeH', 1920),
        grayscale: !!data.grayscale,
        mirrorX: !!data.mirrorX,
        mirrorY: !!data.mirrorY,
        invert: !!data.invert,
        emboss: !!data.emboss,
        spotEnabled: !!data.spotEnabled,
        spotPath: data.spotPath || '',
        spotTransparency: batchNum(data, 'spotTransparency', 50),
      },
    };
  },
});

page({
  id: 'resize',
  title: '分辨率调整',
  icon: '📐',
  group: 2,
  desc: '尺寸一致直接复制；一边一致从左上裁剪；否则拉伸缩放到目标尺寸。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录')
      + F.num('width', '目标宽度', 1920)
      + F.num('height', '目标高度', 1080)
      + F.num('quality', '图片质量', 90)
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir || batchBlank(data.saveDir)) {
      batchLog('分辨率调整', '素材目录 / 保存目录不能为空');
      return null;
    }
    return {
      cmd: 'task_resize',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir,
        width: batchNum(data, 'width', 1920),
        height: batchNum(data, 'height', 1080),
        quality: batchNum(data, 'quality', 90),
      },
    };
  },
});

page({
  id: 'strip-exif',
  title: '图片信息抹除',
  icon: '🧹',
  group: 2,
  desc: '重新编码图片，抹除 EXIF 拍摄信息（GPS、设备、时间等），并可调整质量压缩。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录', '覆盖原图时无效')
      + F.radio('outMode', '输出方式', [{ v: 'save', label: '保存到目录' }, { v: 'overwrite', label: '覆盖原图' }], 'save')
      + F.num('quality', '图片质量', 90)
      + F.check('recursive', '读取子目录')
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir) {
      batchLog('信息抹除', '素材目录不能为空');
      return null;
    }
    const overwrite = data.outMode === 'overwrite';
    if (!overwrite && batchBlank(data.saveDir)) {
      batchLog('信息抹除', BATCH_SAVE_DIR_NEEDED);
      return null;
    }
    return {
      cmd: 'task_strip',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir || '',
        recursive: !!data.recursive,
        overwrite,
        quality: batchNum(data, 'quality', 90),
      },
    };
  },
});

page({
  id: 'repair',
  title: '图片修复',
  icon: '🩹',
  group: 2,
  desc: '尝试解码并重写目录中的图片，修复部分制作异常/轻微损坏的图片文件。',
  outputField: 'srcDir',
  outputLabel: '📂 打开素材目录',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.check('recursive', '读取子目录', true)
      + '<div></div></div>'
      + '<div class="hint plain">说明：直接在原文件上重写。无法解码的文件会记录在日志中。</div>'
      + '</div>';
  },
  build(data) {
    if (!data.srcDir) {
      batchLog('图片修复', '素材目录不能为空');
      return null;
    }
    return { cmd: 'task_repair', args: { srcDir: data.srcDir, recursive: !!data.recursive } };
  },
});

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

// ---------- hidden text (group 6) ----------

// The ten schemes of the generator: key, name, pattern and the mechanism that hides the text.
const HT_SCHEMES = [
  { key: 'checker_tone', name: '棋盘格（经典款）', pat: 'checker', mech: 'tone' },
  { key: 'dots_tone', name: '圆点阵', pat: 'dots', mech: 'tone' },
  { key: 'grid_tone', name: '网格', pat: 'grid', mech: 'tone' },
  { key: 'dots_size', name: '圆点大小', pat: 'dots', mech: 'dens' },
  { key: 'grid_shift', name: '网格错位', pat: 'grid', mech: 'shift' },
  { key: 'lines_dens', name: '直条纹', pat: 'lines', mech: 'dens' },
  { key: 'checker_shift', name: '斜纹', pat: 'diag', mech: 'shift' },
  { key: 'brick_shift', name: '砖墙', pat: 'brick', mech: 'shift' },
  { key: 'rings_shift', name: '同心环（指纹）', pat: 'rings', mech: 'shift' },
  { key: 'wave_shift', name: '波浪纹', pat: 'wave', mech: 'shift' },
];
const HT_SLIDERS = ['fontSize', 'cell', 'duty', 'twist', 'visible', 'feather'];
const HT_STATUS_HINT = '查看方式：眯起眼睛、缩小图片或离远看；发到手机长按预览时效果最明显，发送请选「原图」避免压缩破坏效果。';
const HT_MAX_PREVIEW_PIXELS = 4000000;

let htTimer = null;
let htLastUrl = '';

function htClamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

function htSlider(name, label, min, max, value, hint) {
  return `<div class="field"><label class="flabel" for="ht-${name}">${label}</label><div class="fvalue">`
    + `<input type="range" class="png-ht-range" id="ht-${name}" name="${name}" min="${min}" max="${max}" step="1" value="${value}">`
    + `<b class="png-ht-val" id="htv-${name}">${value}</b></div></div>`
    + (hint ? `<div class="hint">${hint}</div>` : '');
}

// Whole numbers as the generator sees them: halves away from zero, saturated to 32 bits.
function htRound(v) { return v < 0 ? -Math.round(-v) : Math.round(v); }
function htI32(v) {
  if (Number.isNaN(v)) return 0;
  if (v >= 2147483647) return 2147483647;
  if (v <= -2147483648) return -2147483648;
  return Math.trunc(v);
}

// The cell predicates of the generator, answer for answer (sums wrap at 32 bits).
function htPatternBit(pat, col, row, cols, rows, _duty) {
  switch (pat) {
    case 'grid': return col % 2 === 0 || row % 2 === 0;
    case 'lines': return col % 2 === 0;
    case 'diag': return ((col + row) | 0) % 3 === 0;
    case 'dots': return col % 2 === 0 && row % 2 === 0;
    case 'wave': return htI32(htRound(Math.sin(row * 0.6) * 1.6 + col)) % 2 === 0;
    case 'rings': {
      const c = cols < 2 ? 1 : cols;
      const r = rows < 2 ? 1 : rows;
      const dx = col / c - 0.5;
      const dy = row / r - 0.5;
      return htI32(Math.floor(24 * Math.sqrt(dx * dx + dy * dy))) % 2 === 0;
    }
    default: return ((col + row) | 0) % 2 === 0;
  }
}

function htField(name) { return $(`#page-body [name="${name}"]`); }

function htValue(name, def) {
  const e = htField(name);
  return e && e.value !== '' ? e.value : def;
}

function htNumber(name, def) {
  const e = htField(name);
  const v = e ? parseFloat(e.value) : NaN;
  return Number.isNaN(v) ? def : v;
}

function htDepth() {
  const on = $('#page-body input[name="depth"]:checked');
  return on ? on.value : 'dark';
}

function htSetStatus(text) {
  const s = document.getElementById('htStatus');
  if (s) s.textContent = text;
}

function htLog(level, msg) { appendLog({ ts: now(), source: '隐藏文字', level, msg }); }

function htRefreshLabels() {
  for (const name of HT_SLIDERS) {
    const input = document.getElementById('ht-' + name);
    const label = document.getElementById('htv-' + name);
    if (input && label) label.textContent = input.value;
  }
}

// The live preview: the generator's pattern rules drawn in the page, on a picture of at most
// four million pixels.
function htRender() {
  const front = document.getElementById('htFrontCanvas');
  const sim = document.getElementById('htSimCanvas');
  if (!front || !sim) return;
  const W = htClamp(Math.round(htNumber('width', 480)), 32, 4000);
  const H = htClamp(Math.round(htNumber('height', 280)), 32, 4000);
  let cell = htClamp(htNumber('cell', 5), 2, 20);
  const twist = htClamp(htNumber('twist', 6), 0, 20);
  const visible = htClamp(htNumber('visible', 65) / 100, 0, 1);
  const feather = htClamp(htNumber('feather', 2), 0, 8);
  const fontSize = htClamp(htNumber('fontSize', 96), 12, 300);
  const dark = htDepth() !== 'light';
  const text = htValue('text', 'rudarav');
  const font = htValue('font', '黑体');
  const bold = !!(htField('bold') && htField('bold').checked);
  const scheme = HT_SCHEMES.find((s) => s.key === htValue('scheme', '')) || HT_SCHEMES[0];

  const pv = W * H > HT_MAX_PREVIEW_PIXELS ? Math.sqrt(HT_MAX_PREVIEW_PIXELS / (W * H)) : 1;
  const Wp = Math.max(16, Math.round(W * pv));
  const Hp = Math.max(16, Math.round(H * pv));
  cell = Math.max(1, cell * pv);

  const maskCanvas = document.createElement('canvas');
  maskCanvas.width = Wp;
  maskCanvas.height = Hp;
  const mctx = maskCanvas.getContext('2d');
  mctx.fillStyle = '#000';
  mctx.fillRect(0, 0, Wp, Hp);
  const fs = htValue('sizeMode', 'auto') === 'custom'
    ? fontSize * pv
    : Math.max(16 * pv, Math.min(Hp * 0.5, Wp * 0.85 / Math.max(1, text.length)));
  if (feather > 0) mctx.filter = `blur(${(feather * pv).toFixed(2)}px)`;
  mctx.fillStyle = '#fff';
  mctx.font = `${bold ? 'bold ' : ''}${fs}px "${font}", "Microsoft YaHei", "SimHei", sans-serif`;
  mctx.textAlign = 'center';
  mctx.textBaseline = 'middle';
  const lines = text.split('\n');
  lines.forEach((line, i) => mctx.fillText(line, Wp / 2, Hp / 2 + (i - (lines.length - 1) / 2) * 1.2 * fs));
  const mask = mctx.getImageData(0, 0, Wp, Hp).data;

  const cols = Math.ceil(Wp / cell);
  const rows = Math.ceil(Hp / cell);
  const off = dark ? 235 : 25;
  const on = dark ? 40 : 240;
  const out = new ImageData(Wp, Hp);
  const px = out.data;
  const bits = new Uint8Array(Math.max(0, cols));
  const bitAt = (c, r) => (c >= 0 && c < bits.length ? bits[c] === 1
    : htPatternBit(scheme.pat, c, r, cols, rows));
  let lastRow = null;
  for (let y = 0; y < Hp; y++) {
    const row = Math.floor(y / cell);
    if (row !== lastRow) {
      for (let c = 0; c < bits.length; c++) bits[c] = htPatternBit(scheme.pat, c, row, cols, rows) ? 1 : 0;
      lastRow = row;
    }
    for (let x = 0; x < Wp; x++) {
      const i = (y * Wp + x) * 4;
      const m = mask[i] / 255;
      const col = Math.floor(x / cell);
      let v = off;
      if (scheme.mech === 'tone') {
        if (bitAt(col, row)) v = off + (on - off) * m * 0.40 * (visible / 0.65);
      } else if (scheme.mech === 'dens') {
        if (bitAt(col, row) && m > 0 && Math.random() < m * visible + (1 - visible)) v = on;
      } else if (bitAt((col + htI32(htRound(m * twist))) | 0, row)) {
        v = on;
      }
      v = htClamp(v, 0, 255);
      px[i] = v;
      px[i + 1] = v;
      px[i + 2] = v;
      px[i + 3] = 255;
    }
  }
  for (const c of [front, sim]) {
    c.width = Wp;
    c.height = Hp;
    c.getContext('2d').putImageData(out, 0, 0);
  }
  const box = sim.parentElement;
  sim.style.width = Math.max(110, Math.round((box ? box.clientWidth : 0) * 0.4)) + 'px';
  sim.style.filter = 'contrast(1.25)';

  const img = document.getElementById('htFrontImg');
  if (img) img.hidden = true;
  front.hidden = false;
  htSetStatus(pv < 1
    ? `预览已按 ${Math.round(pv * 100)}% 缩放显示（画布 ${W}×${H} 过大）；生成时仍是完整尺寸。`
    : HT_STATUS_HINT);
}

function htSchedule() {
  htRefreshLabels();
  clearTimeout(htTimer);
  htTimer = setTimeout(() => {
    htTimer = null;
    if (currentPageId === 'hidden-text') htRender();
  }, 130);
}

async function htSave() {
  let picture = htLastUrl;
  const generated = !!picture;
  if (!picture) {
    const front = document.getElementById('htFrontCanvas');
    if (!front) return;
    picture = front.toDataURL('image/png');
  }
  const schemeField = htField('scheme');
  let path;
  try {
    path = await T.dialog.save({
      title: '保存隐藏文字 PNG',
      defaultPath: 'hidden_' + (schemeField ? schemeField.value : 'checker_tone') + '.png',
      filters: [{ name: 'PNG 图片', extensions: ['png'] }],
    });
  } catch (e) {
    htLog('error', '打开保存对话框失败：' + errText(e));
    return;
  }
  if (path === null || path === undefined || path === '') return;
  try {
    await invoke('png_save_bytes', { data: picture, path });
  } catch (e) {
    htLog('error', '保存失败：' + errText(e));
    return;
  }
  htLog('ok', '已保存 PNG → ' + path);
  htSetStatus('已保存：' + path + (generated ? '' : '（保存的是当前预览图，想要更高精度请点「生成图片」）'));
}

page({
  id: 'hidden-text',
  title: '隐藏文字制作器',
  icon: '🫥',
  group: 6,
  desc: '生成视错觉图：平时看到的是规则纹理，眯起眼睛 / 缩小图片 / 拉远观看时隐藏文字就会浮现。10 种方案 × 9 种图案 × 3 种显形机制，参数全开放，改参数即时预览。',
  sync: true,
  runText: '✨ 生成图片',
  outputField: 'saveDir',
  render() {
    const fonts = window.__fonts && window.__fonts.length ? window.__fonts : [{ v: '黑体', label: '黑体' }];
    return '<div class="png-ht-page"><div class="card"><div class="card-title">隐藏内容</div><div class="form-grid">'
      + F.area('text', '文字内容', 'rudarav', 3, '要隐藏的文字，支持多行（回车换行）')
      + F.select('font', '字体', fonts, '黑体')
      + F.check('bold', '加粗')
      + '</div></div>'
      + '<div class="card"><div class="card-title">画布与字号</div><div class="form-grid single">'
      + F.select('sizeMode', '尺寸模式', [{ v: 'auto', label: '自适应文字' }, { v: 'custom', label: '自定义字号' }], 'auto')
      + htSlider('fontSize', '字号(px)', 12, 300, 96)
      + F.num('width', '画布宽度', 480)
      + F.num('height', '画布高度', 280)
      + '<div class="hint">尺寸模式为「自适应文字」时，字号按画布与字数自动计算，上面的字号滑杆不起作用。</div>'
      + '</div></div>'
      + '<div class="card"><div class="card-title">图案样式 <span class="hint">10 种方案</span></div><div class="form-grid single">'
      + F.select('scheme', '方案', HT_SCHEMES.map((s) => ({ v: s.key, label: s.name })), 'checker_tone')
      + '<div class="hint">三种显形机制：<b>明暗</b>（图案明暗随文字变化）、<b>疏密</b>（点线密度变化）、<b>错位</b>（图案位移露出文字）。</div>'
      + '</div></div>'
      + '<div class="card"><div class="card-title">隐藏参数</div><div class="form-grid single">'
      + htSlider('cell', '图案大小', 2, 20, 5, '点 / 格子的像素大小，越小越细腻，越小也越容易糊。')
      + htSlider('duty', '点线粗细', 10, 100, 60, '取值 10-100：圆点 / 线条 / 网格线的粗细占比。')
      + htSlider('twist', '扭曲强度', 0, 20, 6, '仅「错位」类方案使用：图案位移的幅度，越大文字越明显也越乱。')
      + htSlider('visible', '显形强度', 0, 100, 65, '越大隐藏文字越明显，但远看纹理也越乱，建议 55-70。')
      + htSlider('feather', '边缘柔化', 0, 8, 2, '给文字边缘做模糊，过渡更自然，远看更不容易看出边界。')
      + '</div></div>'
      + '<div class="card"><div class="card-title">文字深浅</div><div class="form-grid single">'
      + F.radio('depth', '', [{ v: 'dark', label: '深色（浅底显深字）' }, { v: 'light', label: '浅色（深底显浅字）' }], 'dark')
      + '</div></div>'
      + '<div class="card"><div class="card-title">输出位置</div><div class="form-grid single">'
      + F.dir('saveDir', '保存目录', '留空则只预览，不写入磁盘')
      + '<div class="hint">生成时自动保存为 <span class="png-ht-fname">hidden_方案_时间戳.png</span></div>'
      + '</div></div>'
      + '<div class="card"><div class="card-title">预览 <span class="hint">改参数即时刷新，所见即所得</span></div>'
      + '<div class="png-ht-previews">'
      + '<div><div class="png-ht-cap">正面效果（别人看到的样子）</div><div class="png-ht-box">'
      + '<img id="htFrontImg" alt="预览" hidden><canvas id="htFrontCanvas"></canvas></div></div>'
      + '<div><div class="png-ht-cap">眯眼 / 缩小后（缩到 40% 观看）</div><div class="png-ht-box">'
      + '<canvas id="htSimCanvas"></canvas></div></div>'
      + '</div>'
      + '<div class="png-ht-actions"><button type="button" class="btn" id="htSave">💾 保存 PNG</button>'
      + `<span class="png-ht-status" id="htStatus">${HT_STATUS_HINT}</span></div>`
      + '</div></div>';
  },
  build(data) {
    const num = (key, def) => {
      const v = parseFloat(data[key]);
      return Number.isNaN(v) ? def : v;
    };
    return {
      cmd: 'gen_hidden_text',
      args: {
        text: data.text || '',
        scheme: data.scheme || 'checker_tone',
        font: data.font || '黑体',
        bold: !!data.bold,
        sizeMode: data.sizeMode || 'auto',
        fontSize: num('fontSize', 96),
        width: Math.round(num('width', 480)),
        height: Math.round(num('height', 280)),
        cell: num('cell', 5),
        duty: num('duty', 60) / 100,
        twist: num('twist', 6),
        visible: num('visible', 65) / 100,
        feather: num('feather', 2),
        depth: data.depth || 'dark',
        saveDir: data.saveDir || '',
      },
    };
  },
  onSyncResult(res) {
    if (!res) return;
    htLastUrl = res.dataUrl;
    const img = document.getElementById('htFrontImg');
    const front = document.getElementById('htFrontCanvas');
    if (img && front) {
      img.src = res.dataUrl;
      img.hidden = false;
      front.hidden = true;
    }
    const size = `${res.width}×${res.height}`;
    htSetStatus(`已生成 ${size}（方案 ${res.scheme}）`
      + (res.path ? '，已保存：' + res.path : '；保存目录为空，未写入磁盘（可点「保存 PNG」另存）'));
    htLog('ok', `生成成功 ${size}（${res.scheme}）` + (res.path ? ' → ' + res.path : ''));
  },
  onMounted(host) {
    clearTimeout(htTimer);
    htTimer = null;
    htRefreshLabels();
    htRender();
    const pg = $('.page', host);
    if (pg) {
      pg.addEventListener('input', htSchedule);
      pg.addEventListener('change', htSchedule);
    }
    $('#htSave', host).addEventListener('click', htSave);
  },
});
