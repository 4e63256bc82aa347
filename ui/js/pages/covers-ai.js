// The AI cover page: backgrounds, titles and art-text settings for task_ai_cover, with a live
// stage that renders the text layer of a sample title and shows the covers the task sends.
'use strict';

const AI_SOURCE = 'AI封面';
const AI_SAMPLE = 'rudarav';
const AI_RUN_PREVIEW = '实时预览：刚生成的封面（完整效果以输出文件为准）';

// The theme used for previews while the theme select says "random" (picked once per mount), the
// pending preview timer and the number of the latest preview request.
let aiPreviewTheme = null;
let aiTimer = null;
let aiSeq = 0;

function aiAlive() { return !!document.getElementById('aiPreview'); }

// The leading whole number of the text, held within min..max; the default when there is none.
function aiClampNum(value, def, min, max) {
  const n = parseInt(String(value === undefined || value === null ? '' : value), 10);
  if (!Number.isFinite(n)) return def;
  return Math.min(max, Math.max(min, n));
}

// The text's characters in chunks of `per` (one line when per <= 0 or the text is no longer).
function aiWrap(text, per) {
  const chars = Array.from(String(text));
  if (per <= 0 || chars.length <= per) return [String(text)];
  const lines = [];
  for (let i = 0; i < chars.length; i += per) lines.push(chars.slice(i, i + per).join(''));
  return lines;
}

function aiSourceOf(d) { return G(d, 'titleSource', 'video'); }

function aiPercent(v) { return Math.round(Number(v) * 100) + '%'; }

const AI_FIELDS = [
  card('背景图片', [
    { name: 'bgDir', kind: 'dir', label: '背景图片目录', placeholder: '作为封面底图', need: '请先选择背景图片目录' },
    { name: 'bgUse', kind: 'radio', label: '背景使用', options: [{ v: 'rand', label: '随机使用' }, { v: 'seq', label: '顺序使用' }], def: 'rand' },
  ], { after: '<div class="hint plain">背景图会等比裁剪到封面尺寸（不留黑边、不变形）；素材用完会自动重新读取，可循环使用。</div>' }),
  card('封面文字', [
    { name: 'titleSource', kind: 'radio', label: '文字来源', def: 'video',
      options: [{ v: 'video', label: '视频文件名' }, { v: 'txt', label: '标题文件（每行一个）' }, { v: 'fixed', label: '固定文字' }] },
    '<div data-src="video">',
    { name: 'videoDir', kind: 'dir', label: '视频目录', placeholder: '读取文件名作为封面文字',
      need: (d) => (aiSourceOf(d) === 'video' && fieldEmpty(d.videoDir) ? '请先选择视频目录' : '') },
    '</div><div data-src="txt">',
    { name: 'txtPath', kind: 'file', label: '标题文件', placeholder: '每行一个标题', exts: ['txt'],
      need: (d) => (aiSourceOf(d) === 'txt' && fieldEmpty(d.txtPath) ? '请先选择标题文件' : '') },
    '</div><div data-src="fixed">',
    { name: 'fixedText', kind: 'area', label: '固定文字', def: AI_SAMPLE, rows: 3, placeholder: '每行一个标题',
      value: (d) => G(d, 'fixedText', ''),
      need: (d) => (aiSourceOf(d) === 'fixed' && fieldEmpty(d.fixedText, true) ? '请先填写固定文字' : '') },
    '</div>',
    { name: 'wrapChars', kind: 'num', label: '标题每行字数', def: 0 },
  ], { single: true, after: '<div class="hint plain">每行字数 = 0 时不折行（引擎自动缩放字号塞进一行）；长标题建议填 8~12，字号更大更好看。</div>' }),
  card('文字效果 <span id="aiThemeCount" class="hint"></span>', [
    { name: 'theme', kind: 'select', label: '文字主题', fill: 'themes', options: [{ v: '', label: '🎲 每张随机' }] },
    { name: 'effect', kind: 'select', label: '文字特效', fill: 'effects', options: [{ v: '', label: '跟随主题' }] },
    { name: 'font', kind: 'select', label: '字体风格', fill: 'fontStyles', def: 'bold' },
    { name: 'textWidth', kind: 'slider', label: '文字宽度', min: 0.1, max: 1, step: 0.01, def: 0.84,
      shown: aiPercent, shownId: 'aiTextWidthVal' },
    { name: 'topRatio', kind: 'slider', label: '垂直位置', min: 0, max: 1, step: 0.01, def: 0.5, zero: true,
      shown: aiPercent, shownId: 'aiTopRatioVal' },
  ], { after: '<div class="hint plain">垂直位置 = 文字块<b>中心</b>在封面高度上的占比：0 = 贴顶，50% = 居中，100% = 贴底。</div>' }),
  '<div class="card"><div class="card-title png-preview-title">效果预览 <span id="aiPreviewInfo" class="hint">文字层按封面比例实时渲染</span>'
    + '<span id="aiSizeBadge" class="png-size-badge">1280 × 720</span></div>'
    + '<div id="aiStageBox"></div><div id="aiPreviewMsg" class="hint plain">预览只显示文字效果，真实背景图在生成时叠加。</div></div>',
  card('输出设置', [
    { name: 'width', kind: 'num', label: '封面宽度', def: 1280 },
    { name: 'height', kind: 'num', label: '封面高度', def: 720 },
    { name: 'sizeFromBg', kind: 'check', label: '输出尺寸跟随背景图原始尺寸' },
    { name: 'outFormat', kind: 'select', label: '输出格式', options: [{ v: 'jpg', label: 'JPG（质量可调）' }, { v: 'png', label: 'PNG（无损）' }], def: 'jpg' },
    { name: 'quality', kind: 'num', label: '图片质量(1-100)', def: 92 },
    { name: 'livePreview', kind: 'check', label: '制作过程实时预览', def: true },
    { name: 'saveDir', kind: 'dir', label: '保存目录', placeholder: '封面输出位置', need: '请先选择保存目录' },
  ], { after: '<div class="hint plain">勾选「跟随背景图原始尺寸」后，上面填的宽高会被忽略，每张封面与所选背景图同尺寸。</div>' }),
  '<div class="card"><div class="card-title">主题配色 <span class="hint">点击切换，共 88 套</span></div><div id="aiThemes"></div></div>',
];

// The record's keys in the task's order.
const AI_KEYS = ['bgDir', 'bgUse', 'titleSource', 'videoDir', 'txtPath', 'fixedText', 'theme', 'effect', 'font',
  'textWidth', 'topRatio', 'wrapChars', 'width', 'height', 'sizeFromBg', 'outFormat', 'quality', 'saveDir', 'livePreview'];

// The page once drawn: its stage and theme grid, and once the framework has filled the theme,
// effect and font selects, the grid, the source blocks and the live preview.
async function aiMount(host, filled) {
  const byId = (id) => document.getElementById(id);
  const view = pngPreviewStage(byId('aiStageBox'), { prefix: 'ai', backdrop: 'dark' });
  const grid = pngThemeGrid(byId('aiThemes'), {
    prefix: 'ai',
    label: (t) => t.desc,
    onPick(id) {
      byId('f-theme').value = String(id);
      markActive();
      persistForm('cover-ai');
      schedule();
    },
  });
  aiPreviewTheme = 1 + Math.floor(Math.random() * 88);
  const { themes, effects, error } = await filled;
  if (error) pageLog('cover-ai', 'error', '文字效果引擎初始化失败：' + error);
  if (!aiAlive()) return;
  const theme = byId('f-theme');
  byId('aiThemeCount').textContent = `${themes.length} 套主题 × ${effects.length} 种特效`;

  grid.fill(themes);
  // Marks the card of the selected theme (none for "random").
  function markActive() { grid.mark(theme.value); }
  markActive();
  theme.addEventListener('change', markActive);

  const syncSource = () => {
    const checked = host.querySelector('[name="titleSource"]:checked');
    const src = checked ? checked.value : 'video';
    for (const block of host.querySelectorAll('[data-src]')) block.hidden = block.dataset.src !== src;
  };
  syncSource();
  for (const r of host.querySelectorAll('[name="titleSource"]')) r.addEventListener('change', syncSource);

  function renderPreview() {
    if (!aiAlive()) return;
    const seq = ++aiSeq;
    const d = collectForm('cover-ai');
    const rec = recordFrom(AI_FIELDS, d);
    const w = aiClampNum(d.width, 1280, 16, 8000);
    const h = aiClampNum(d.height, 720, 16, 8000);
    const per = aiClampNum(d.wrapChars, 0, 0, 200);
    const src = aiSourceOf(d);
    let sample = '示例视频标题';
    if (src === 'txt') sample = '示例标题文字';
    else if (src === 'fixed') sample = String(d.fixedText || '').split('\n').map((l) => l.trim()).find((l) => l) || AI_SAMPLE;
    const scale = Math.min(1, 560 / w, 380 / h);
    byId('aiSizeBadge').textContent = `${w} × ${h}` + (scale < 0.999 ? ` · 预览 ${Math.round(scale * 100)}%` : '');
    view.fit(w / h);
    view.busy(true);
    const req = {
      texts: aiWrap(sample, per), width: w, height: h,
      theme: rec.theme || String(aiPreviewTheme), effect: rec.effect, font: rec.font,
      textWidth: rec.textWidth, topRatio: rec.topRatio, scale, bgWidth: 0, bgHeight: 0,
    };
    const latest = () => seq === aiSeq && aiAlive();
    invoke('png_render', { req }).then((res) => {
      if (!latest()) return;
      const info = res.info || {};
      view.picture.src = res.image;
      byId('aiPreviewMsg').textContent = `主题 #${info.themeIndex + 1} ${info.theme}（${info.themeDesc}） · 特效 ${info.effect}`
        + ` · 自动字号约 ${info.fontSize}px`;
    }, (e) => {
      if (latest()) byId('aiPreviewMsg').textContent = '预览失败：' + errText(e);
    }).finally(() => {
      if (latest()) view.busy(false);
    });
  }

  function schedule() {
    clearTimeout(aiTimer);
    aiTimer = setTimeout(renderPreview, 220);
  }

  const pg = host.querySelector('.page') || host;
  pg.addEventListener('input', schedule);
  pg.addEventListener('change', schedule);
  schedule();
}

page({
  id: 'cover-ai',
  title: '视频AI封面',
  source: AI_SOURCE,
  icon: '🌟',
  group: 1,
  navOrder: 1,
  desc: '背景图 + 88 套炫酷文字主题批量出封面：文字取自视频文件名 / 标题文件 / 固定文字，可指定或随机主题。',
  runText: '▶ 开始生成封面',
  cmd: 'task_ai_cover',
  outputField: 'saveDir',
  fields: AI_FIELDS,
  keys: AI_KEYS,
  onMounted: aiMount,
  // A run's previews go to the stage, with the line that says what they show.
  onPreview(url) {
    const stage = document.getElementById('aiPreview');
    if (!stage) return false;
    stage.src = url;
    document.getElementById('aiPreviewMsg').textContent = AI_RUN_PREVIEW;
    return true;
  },
});
