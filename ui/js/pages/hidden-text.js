// The hidden-text page: a pattern that hides a text, previewed in the page, generated natively.
'use strict';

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
const HT_STATUS_HINT = '查看方式：眯起眼睛、缩小图片或离远看；发到手机长按预览时效果最明显，发送请选「原图」避免压缩破坏效果。';
const HT_STATUS_EARLIER = '参数已修改：「保存 PNG」将保存上次生成的图片，点击「生成图片」可按当前参数重新生成。';
const HT_MAX_PREVIEW_PIXELS = 4000000;

// The preview is drawn at most this many times the device pixels its box shows, so the browser's
// down-scaling still blends the cells much as it does for the full picture.
const HT_PREVIEW_OVERSAMPLE = 2;

let htLastUrl = '';
let htLastRecord = ''; // the picture the last generation made, as htRecordKey gives it
let htLastScheme = ''; // the scheme of that picture
let htWaiting = null; // the ticker of the generation asked for and not answered yet, or null
let htMount = 0; // bumped on each visit and when a generated picture is shown: a preview asked before is dropped
let htFailed = false; // the status says a generation failed: it stays until a change or the next generation
let htBusy = false; // a preview is being made
let htWanted = false; // a change arrived: one more preview after the current one
let htWorker; // the painting worker once asked for; null when none could be made
let htJobId = 0;
const htJobs = new Map(); // job id -> { job (without its mask), resolve } while the worker holds it

function htClamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

// A slider of whole numbers with its value beside it.
function htSlider(name, label, min, max, def) {
  return { name, kind: 'slider', label, min, max, def, id: 'ht-' + name, shownId: 'htv-' + name };
}

function htHint(text) { return `<div class="hint">${text}</div>`; }

function htFonts() {
  return window.__fonts && window.__fonts.length ? window.__fonts : [{ v: '黑体', label: '黑体' }];
}

// The page's form; the record is the page's own (see build).
const HT_FIELDS = [
  '<div class="png-ht-page">',
  card('隐藏内容', [
    { name: 'text', kind: 'area', label: '文字内容', def: 'rudarav', rows: 3, placeholder: '要隐藏的文字，支持多行（回车换行）' },
    { name: 'font', kind: 'select', label: '字体', options: htFonts, def: '黑体' },
    { name: 'bold', kind: 'check', label: '加粗' },
  ]),
  card('画布与字号', [
    { name: 'sizeMode', kind: 'select', label: '尺寸模式', def: 'auto',
      options: [{ v: 'auto', label: '自适应文字' }, { v: 'custom', label: '自定义字号' }] },
    htSlider('fontSize', '字号(px)', 12, 300, 96),
    { name: 'width', kind: 'num', label: '画布宽度', def: 480 },
    { name: 'height', kind: 'num', label: '画布高度', def: 280 },
    htHint('尺寸模式为「自适应文字」时，字号按画布与字数自动计算，上面的字号滑杆不起作用。'),
  ], { single: true }),
  card('图案样式 <span class="hint">10 种方案</span>', [
    { name: 'scheme', kind: 'select', label: '方案', options: HT_SCHEMES.map((s) => ({ v: s.key, label: s.name })), def: 'checker_tone' },
    htHint('三种显形机制：<b>明暗</b>（图案明暗随文字变化）、<b>疏密</b>（点线密度变化）、<b>错位</b>（图案位移露出文字）。'),
  ], { single: true }),
  card('隐藏参数', [
    htSlider('cell', '图案大小', 2, 20, 5),
    htHint('点 / 格子的像素大小，越小越细腻，越小也越容易糊。'),
    htSlider('duty', '点线粗细', 10, 100, 60),
    htHint('取值 10-100：圆点 / 线条 / 网格线的粗细占比。'),
    htSlider('twist', '扭曲强度', 0, 20, 6),
    htHint('仅「错位」类方案使用：图案位移的幅度，越大文字越明显也越乱。'),
    htSlider('visible', '显形强度', 0, 100, 65),
    htHint('越大隐藏文字越明显，但远看纹理也越乱，建议 55-70。'),
    htSlider('feather', '边缘柔化', 0, 8, 2),
    htHint('给文字边缘做模糊，过渡更自然，远看更不容易看出边界。'),
  ], { single: true }),
  card('文字深浅', [
    { name: 'depth', kind: 'radio', label: '', def: 'dark',
      options: [{ v: 'dark', label: '深色（浅底显深字）' }, { v: 'light', label: '浅色（深底显浅字）' }] },
  ], { single: true }),
  card('输出位置', [
    { name: 'saveDir', kind: 'dir', label: '保存目录', placeholder: '留空则只预览，不写入磁盘' },
    htHint('生成时自动保存为 <span class="png-ht-fname">hidden_方案_时间戳.png</span>'),
  ], { single: true }),
  '<div class="card"><div class="card-title">预览 <span class="hint">改参数即时刷新，所见即所得</span></div>'
    + '<div class="png-ht-previews">'
    + '<div><div class="png-ht-cap">正面效果（别人看到的样子）</div><div class="png-ht-box">'
    + '<img id="htFrontImg" alt="预览" hidden><canvas id="htFrontCanvas"></canvas></div></div>'
    + '<div><div class="png-ht-cap">眯眼 / 缩小后（缩到 40% 观看）</div><div class="png-ht-box">'
    + '<canvas id="htSimCanvas"></canvas></div></div>'
    + '</div>'
    + '<div class="png-ht-actions"><button type="button" class="btn" id="htSave">💾 保存 PNG</button>'
    + `<span class="png-ht-status" id="htStatus">${HT_STATUS_HINT}</span></div>`
    + '</div>',
  '</div>',
];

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

function htLog(level, msg) { pageLog('hidden-text', level, msg); }

// While a generation is out, the status says so, with the seconds waited once they count: a
// generation that does not answer is seen as one.
function htGenerationStarted() {
  htGenerationEnded();
  htFailed = false;
  const started = Date.now();
  const show = () => {
    const s = Math.floor((Date.now() - started) / 1000);
    htSetStatus(s >= 2 ? `正在生成…（已等待 ${s} 秒）` : '正在生成…');
  };
  htWaiting = setInterval(show, 1000);
  show();
}

function htGenerationEnded() {
  if (htWaiting) clearInterval(htWaiting);
  htWaiting = null;
}

// The live preview: the generator's pattern rules drawn in the page, at the scale its box shows.
// The text mask and the pattern over it are drawn in a worker, so the page stays responsive.
function htParams() {
  return {
    W: htClamp(Math.round(htNumber('width', 480)), 32, 4000),
    H: htClamp(Math.round(htNumber('height', 280)), 32, 4000),
    cell: htClamp(htNumber('cell', 5), 2, 20),
    twist: htClamp(htNumber('twist', 6), 0, 20),
    visible: htClamp(htNumber('visible', 65) / 100, 0, 1),
    feather: htClamp(htNumber('feather', 2), 0, 8),
    fontSize: htClamp(htNumber('fontSize', 96), 12, 300),
    custom: htValue('sizeMode', 'auto') === 'custom',
    dark: htDepth() !== 'light',
    text: htValue('text', 'rudarav'),
    font: htValue('font', '黑体'),
    bold: !!(htField('bold') && htField('bold').checked),
    scheme: htScheme(htValue('scheme', '')),
  };
}

// The scheme of a key; an unknown one draws as the first.
function htScheme(key) { return HT_SCHEMES.find((s) => s.key === key) || HT_SCHEMES[0]; }

// The scale of a picture of at most four million pixels (the scale of a saved preview picture).
function htCapScale(p) {
  return p.W * p.H > HT_MAX_PREVIEW_PIXELS ? Math.sqrt(HT_MAX_PREVIEW_PIXELS / (p.W * p.H)) : 1;
}

// The scale at which the picture covers what its box can show of it (a canvas is at most as wide
// as the box and at most its maximum height), oversampled; Infinity while the box is not laid out.
function htBoxScale(p, canvas) {
  const box = canvas.parentElement;
  if (!box || !box.clientWidth) return Infinity;
  const style = getComputedStyle(box);
  const width = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const height = parseFloat(getComputedStyle(canvas).maxHeight);
  const shown = Math.min(width / p.W, Number.isNaN(height) ? Infinity : height / p.H);
  return shown > 0 ? shown * (window.devicePixelRatio || 1) * HT_PREVIEW_OVERSAMPLE : Infinity;
}

// A painting job at scale pv: the scaled picture, its text and the pattern's parameters. Its
// mask (px) is drawn by htMask, in the worker or on the page.
function htJob(p, pv) {
  const Wp = Math.max(16, Math.round(p.W * pv));
  const Hp = Math.max(16, Math.round(p.H * pv));
  const fs = p.custom
    ? p.fontSize * pv
    : Math.max(16 * pv, Math.min(Hp * 0.5, Wp * 0.85 / Math.max(1, p.text.length)));
  return {
    Wp, Hp, fs, lines: p.text.split('\n'), blur: p.feather > 0 ? p.feather * pv : 0,
    font: `${p.bold ? 'bold ' : ''}${fs}px "${p.font}", "Microsoft YaHei", "SimHei", sans-serif`,
    cell: Math.max(1, p.cell * pv), pat: p.scheme.pat, mech: p.scheme.mech,
    off: p.dark ? 235 : 25, on: p.dark ? 40 : 240, visible: p.visible, twist: p.twist,
  };
}

// Draws the job's text mask on a 2D context of its size: white text on black, lines centred on
// their points; gives the RGBA bytes (red = coverage).
function htMask(ctx, job) {
  const { Wp, Hp, fs, lines } = job;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, Wp, Hp);
  if (job.blur > 0) ctx.filter = `blur(${job.blur.toFixed(2)}px)`;
  ctx.fillStyle = '#fff';
  ctx.font = job.font;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  lines.forEach((line, i) => ctx.fillText(line, Wp / 2, Hp / 2 + (i - (lines.length - 1) / 2) * 1.2 * fs));
  return ctx.getImageData(0, 0, Wp, Hp).data.buffer;
}

// Draws a job's mask on a canvas of the page, unless it has one.
function htMaskHere(job) {
  if (!job.px) {
    const c = document.createElement('canvas');
    c.width = job.Wp;
    c.height = job.Hp;
    job.px = htMask(c.getContext('2d'), job);
  }
  return job;
}

// Paints the pattern over the job's mask in place: each pixel's red coverage becomes its grey.
// Self-contained apart from the helpers that htGetWorker names, as it also runs in the worker.
function htPaint(job) {
  const { Wp, Hp, cell, pat, off, on, visible } = job;
  const mode = job.mech === 'tone' ? 0 : job.mech === 'dens' ? 1 : 2;
  const px = new Uint8ClampedArray(job.px);
  const out = new Uint32Array(job.px);
  const cols = Math.ceil(Wp / cell);
  const rows = Math.ceil(Hp / cell);
  // Per mask byte: the tone mechanism's grey (the byte array rounds as a canvas does) and the
  // shift mechanism's cell offset; per grey: the opaque pixel word, whatever the byte order.
  const tone = new Uint8ClampedArray(256);
  const shift = new Int32Array(256);
  const word = new Uint32Array(256);
  const wordBytes = new Uint8Array(word.buffer);
  for (let k = 0; k < 256; k++) {
    const m = k / 255;
    tone[k] = htClamp(off + (on - off) * m * 0.40 * (visible / 0.65), 0, 255);
    shift[k] = htI32(htRound(m * job.twist));
    wordBytes.set([k, k, k, 255], k * 4);
  }
  const colOf = new Int32Array(Wp);
  for (let x = 0; x < Wp; x++) colOf[x] = Math.floor(x / cell);
  // One row of cells, wide enough for the largest shift past the last column.
  const bits = new Uint8Array(cols + Math.max(0, ...shift));
  let lastRow = null;
  for (let y = 0, i = 0; y < Hp; y++) {
    const row = Math.floor(y / cell);
    if (row !== lastRow) {
      for (let c = 0; c < bits.length; c++) bits[c] = htPatternBit(pat, c, row, cols, rows) ? 1 : 0;
      lastRow = row;
    }
    for (let x = 0; x < Wp; x++, i++) {
      const k = px[i * 4];
      const col = colOf[x];
      let v = off;
      if (mode === 0) {
        if (bits[col]) v = tone[k];
      } else if (mode === 1) {
        if (bits[col] && k > 0 && Math.random() < (k / 255) * visible + (1 - visible)) v = on;
      } else if (bits[col + shift[k]]) {
        v = on;
      }
      out[i] = word[v];
    }
  }
  return job;
}

// The worker's script: the mask when the job has none, painting, and for a job that asks for it,
// the picture as a PNG data URL (left out when it cannot be encoded there: the page encodes it).
function htWorkerMain() {
  onmessage = async (e) => {
    const job = e.data;
    if (!job.px) job.px = htMask(new OffscreenCanvas(job.Wp, job.Hp).getContext('2d', { willReadFrequently: true }), job);
    htPaint(job);
    if (job.encode) {
      try {
        const canvas = new OffscreenCanvas(job.Wp, job.Hp);
        canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(job.px), job.Wp, job.Hp), 0, 0);
        job.dataUrl = new FileReaderSync().readAsDataURL(await canvas.convertToBlob({ type: 'image/png' }));
      } catch (err) {
        job.dataUrl = '';
      }
    }
    postMessage(job, [job.px]);
  };
}

// The painting worker, made once from the sources of the functions it runs; null when none can
// be made. A worker that fails hands its jobs and all later ones to the page's thread.
function htGetWorker() {
  if (htWorker !== undefined) return htWorker;
  htWorker = null;
  try {
    const source = [htClamp, htRound, htI32, htPatternBit, htMask, htPaint, htWorkerMain].map(String).join('\n');
    const worker = new Worker(URL.createObjectURL(new Blob([source + '\nhtWorkerMain();\n'], { type: 'text/javascript' })));
    worker.onmessage = (e) => {
      const pending = htJobs.get(e.data.id);
      htJobs.delete(e.data.id);
      if (pending) pending.resolve(htFinish(e.data));
    };
    worker.onerror = () => {
      worker.terminate();
      htWorker = null;
      const pending = [...htJobs.values()];
      htJobs.clear();
      for (const { job, resolve } of pending) resolve(htFinish(htPaint(htMaskHere(job))));
    };
    htWorker = worker;
  } catch (e) {
    htWorker = null;
  }
  return htWorker;
}

// A painted job made ready on the page's thread: encoded here when it asked for a picture and
// has none yet.
function htFinish(job) {
  if (job.encode && !job.dataUrl) {
    const c = document.createElement('canvas');
    c.width = job.Wp;
    c.height = job.Hp;
    c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(job.px), job.Wp, job.Hp), 0, 0);
    job.dataUrl = c.toDataURL('image/png');
  }
  return job;
}

// Paints a job in the worker when there is one (drawing its mask there when it has none), else
// here; a promise of the painted job.
function htRun(job) {
  const worker = htGetWorker();
  if (!worker) return Promise.resolve().then(() => htFinish(htPaint(htMaskHere(job))));
  job.id = ++htJobId;
  return new Promise((resolve) => {
    htJobs.set(job.id, { job: { ...job, px: undefined }, resolve });
    worker.postMessage(job, job.px ? [job.px] : []);
  });
}

// Makes previews one at a time: changes that arrive meanwhile are merged into one more preview,
// made next from the fields as they are then, so a drag shows its steps and ends on its last state.
function htRender() {
  htWanted = true;
  if (htBusy) return;
  htBusy = true;
  (async () => {
    try {
      while (htWanted && currentPageId === 'hidden-text') {
        htWanted = false;
        await htPreview();
      }
    } finally {
      htBusy = false;
    }
  })();
}

// One preview at the scale its box can show, never above four million pixels.
async function htPreview() {
  const front = document.getElementById('htFrontCanvas');
  if (!front) return;
  const p = htParams();
  const pv = Math.min(htCapScale(p), htBoxScale(p, front));
  const mount = htMount;
  const job = await htRun(htJob(p, pv));
  const sim = document.getElementById('htSimCanvas');
  // A preview made for an earlier visit's canvases, or asked before a generated picture was
  // shown, leaves the page as it is.
  if (mount !== htMount || currentPageId !== 'hidden-text' || !sim) return;
  const picture = new ImageData(new Uint8ClampedArray(job.px), job.Wp, job.Hp);
  for (const c of [front, sim]) {
    // A canvas given its size again is made anew: only a new size is set.
    if (c.width !== job.Wp) c.width = job.Wp;
    if (c.height !== job.Hp) c.height = job.Hp;
    c.getContext('2d').putImageData(picture, 0, 0);
  }
  const box = sim.parentElement;
  sim.style.width = Math.max(110, Math.round((box ? box.clientWidth : 0) * 0.4)) + 'px';
  sim.style.filter = 'contrast(1.25)';

  const img = document.getElementById('htFrontImg');
  if (img) img.hidden = true;
  front.hidden = false;
  if (htWaiting || htFailed) return;
  const earlier = htSavesEarlier();
  const scaled = pv < 1 ? `预览已按 ${Math.round(pv * 100)}% 缩放显示（画布 ${p.W}×${p.H} 过大）；生成时仍是完整尺寸。` : '';
  htSetStatus(scaled + (earlier ? HT_STATUS_EARLIER : scaled ? '' : HT_STATUS_HINT));
}

function htSchedule() {
  htFailed = false;
  if (currentPageId === 'hidden-text') htRender();
}

// The picture a generation's record makes, as a text: what the generator leaves unused is left
// out (the folder, the line width, the font size unless the size is custom, the twist unless the
// scheme shifts the pattern, the visibility when it does).
function htRecordKey(args) {
  const custom = args.sizeMode === 'custom';
  const shift = htScheme(args.scheme).mech === 'shift';
  return JSON.stringify({
    ...args, saveDir: undefined, duty: undefined, sizeMode: custom, fontSize: custom ? args.fontSize : undefined,
    twist: shift ? args.twist : undefined, visible: shift ? undefined : args.visible,
  });
}

// Whether "保存 PNG" would write a generated picture made from other settings than the form's.
function htSavesEarlier() {
  return !!htLastUrl && htLastRecord !== htRecordKey(htBuild(collectForm('hidden-text')).args);
}

// The picture saved when none was generated: the preview's picture at full size (at most four
// million pixels), painted and encoded as a PNG data URL in the worker. Its mask is drawn on a
// canvas of the page, as the worker's canvas draws large text differently.
function htFullPicture() {
  const p = htParams();
  return htRun(htMaskHere({ ...htJob(p, htCapScale(p)), encode: true })).then((job) => job.dataUrl);
}

async function htSave() {
  const generated = !!htLastUrl;
  if (!generated && !document.getElementById('htFrontCanvas')) return;
  const earlier = htSavesEarlier();
  // Made while the dialog is open, from the fields as they are at the click.
  const picture = generated ? Promise.resolve(htLastUrl) : htFullPicture();
  const schemeField = htField('scheme');
  // The name suggested is that of the picture saved: a generated one keeps the scheme it was made in.
  const scheme = generated ? htLastScheme : schemeField ? schemeField.value : 'checker_tone';
  let path;
  try {
    path = await T.dialog.save({
      title: '保存隐藏文字 PNG',
      defaultPath: 'hidden_' + scheme + '.png',
      filters: [{ name: 'PNG 图片', extensions: ['png'] }],
    });
  } catch (e) {
    htLog('error', '打开保存对话框失败：' + errText(e));
    return;
  }
  if (path === null || path === undefined || path === '') return;
  try {
    await invoke('png_save_bytes', { data: await picture, path });
  } catch (e) {
    htLog('error', '保存失败：' + errText(e));
    return;
  }
  htLog('ok', '已保存 PNG → ' + path);
  htSetStatus('已保存：' + path + (!generated ? '（保存的是当前预览图，想要更高精度请点「生成图片」）'
    : earlier ? '（保存的是按修改前的参数生成的图片，与当前预览不同）' : '（保存的是按当前参数生成的图片）'));
}

// The generator's record from the form, each number its default when it is not one.
function htBuild(data) {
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
}

page({
  id: 'hidden-text',
  title: '隐藏文字制作器',
  source: '隐藏文字',
  icon: '🫥',
  group: 6,
  desc: '生成视错觉图：平时看到的是规则纹理，眯起眼睛 / 缩小图片 / 拉远观看时隐藏文字就会浮现。10 种方案 × 9 种图案 × 3 种显形机制，参数全开放，改参数即时预览。',
  sync: true,
  runText: '✨ 生成图片',
  outputField: 'saveDir',
  fields: HT_FIELDS,
  build: htBuild,
  onSyncResult(res, args) {
    htGenerationEnded();
    if (!res) return;
    htMount++;
    htLastUrl = res.dataUrl;
    htLastRecord = htRecordKey(args);
    htLastScheme = res.scheme;
    const img = document.getElementById('htFrontImg');
    const front = document.getElementById('htFrontCanvas');
    if (img && front) {
      img.src = res.dataUrl;
      img.hidden = false;
      front.hidden = true;
    }
    const size = `${res.width}×${res.height}`;
    // Fields changed while the generation was out leave the form other than the picture it made.
    htSetStatus(`已生成 ${size}（方案 ${res.scheme}）`
      + (res.path ? '，已保存：' + res.path : '；保存目录为空，未写入磁盘（可点「保存 PNG」另存）')
      + (htSavesEarlier() ? '；' + HT_STATUS_EARLIER : ''));
    htLog('ok', `生成成功 ${size}（${res.scheme}）` + (res.path ? ' → ' + res.path : ''));
  },
  onSyncStart: htGenerationStarted,
  onSyncError(e) {
    htGenerationEnded();
    htFailed = true;
    htSetStatus('生成失败：' + errText(e));
  },
  onMounted(host) {
    htMount++;
    htFailed = false;
    htRender();
    const pg = $('.page', host);
    if (pg) {
      pg.addEventListener('input', htSchedule);
      pg.addEventListener('change', htSchedule);
    }
    $('#htSave', host).addEventListener('click', htSave);
  },
});
