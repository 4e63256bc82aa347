// The cover pages: covers with a title across their centre, picture-and-text batches, and covers
// placed beside videos under their names (the AI cover page is covers-ai.js).
'use strict';

const COVER_TEXT_FIELDS = [
  card('素材与文字来源', [
    { name: 'bgDir', kind: 'dir', label: '背景图片目录', need: '背景图片目录不能为空' },
    { name: 'source', kind: 'radio', label: '文字来源', def: 'video',
      options: [{ v: 'video', label: '视频文件名作为标题' }, { v: 'txt', label: '从 txt 文件读取' }] },
    { name: 'videoDir', kind: 'dir', label: '视频目录' },
    { name: 'txtPath', kind: 'file', label: 'txt 文件', placeholder: '每行一个标题', exts: ['txt'] },
    { name: 'saveMode', kind: 'radio', label: '保存方式', def: 'dir',
      options: [{ v: 'dir', label: '保存到指定目录' }, { v: 'alongside', label: '保存到视频同目录' }] },
    { name: 'saveDir', kind: 'dir', label: '保存目录' },
    { name: 'randomBg', kind: 'check', label: '随机选择背景图' },
    { name: 'quality', kind: 'num', label: '图片质量', def: 90 },
  ]),
  card('文字样式', [
    { name: 'fontName', kind: 'select', label: '字体', options: fontChoices, def: '微软雅黑', showFirst: true },
    { name: 'bold', kind: 'check', label: '字体加粗', def: true },
    { name: 'fontColor', kind: 'color', label: '文字颜色', def: '#ffffff' },
    { name: 'borderColor', kind: 'color', label: '描边颜色', def: '#000000' },
    { name: 'borderWidth', kind: 'num', label: '描边宽度', def: 2, zero: true },
    { name: 'charsPerLine', kind: 'num', label: '每行字数', def: 10 },
    { name: 'band', kind: 'check', label: '绘制半透明底条', def: true },
    { name: 'bandAlpha', kind: 'num', label: '底条透明度(0-100)', def: 70, zero: true },
  ], { after: '<div class="hint plain">自动字号：文字区域不超过底图宽高的 64%；标题文字过长时自动换行并居中。</div>' }),
];

const COVER_TEXT_KEYS = ['bgDir', 'source', 'videoDir', 'txtPath', 'saveMode', 'saveDir', 'fontName', 'bold',
  'fontColor', 'borderColor', 'borderWidth', 'charsPerLine', 'band', 'bandAlpha', 'randomBg', 'quality'];

page({
  id: 'cover-text',
  title: '通用封面制作（文字水印）',
  source: '封面制作',
  icon: '🎞️',
  group: 1,
  desc: '批量给背景图加标题文字：自动换行、自动字号、半透明底条、描边。文字可来自视频文件名或 txt 文件。',
  cmd: 'task_cover_text',
  outputField: 'saveDir',
  fields: COVER_TEXT_FIELDS,
  keys: COVER_TEXT_KEYS,
});

const TUWEN_EMPTY_DIRS = '背景目录 / 保存目录不能为空';

const TUWEN_FIELDS = [
  card('素材', [
    { name: 'bgDir', kind: 'dir', label: '背景图片目录', need: TUWEN_EMPTY_DIRS },
    { name: 'pngDir', kind: 'dir', label: 'png 水印目录', placeholder: '留空则不加水印' },
    { name: 'saveDir', kind: 'dir', label: '成品保存目录', need: TUWEN_EMPTY_DIRS },
    { name: 'quality', kind: 'num', label: '图片质量', def: 90 },
  ]),
  card('标题与文案来源', [
    { name: 'titleMode', kind: 'radio', label: '来源方式', def: 'manual',
      options: [{ v: 'manual', label: '手动指定标题/文案' }, { v: 'txt', label: '从 txt 目录读取（文件名=标题）' }] },
    { name: 'txtDir', kind: 'dir', label: 'txt 目录' },
    { name: 'titles', kind: 'area', label: '标题库', rows: 4, placeholder: '每行一个标题，随机取用' },
    { name: 'copyText', kind: 'area', label: '文案内容', rows: 5, placeholder: '多行文案，逐行绘制' },
  ]),
  card('水印设置', [
    { name: 'positions', kind: 'text', label: '水印位置(9宫格,逗号分隔)', def: '9,6,3',
      placeholder: '如 9,6,3 = 右上/右中/右下', value: (d) => G(d, 'positions', '5') },
    { name: 'randomPosition', kind: 'check', label: '每张随机使用其中一个位置' },
    { name: 'transparency', kind: 'num', label: '水印透明度(0不透明-100全透明)', def: 0 },
  ]),
  { name: 'titleFont', kind: 'font', title: '标题字体' },
  { name: 'copyFont', kind: 'font', title: '文案字体' },
  card('排版与命名', [
    { name: 'titlePos', kind: 'radio', label: '标题位置', def: 'top_center',
      options: [{ v: 'top_center', label: '顶部居中' }, { v: 'xy', label: '指定坐标' }] },
    { name: 'titleY', kind: 'num', label: '标题 Y 坐标', def: 60, zero: true },
    { name: 'titleX', kind: 'num', label: '标题 X 坐标', def: 100, zero: true },
    { name: 'copyX', kind: 'num', label: '文案 X 坐标', def: 100, zero: true },
    { name: 'copyY', kind: 'num', label: '文案 Y 坐标', def: 260, zero: true },
    { name: 'nameMode', kind: 'radio', label: '文件命名', def: 'title',
      options: [{ v: 'bg', label: '使用背景文件名' }, { v: 'title', label: '使用标题' }] },
  ]),
];

const TUWEN_KEYS = ['bgDir', 'pngDir', 'saveDir', 'titleMode', 'txtDir', 'titles', 'copyText', 'positions',
  'randomPosition', 'transparency', 'titleFont', 'copyFont', 'titlePos', 'titleX', 'titleY', 'copyX', 'copyY',
  'nameMode', 'quality'];

page({
  id: 'batch-tuwen',
  title: '图文批量制作',
  source: '图文批量',
  icon: '🖼️',
  group: 1,
  desc: '背景图 + png 随机位置水印 + 标题 + 多行文案，批量生成图文。',
  cmd: 'task_batch_tuwen',
  outputField: 'saveDir',
  fields: TUWEN_FIELDS,
  keys: TUWEN_KEYS,
});

page({
  id: 'cover-match',
  title: '视频封面匹配',
  source: '封面匹配',
  icon: '🔗',
  group: 1,
  desc: '从封面目录随机取一张图片，与视频同名保存，使视频平台自动识别封面。',
  cmd: 'task_cover_match',
  outputField: 'videoDir',
  fields: [
    card('', [
      { name: 'coverDir', kind: 'dir', label: '封面目录(jpg/png)', need: '封面目录 / 视频目录不能为空' },
      { name: 'videoDir', kind: 'dir', label: '视频目录(mp4)', need: '封面目录 / 视频目录不能为空' },
      { name: 'recursive', kind: 'check', label: '读取视频子目录' },
      { name: 'deleteUsed', kind: 'check', label: '使用过的封面删除（否则复制）', def: true },
    ]),
  ],
});
