// The version page: the change log, the update it offers, and the video component's state and
// installation. Every text that comes from the update server goes into the page as text.
'use strict';

const about = {
  record: null,       // the last change-log record answered
  checkText: '',      // how the last check went
  updating: false,
  updateText: '',     // the update's progress or its end
  media: null,        // the last component status answered
  installing: false,
  installText: '',
  listening: false,
};

function aboutRender() {
  return `<div class="card">
      <div class="card-title">版本</div>
      <div class="about-row"><span>当前版本：<b id="about-current"></b></span><span>最新版本：<b id="about-latest"></b></span></div>
      <div class="about-offer" id="about-offer" hidden>
        <div class="about-offer-title" id="about-offer-title"></div>
        <ul class="about-items" id="about-offer-items"></ul>
      </div>
      <div class="about-row">
        <button type="button" class="btn mini ghost" id="changelog-check-btn">检查更新</button>
        <button type="button" class="btn mini" id="update-btn" hidden>立即更新</button>
        <span class="detect-status" id="update-status"></span>
      </div>
    </div>
    <div class="card"><div class="card-title">更新日志</div><div id="changelog-list"></div></div>
    <div class="card">
      <div class="card-title">视频处理组件 <span class="hint">ffmpeg / ffprobe：视频截图、按分辨率分类视频需要它</span></div>
      <div class="about-row" id="media-state"></div>
      <div class="about-row">
        <button type="button" class="btn mini ghost" id="media-status-btn">重新检测</button>
        <button type="button" class="btn mini" id="media-install-btn" hidden>下载安装组件</button>
        <span class="detect-status" id="media-install-status"></span>
      </div>
    </div>`;
}

function aboutText(id, text) {
  const e = document.getElementById(id);
  if (e) e.textContent = text;
}

function aboutShow(id, shown) {
  const e = document.getElementById(id);
  if (e) e.hidden = !shown;
}

function aboutDisable(id, disabled) {
  const e = document.getElementById(id);
  if (e) e.disabled = disabled;
}

// ---------- change log and update ----------

function asText(v) { return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v); }

function offeredUpdateUrl(rec) {
  if (!rec || rec.error !== undefined || rec.has_update !== true) return '';
  return asText(rec.download_url).trim();
}

function changelogEntries(rec) {
  const list = rec && Array.isArray(rec.entries) ? rec.entries : [];
  return list.filter((e) => e && typeof e === 'object')
    .map((e) => ({ ver: asText(e.ver), items: Array.isArray(e.items) ? e.items.map(asText) : [] }));
}

// The changes the update prompt shows: those of the latest version, else of the first entry.
function offeredItems(rec) {
  const entries = changelogEntries(rec);
  const latest = entries.find((e) => e.ver === asText(rec.latest_version));
  return (latest || entries[0] || { items: [] }).items;
}

function itemList(items) {
  const ul = el('ul', 'about-items');
  for (const item of items) ul.append(el('li', '', item));
  return ul;
}

function drawChangelog() {
  const rec = about.record;
  aboutText('about-current', rec ? asText(rec.current_version) : VERSION.replace(/^v/, ''));
  aboutText('about-latest', (rec && rec.error === undefined && asText(rec.latest_version).trim()) || '—');
  const url = offeredUpdateUrl(rec);
  aboutShow('about-offer', url !== '');
  if (url) {
    aboutText('about-offer-title', `发现新版本 ${asText(rec.latest_version).trim()}，更新内容：`);
    const items = document.getElementById('about-offer-items');
    if (items) items.replaceWith(Object.assign(itemList(offeredItems(rec)), { id: 'about-offer-items' }));
  }
  aboutShow('update-btn', url !== '');
  aboutDisable('update-btn', about.updating);
  aboutDisable('changelog-check-btn', about.updating);
  aboutText('update-status', about.updating || about.updateText ? about.updateText : about.checkText);
  const list = document.getElementById('changelog-list');
  if (!list) return;
  list.textContent = '';
  const entries = changelogEntries(rec);
  if (!entries.length) list.append(el('div', 'hint plain', rec ? '暂无更新日志' : '正在读取…'));
  for (const e of entries) {
    const block = el('div', 'about-entry');
    block.append(el('div', 'about-ver', e.ver), itemList(e.items));
    list.append(block);
  }
}

function checkChangelog() {
  about.checkText = '正在检查更新…';
  about.updateText = '';
  drawChangelog();
  invoke('fetch_changelog').then((rec) => {
    about.record = rec && typeof rec === 'object' ? rec : {};
    if (about.record.error !== undefined) about.checkText = '检查更新失败：' + asText(about.record.error);
    else about.checkText = offeredUpdateUrl(about.record) ? '有新版本可以更新' : '已是最新版本';
  }, (e) => {
    about.checkText = '检查更新失败：' + errText(e);
  }).then(drawChangelog);
}

// Downloads and starts the offered version; the program closes itself once the new one runs.
function startUpdate() {
  const url = offeredUpdateUrl(about.record);
  if (!url || about.updating) return;
  about.updating = true;
  about.updateText = '正在准备更新…';
  drawChangelog();
  invoke('update_and_run', { url }).then((r) => {
    about.updateText = '新版本已启动，程序即将关闭…';
    pageLog('about', 'ok', '新版本已启动：' + asText(r && r.file));
  }, (e) => {
    about.updating = false;
    about.updateText = '更新失败：' + errText(e);
    pageLog('about', 'error', about.updateText);
  }).then(drawChangelog);
}

function onUpdateProgress(text) {
  if (!about.updating) return;
  about.updateText = asText(text);
  drawChangelog();
}

// ---------- video component ----------

function toolText(path) { return path === 'ffmpeg' || path === 'ffprobe' ? `${path}（PATH）` : path; }

function drawMedia() {
  const s = about.media;
  const state = document.getElementById('media-state');
  if (state) {
    state.textContent = '';
    if (!s) state.append(el('span', 'hint plain', '正在检测…'));
    else if (s.ok) state.append(el('span', '', `✓ 已就绪：${toolText(asText(s.ffmpeg))}；${toolText(asText(s.ffprobe))}`));
    else state.append(el('span', '', '✗ 未找到完整的 ffmpeg / ffprobe，可下载安装，或在【全局设置】中指定 ffmpeg 路径'));
  }
  aboutShow('media-install-btn', !!s && !s.ok);
  aboutDisable('media-install-btn', about.installing);
  aboutDisable('media-status-btn', about.installing);
  aboutText('media-install-status', about.installText);
}

function checkMedia() {
  about.media = null;
  drawMedia();
  invoke('ffmpeg_status').then((s) => { about.media = s && typeof s === 'object' ? s : { ok: false }; },
    (e) => { about.media = { ok: false }; about.installText = '检测失败：' + errText(e); }).then(drawMedia);
}

function installMedia() {
  if (about.installing) return;
  about.installing = true;
  about.installText = '正在准备组件…';
  drawMedia();
  invoke('install_ffmpeg').then((r) => {
    about.installText = '✓ 组件已就绪：' + asText(r && r.dir);
    pageLog('about', 'ok', about.installText);
  }, (e) => {
    about.installText = errText(e);
    pageLog('about', 'error', about.installText);
  }).then(() => {
    about.installing = false;
    checkMedia();
  });
}

function onInstallProgress(text) {
  if (!about.installing) return;
  about.installText = asText(text);
  drawMedia();
}

page({
  id: 'about',
  title: '版本与更新',
  icon: 'ℹ',
  group: 7,
  navOrder: 1,
  desc: '查看更新日志、升级到新版本，以及检测和安装视频处理组件。',
  render: aboutRender,
  onMounted(host) {
    if (!about.listening) {
      about.listening = true;
      listen('quarmel://update', onUpdateProgress);
      listen('quarmel://ffmpeg', onInstallProgress);
    }
    $('#changelog-check-btn', host).addEventListener('click', checkChangelog);
    $('#update-btn', host).addEventListener('click', startUpdate);
    $('#media-status-btn', host).addEventListener('click', checkMedia);
    $('#media-install-btn', host).addEventListener('click', installMedia);
    if (!about.record && !about.checkText) checkChangelog();
    else drawChangelog();
    if (!about.installing) checkMedia();
    else drawMedia();
  },
});
