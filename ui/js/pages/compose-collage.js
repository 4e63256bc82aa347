// The rule-collage page: bases in a grid with an optional first image and sticker, its presets,
// and a live estimate of how many pictures the chosen folders allow.
'use strict';

const COLLAGE_PRESETS = [
  { v: '1', label: '竖屏 2×2（1080×1920）', rows: 2, cols: 2, width: 1080, height: 1920 },
  { v: '2', label: '横屏 2×2（1920×1080）', rows: 2, cols: 2, width: 1920, height: 1080 },
  { v: '3', label: '竖屏 2×1（1080×1920）', rows: 1, cols: 2, width: 1080, height: 1920 },
  { v: '4', label: '横屏 2×1（1920×1080）', rows: 1, cols: 2, width: 1920, height: 1080 },
  { v: '5', label: '竖屏 1×2（1080×1920）', rows: 2, cols: 1, width: 1080, height: 1920 },
  { v: '6', label: '横屏 1×2（1920×1080）', rows: 2, cols: 1, width: 1920, height: 1080 },
  { v: '7', label: '竖屏 1×1（1080×1920）', rows: 1, cols: 1, width: 1080, height: 1920 },
  { v: '8', label: '横屏 1×1（1920×1080）', rows: 1, cols: 1, width: 1920, height: 1080 },
];

const COLLAGE_FIELDS = [
  card('素材设置', [
    { name: 'baseDir', kind: 'dir', label: '底图目录', placeholder: '选择底图文件夹', need: '底图目录不能为空' },
    { name: 'stickerDir', kind: 'dir', label: '贴图目录', placeholder: 'png 贴图，留空则不加水印' },
    { name: 'useFirstImage', kind: 'check', label: '第一张底图从下面文件夹抽取' },
    { name: 'firstImageDir', kind: 'dir', label: '首图目录', placeholder: '用于封面首图' },
    { name: 'saveDir', kind: 'dir', label: '保存目录', placeholder: '成品保存位置', need: '保存目录不能为空' },
    { name: 'highQuality', kind: 'check', label: '生成高质量图片（质量92）' },
  ]),
  card('拼图参数', [
    { name: 'preset', kind: 'select', label: '预设模板', options: COLLAGE_PRESETS, send: false },
    '<div></div>',
    { name: 'rows', kind: 'num', label: '行数', def: 2 },
    { name: 'cols', kind: 'num', label: '列数', def: 2 },
    { name: 'width', kind: 'num', label: '成品宽度', def: 1080 },
    { name: 'height', kind: 'num', label: '成品高度', def: 1920 },
  ]),
  card('生成模式', [
    { name: 'selection', kind: 'radio', label: '底图选择', def: 'random',
      options: [{ v: 'random', label: '随机选择底图' }, { v: 'sequence', label: '按顺序选择底图' }] },
    { name: 'maxUsePerBase', kind: 'num', label: '单个底图最多使用', def: 10 },
    { name: 'stickerMode', kind: 'radio', label: '贴图方式', def: 'keep',
      options: [{ v: 'none', label: '不使用贴图' }, { v: 'keep', label: '贴图大小不变（居中）' }, { v: 'fit', label: '贴图缩放铺满' }] },
    { name: 'qtyMode', kind: 'radio', label: '生成数量', def: 'auto', send: false,
      options: [{ v: 'auto', label: '最大化生成（不重复）' }, { v: 'fixed', label: '指定生成' }] },
    { name: 'fixedQty', kind: 'num', label: '指定数量（张）', def: 1 },
    { name: 'preview', kind: 'check', label: '制作过程实时预览效果' },
    { name: 'quantityMode', value: (d) => G(d, 'qtyMode', 'auto') },
  ], {
    after: '<div class="hint plain">最大化生成数量 = 底图数 ÷（列×行）× 贴图数 × 单个底图使用次数</div>'
      + '<div class="hint plain" id="collage-estimate"></div>',
  }),
  '<div class="card"><div class="card-title">实时预览</div>'
    + '<div class="inline-preview" id="inline-preview">开始制作后在这里显示预览</div></div>',
];

// The record's keys in the order the task reads them.
const COLLAGE_KEYS = ['baseDir', 'stickerDir', 'useFirstImage', 'firstImageDir', 'saveDir', 'width', 'height', 'cols',
  'rows', 'selection', 'maxUsePerBase', 'stickerMode', 'quantityMode', 'fixedQty', 'highQuality', 'preview'];

// The fields whose change asks for a new estimate, and how long typing must pause first.
const COLLAGE_ESTIMATE_FIELDS = ['baseDir', 'stickerDir', 'cols', 'rows', 'maxUsePerBase'];
const COLLAGE_ESTIMATE_DELAY_MS = 400;

// A number box's number, or the default when it is empty, 0 or no number.
function collageCount(v, def) {
  const n = Number(v === undefined || v === null || String(v).trim() === '' ? NaN : v);
  return Number.isFinite(n) && n !== 0 ? n : def;
}

let collageEstimateRound = 0;

// Fills the estimate line from the counts of the folders; a failed count leaves it as it was,
// and an answer that a newer estimate has overtaken is dropped.
async function collageEstimate() {
  const line = document.getElementById('collage-estimate');
  if (!line) return;
  const round = ++collageEstimateRound;
  const d = collectForm('rule-collage');
  if (!d.baseDir) {
    line.textContent = '';
    return;
  }
  let bases, stickers;
  try {
    [bases, stickers] = await Promise.all([
      invoke('count_files', { dir: d.baseDir, exts: ['jpg', 'jpeg', 'png', 'bmp', 'webp', 'gif'], recursive: true }),
      d.stickerDir ? invoke('count_files', { dir: d.stickerDir, exts: ['png'], recursive: true }) : 0,
    ]);
  } catch (_) {
    return;
  }
  if (round !== collageEstimateRound || !line.isConnected) return;
  const perPicture = Math.max(1, collageCount(d.cols, 2) * collageCount(d.rows, 2));
  const k = Math.floor(bases / perPicture) * Math.max(1, stickers) * Math.max(1, collageCount(d.maxUsePerBase, 1));
  line.textContent = `底图：${bases} 张｜贴图：${stickers} 张｜此组合约可制作：${k} 张`;
}

// Writes the chosen preset into the grid boxes (without input events, so no new estimate).
function applyCollagePreset(host, value) {
  const p = COLLAGE_PRESETS.find((x) => x.v === value);
  if (!p) return;
  for (const key of ['rows', 'cols', 'width', 'height']) {
    const box = host.querySelector(`[name="${key}"]`);
    if (box) box.value = String(p[key]);
  }
  persistForm('rule-collage');
}

page({
  id: 'rule-collage',
  group: 0,
  icon: '🧩',
  title: '规则拼图加水印',
  source: '规则拼图',
  desc: '把底图按 行×列 拼成一张成品图，可叠加 png 贴图水印。预设：竖屏1080×1920 / 横屏1920×1080。',
  start: true,
  cmd: 'task_collage',
  outputField: 'saveDir',
  fields: COLLAGE_FIELDS,
  keys: COLLAGE_KEYS,
  onMounted(host) {
    const preset = host.querySelector('[name="preset"]');
    if (preset) preset.addEventListener('change', () => applyCollagePreset(host, preset.value));
    let timer = null;
    const later = (e) => {
      const name = e.target instanceof Element ? e.target.getAttribute('name') : null;
      if (!COLLAGE_ESTIMATE_FIELDS.includes(name)) return;
      clearTimeout(timer);
      timer = setTimeout(collageEstimate, COLLAGE_ESTIMATE_DELAY_MS);
    };
    // The page's own element: the host outlives the page and would gather listeners.
    const own = host.querySelector('.page') || host;
    own.addEventListener('input', later);
    own.addEventListener('change', later);
    collageEstimate();
  },
});
