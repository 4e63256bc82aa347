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

function htLog(level, msg) { pageLog('hidden-text', level, msg); }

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
  source: '隐藏文字',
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
