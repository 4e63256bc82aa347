// The run log page: every task's lines, filtered, cleared or exported.
'use strict';

page({
  id: 'run-log',
  title: '运行日志',
  icon: '📋',
  group: 7,
  readsLog: true,
  desc: '所有功能的处理过程都记在这里，实时追加：可按功能过滤、清空，或导出成文本文件。',
  render() {
    return `<div class="card log-card">
      <div class="card-title">运行日志 <span class="hint plain log-span"></span></div>
      <div class="log-tools">
        <select class="log-filter"><option value="">全部功能</option></select>
        <label class="check"><input type="checkbox" class="log-autoscroll" checked><span>自动滚动</span></label>
        <span class="log-count"></span>
        <span class="spacer"></span>
        <button type="button" class="btn mini ghost" data-log-action="open-out" title="打开默认输出目录">打开输出目录</button>
        <button type="button" class="btn mini ghost" data-log-action="export" title="把当前日志导出为 txt 文件">导出日志</button>
        <button type="button" class="btn mini ghost" data-log-action="clear">清空</button>
      </div>
      <div class="log-body"></div>
    </div>`;
  },
  onMounted(host) {
    const pg = $('.page', host);
    if (pg) pg.classList.add('full');
    logState.unread = 0;
    drawBadge();
    const filter = $('.log-filter', host);
    if (filter) filter.value = logState.filter;
    redrawLogViews();
    const oldest = logState.entries.length ? logState.entries[0].ts : '—';
    const d = new Date();
    const span = $('.log-span', host);
    if (span) span.textContent = `本次运行 最早 ${oldest} · 当前 ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  },
});
