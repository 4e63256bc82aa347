// The batch image pages: process-all, resize, EXIF strip and repair.
'use strict';

// Writing into a save folder needs one: an empty one would put the files in the working folder.
const BATCH_SAVE_DIR_NEEDED = '保存目录不能为空（或选择覆盖原图）';

const BATCH_OPERATIONS = ['rotateEnabled', 'resizeEnabled', 'grayscale', 'mirrorX', 'mirrorY', 'invert', 'emboss', 'spotEnabled'];

function batchHint(html) { return `<div class="hint plain">${html}</div>`; }

// The save folder of a page that may overwrite the originals instead, and the switch between them.
function batchSaveRows(label, modes) {
  return [
    { name: 'saveDir', kind: 'dir', label: '保存目录', placeholder: '覆盖原图时无效',
      need: (d) => (d.outMode !== 'overwrite' && !String(G(d, 'saveDir', '')).trim() ? BATCH_SAVE_DIR_NEEDED : '') },
    { name: 'outMode', kind: 'radio', label, options: modes, def: 'save', send: false },
    { name: 'overwrite', value: (d) => d.outMode === 'overwrite' },
  ];
}

page({
  id: 'process-all',
  title: '旋转镜像反相去重',
  source: '综合处理',
  icon: '🔄',
  group: 2,
  desc: '批量 旋转 / 缩放 / 黑白 / 镜像 / 反相 / 浮雕 / 叠加斑点图，可任意叠加（这也是同一张图批量「去重」的常用做法）。处理后会抹除 EXIF 拍摄信息。',
  cmd: 'task_process_all',
  outputField: 'saveDir',
  fields: [
    card('素材设置', [
      { name: 'srcDir', kind: 'dir', label: '素材目录', need: '素材目录不能为空' },
      { name: 'recursive', kind: 'check', label: '读取子目录' },
      '<div></div><div></div>',
    ]),
    card('处理操作 <em>可多选，按 旋转 → 缩放 → 黑白 → 镜像 → 反相 → 浮雕 → 斑点 的顺序执行</em>', [
      { need: (d) => (BATCH_OPERATIONS.some((k) => d[k]) ? '' : '请至少勾选一项处理操作') },
      { name: 'rotateEnabled', kind: 'check', label: '图片旋转' },
      // The form offers a quarter turn; an emptied field sends no turn.
      { name: 'rotateDegrees', kind: 'num', label: '旋转度数', def: 90, value: (d) => fieldNumber(d.rotateDegrees, { def: 0 }) },
      { name: 'rotateAutoResize', kind: 'check', label: '旋转后自动改变尺寸（宽高）', def: true },
      { name: 'resizeEnabled', kind: 'check', label: '缩放图片到指定宽度和高度' },
      { name: 'resizeW', kind: 'num', label: '缩放宽度', def: 1080 },
      { name: 'resizeH', kind: 'num', label: '缩放高度', def: 1920 },
      { name: 'grayscale', kind: 'check', label: '转为黑白图像' },
      { name: 'mirrorX', kind: 'check', label: '把图像左右镜像' },
      { name: 'mirrorY', kind: 'check', label: '把图像上下镜像' },
      { name: 'invert', kind: 'check', label: '反相（颜色反转）' },
      { name: 'emboss', kind: 'check', label: '浮雕效果' },
      { name: 'spotEnabled', kind: 'check', label: '添加斑点图' },
      { name: 'spotPath', kind: 'file', label: '斑点图路径', placeholder: '选择一张图片', exts: ['jpg', 'png'] },
      { name: 'spotTransparency', kind: 'num', label: '斑点图透明度(0不透明-100全透明)', def: 50, zero: true },
    ], { after: batchHint('勾选「添加斑点图」会按<em>不透明→全透明</em>的顺序把指定图片居中叠在每张图上，配合旋转 / 镜像使用可以让一批图片互不相同。') }),
    card('生成图片如何保存', [
      ...batchSaveRows('保存方式', [{ v: 'save', label: '保存到下面文件夹' }, { v: 'overwrite', label: '覆盖原图' }]),
      { name: 'quality', kind: 'num', label: '生成图片质量', def: 90 },
      '<div></div>',
    ], { after: batchHint('注意：使用任意处理功能后，都会对图片的 exif 信息进行抹除，包括拍照时使用的手机型号、曝光度等信息。') }),
  ],
});

page({
  id: 'resize',
  title: '分辨率调整',
  source: '分辨率调整',
  icon: '📐',
  group: 2,
  desc: '尺寸一致直接复制；一边一致从左上裁剪；否则拉伸缩放到目标尺寸。',
  cmd: 'task_resize',
  outputField: 'saveDir',
  fields: [
    card('', [
      { name: 'srcDir', kind: 'dir', label: '素材目录', need: '素材目录 / 保存目录不能为空' },
      { name: 'saveDir', kind: 'dir', label: '保存目录', need: '素材目录 / 保存目录不能为空', trim: true },
      { name: 'width', kind: 'num', label: '目标宽度', def: 1920 },
      { name: 'height', kind: 'num', label: '目标高度', def: 1080 },
      { name: 'quality', kind: 'num', label: '图片质量', def: 90 },
      '<div></div>',
    ]),
  ],
});

page({
  id: 'strip-exif',
  title: '图片信息抹除',
  source: '信息抹除',
  icon: '🧹',
  group: 2,
  desc: '重新编码图片，抹除 EXIF 拍摄信息（GPS、设备、时间等），并可调整质量压缩。',
  cmd: 'task_strip',
  outputField: 'saveDir',
  fields: [
    card('', [
      { name: 'srcDir', kind: 'dir', label: '素材目录', need: '素材目录不能为空' },
      ...batchSaveRows('输出方式', [{ v: 'save', label: '保存到目录' }, { v: 'overwrite', label: '覆盖原图' }]),
      { name: 'quality', kind: 'num', label: '图片质量', def: 90 },
      { name: 'recursive', kind: 'check', label: '读取子目录' },
      '<div></div>',
    ]),
  ],
});

page({
  id: 'repair',
  title: '图片修复',
  source: '图片修复',
  icon: '🩹',
  group: 2,
  desc: '尝试解码并重写目录中的图片，修复部分制作异常/轻微损坏的图片文件。',
  outputField: 'srcDir',
  outputLabel: '📂 打开素材目录',
  cmd: 'task_repair',
  fields: [
    card('', [
      { name: 'srcDir', kind: 'dir', label: '素材目录', need: '素材目录不能为空' },
      { name: 'recursive', kind: 'check', label: '读取子目录', def: true },
      '<div></div>',
    ], { after: batchHint('说明：直接在原文件上重写。无法解码的文件会记录在日志中。') }),
  ],
});
