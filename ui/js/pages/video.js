// The video tools: frames from every video of a folder.
'use strict';

page({
  id: 'video-shot',
  title: '视频截图',
  source: '视频截图',
  icon: '🎬',
  group: 4,
  desc: '调用 ffmpeg 从视频中截取封面帧：每隔 N 秒一张，或指定时间截一张。',
  cmd: 'task_video_shot',
  outputField: 'saveDir',
  fields: [
    card('', [
      { name: 'videoDir', kind: 'dir', label: '视频目录', need: '视频目录 / 保存目录不能为空' },
      { name: 'saveDir', kind: 'dir', label: '图片保存目录', need: '视频目录 / 保存目录不能为空' },
      { name: 'mode', kind: 'radio', label: '截图方式', options: [{ v: 'interval', label: '每隔N秒截取一张' }, { v: 'at', label: '指定时间截一张封面' }], def: 'interval' },
      { name: 'intervalSec', kind: 'num', label: '间隔秒数', def: 3 },
      { name: 'atSec', kind: 'num', label: '截取第几秒', def: 5, zero: true },
    ], { after: '<div class="hint plain">需要 ffmpeg：可在【全局设置】中配置 ffmpeg 路径。</div>' }),
  ],
});
