// The composition pages: fission (stickers on random bases, grouped by title) and watermark
// fission (PNG foregrounds on random backgrounds).
'use strict';

const FISSION_FIELDS = [
  card('素材设置', [
    { name: 'baseDir', kind: 'dir', label: '底图目录', need: '底图 / 贴图 / 保存目录不能为空' },
    { name: 'pngDir', kind: 'dir', label: '贴图目录(png)', need: '底图 / 贴图 / 保存目录不能为空' },
    { name: 'saveDir', kind: 'dir', label: '保存目录', need: '底图 / 贴图 / 保存目录不能为空' },
    { name: 'quality', kind: 'num', label: '图片质量', def: 90 },
  ]),
  card('标题库（每行一个标题）', [
    { name: 'titles', kind: 'area', label: '标题库', rows: 8, placeholder: '每行一个标题，裂变时按顺序消耗，作为每组图片的文件夹名' },
  ], { single: true }),
  card('裂变设置', [
    { name: 'qtyMode', kind: 'radio', label: '裂变数量', options: [{ v: 'titles', label: '按标题库数量' }, { v: 'fixed', label: '指定数量' }], def: 'titles' },
    { name: 'fixedQty', kind: 'num', label: '指定数量（组）', def: 10 },
    { name: 'baseHandling', kind: 'radio', label: '底图用后处理',
      options: [{ v: 'none', label: '不处理' }, { v: 'delete', label: '删除' }, { v: 'move', label: '移动到指定目录' }], def: 'none' },
    { name: 'moveDir', kind: 'dir', label: '底图移动目录' },
  ]),
];

page({
  id: 'fission',
  title: '图文裂变',
  source: '图文裂变',
  icon: '🌱',
  group: 0,
  desc: '每张 png 贴图与随机底图合成一组图片，按标题库中的标题建立文件夹分组保存。',
  cmd: 'task_fission',
  outputField: 'saveDir',
  fields: FISSION_FIELDS,
  // "删除" removes the user's base pictures for good: the page asks once before such a run.
  confirmRun: (d) => (G(d, 'baseHandling', 'none') === 'delete'
    ? '「底图用后处理」选的是「删除」：本次裂变用过的底图会从底图目录中永久删除（不进回收站，无法恢复）。\n确定开始吗？'
    : ''),
});

const WATERMARK_FOLDERS_NEEDED = '前景 / 背景 / 保存目录不能为空';

page({
  id: 'watermark',
  title: '图片加水印（PNG裂变）',
  source: '图片加水印',
  icon: '💧',
  group: 0,
  desc: '前景 png（logo/水印）与背景图批量合成：每个前景 × N 张随机背景，直接在本地合成，无需 ffmpeg。',
  cmd: 'task_watermark_fission',
  outputField: 'saveDir',
  fields: [
    card('', [
      { name: 'fgDir', kind: 'dir', label: '前景目录(png)', need: WATERMARK_FOLDERS_NEEDED },
      { name: 'bgDir', kind: 'dir', label: '背景目录', need: WATERMARK_FOLDERS_NEEDED },
      { name: 'saveDir', kind: 'dir', label: '保存目录', need: WATERMARK_FOLDERS_NEEDED },
      { name: 'quality', kind: 'num', label: '图片质量', def: 90 },
      { name: 'fgMode', kind: 'radio', label: '前景使用', def: 'sequence',
        options: [{ v: 'sequence', label: '按顺序使用' }, { v: 'random', label: '随机使用（不重复）' }] },
      { name: 'bgCountMode', kind: 'radio', label: '背景使用', def: 'all',
        options: [{ v: 'all', label: '使用全部背景' }, { v: 'fixed', label: '每个前景指定数量' }] },
      { name: 'fixedCount', kind: 'num', label: '指定背景数量', def: 10 },
      { name: 'position', kind: 'select', label: '水印位置', def: '7',
        options: [{ v: '7', label: '左上' }, { v: '8', label: '上中' }, { v: '9', label: '右上' },
          { v: '4', label: '左中' }, { v: '5', label: '正中' }, { v: '6', label: '右中' },
          { v: '1', label: '左下' }, { v: '2', label: '下中' }, { v: '3', label: '右下' }] },
      { name: 'transparency', kind: 'num', label: '水印透明度(0不透明-100全透明)', def: 0 },
    ], { after: '<div class="hint plain">最终生成数量 = 前景 png 数量 × 背景使用数量</div>' }),
  ],
});
