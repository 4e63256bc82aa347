// The AI cover page: backgrounds, titles and art-text settings for task_ai_cover, with a live
// stage that renders the text layer of a sample title and shows the covers the task sends.
'use strict';

const AI_SOURCE = 'AI封面';
const AI_SAMPLE = 'rudarav';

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

// The slider's share as the record holds it: its number, 0.84 when it is 0 or none.
function aiTextWidth(v) {
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : 0.84;
}

function aiTopRatio(v) { return v === undefined || v === null || v === '' ? 0.5 : Number(v); }

function aiSourceOf(d) { return G(d, 'titleSource', 'video'); }

function aiSlider(name, label, value) {
  const shown = Math.round(value * 100) + '%';
  const valId = 'ai' + name[0].toUpperCase() + name.slice(1) + 'Val';
  return fieldRow(name, label, `<input type="range" id="f-${name}" name="${name}" class="png-slider" min="${name === 'textWidth' ? 0.1 : 0}"`
    + ` max="1" step="0.01" value="${value}"><span id="${valId}" class="png-val">${shown}</span>`);
}

function aiSelect(name, label) {
  return fieldRow(name, label, `<select id="f-${name}" name="${name}"></select>`);
}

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
    aiSelect('theme', '文字主题'),
    aiSelect('effect', '文字特效'),
    aiSelect('font', '字体风格'),
    aiSlider('textWidth', '文字宽度', 0.84),
    aiSlider('topRatio', '垂直位置', 0.5),
    { name: 'theme', value: (d) => G(d, 'theme', '') },
    { name: 'effect', value: (d) => G(d, 'effect', '') },
    { name: 'font', value: (d) => G(d, 'font', 'bold') },
    { name: 'textWidth', value: (d) => aiTextWidth(d.textWidth) },
    { name: 'topRatio', value: (d) => aiTopRatio(d.topRatio) },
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

function aiOption(value, label) {
  const o = document.createElement('option');
  o.value = String(value);
  o.textContent = String(label);
  return o;
}

function aiThemeText(t) { return `#${t.id} ${t.name} · ${t.desc}`; }

async function aiMount(host) {
  const byId = (id) => document.getElementById(id);
  const view = pngPreviewStage(byId('aiStageBox'), { prefix: 'ai', backdrop: 'dark' });
  const grid = pngThemeGrid(byId('aiThemes'), {
    prefix: 'ai',
    label: (t) => t.desc,
    title: aiThemeText,
    onPick(id) {
      byId('f-theme').value = String(id);
      markActive();
      persistForm('cover-ai');
      schedule();
    },
  });
  aiPreviewTheme = 1 + Math.floor(Math.random() * 88);
  let themes = [], effects = [], fonts = [];
  try {
    [themes, effects, fonts] = await Promise.all([invoke('png_list_themes'), invoke('png_list_effects'), invoke('png_list_fonts')]);
  } catch (e) {
    appendLog({ ts: now(), source: AI_SOURCE, level: 'error', msg: '文字效果引擎初始化失败：' + errText(e) });
    themes = []; effects = []; fonts = [];
  }
  if (!aiAlive()) return;
  const theme = byId('f-theme'), effect = byId('f-effect'), font = byId('f-font');
  theme.replaceChildren(aiOption('', '🎲 每张随机'), ...(themes || []).map((t) => aiOption(t.id, aiThemeText(t))));
  effect.replaceChildren(aiOption('', '跟随主题'), ...(effects || []).map((x) => aiOption(x.value, x.label)));
  font.replaceChildren(...(fonts || []).map((x) => aiOption(x.value, x.label)));
  restoreForm('cover-ai');
  if (font.options.length && !font.value) font.value = 'bold';
  byId('aiThemeCount').textContent = `${(themes || []).length} 套主题 × ${(effects || []).length} 种特效`;

  grid.fill(themes || []);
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

  const bindSlider = (name) => {
    const range = byId('f-' + name);
    const out = byId('ai' + name[0].toUpperCase() + name.slice(1) + 'Val');
    const show = () => { out.textContent = Math.round(Number(range.value) * 100) + '%'; };
    show();
    range.addEventListener('input', show);
  };
  bindSlider('textWidth');
  bindSlider('topRatio');

  function renderPreview() {
    if (!aiAlive()) return;
    const seq = ++aiSeq;
    const d = collectForm('cover-ai');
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
      theme: G(d, 'theme', '') || String(aiPreviewTheme), effect: G(d, 'effect', ''), font: G(d, 'font', 'bold'),
      textWidth: aiTextWidth(d.textWidth), topRatio: aiTopRatio(d.topRatio), scale, bgWidth: 0, bgHeight: 0,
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
  outputField: 'saveDir',
  fields: AI_FIELDS,
  build(d) {
    const bad = fieldComplaint(AI_FIELDS, d);
    if (bad) {
      pageLog('cover-ai', 'error', bad);
      return null;
    }
    return { cmd: 'task_ai_cover', args: recordFrom(AI_FIELDS, d, AI_KEYS) };
  },
  onMounted(host) { aiMount(host); },
});
