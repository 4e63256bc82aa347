// The composition pages: fission (stickers on random bases, grouped by title).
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
  fields: FISSION_FIELDS,
});
