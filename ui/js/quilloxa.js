// The text-PNG page: lines of text rendered by the native renderer in one of the themes and
// effects, previewed live, optionally laid over a background picture, and saved as PNG. Its theme
// grid and preview stage are the shared parts of pages/png-parts.js.
'use strict';

(function () {
  const PM_MIN = 16;
  const PM_MAX = 8000;
  const EMPTY_HINT = '请在上方输入文字，预览会自动生成';
  const PNG_FILTER = [{ name: 'PNG 图片', extensions: ['png'] }];
  const PRESETS = [
    [1200, 600, '横版 1200×600'],
    [1080, 1920, '竖版 1080×1920'],
    [1080, 1080, '方版 1080×1080'],
    [1920, 400, '横幅 1920×400'],
  ];
  const BACKDROPS = [['checker', '棋盘'], ['dark', '深色'], ['light', '浅色']];
  const DELAY = { typing: 220, size: 320, quick: 60, slider: 200, now: 0 };

  // The page state, made afresh by every mount; the render token outlives it, so an answer to a
  // request of an earlier visit never matches.
  let S = null;
  let renderToken = 0;

  const byId = (id) => document.getElementById(id);

  function alive(state) {
    return !!state && state === S && state.mounted && !!byId('pngPreview');
  }

  function log(level, msg) { pageLog('text-png', level, msg); }

  function showMsg(text, isError) {
    const m = byId('pngMsg');
    if (!m) return;
    m.textContent = text;
    m.classList.toggle('png-err', !!isError);
  }

  function clampSide(v, def) {
    const n = parseInt(v, 10);
    return Math.min(PM_MAX, Math.max(PM_MIN, Number.isNaN(n) ? def : n));
  }

  function requestedSize() {
    const w = byId('pngWidth');
    const h = byId('pngHeight');
    return [clampSide(w ? w.value : '', 1200), clampSide(h ? h.value : '', 600)];
  }

  // The requested size, each side limited to the background picture's when there is one.
  function effectiveSize() {
    let [w, h] = requestedSize();
    if (S && S.bg) {
      w = Math.min(w, S.bg.w);
      h = Math.min(h, S.bg.h);
    }
    return [w, h];
  }

  function pmPreviewScale(w, h) {
    let s = Math.min(1, 900 / Math.max(w, h));
    const pixels = w * h * s * s;
    if (pixels > 1000000) s *= Math.sqrt(1000000 / pixels);
    return Math.max(0.08, s);
  }

  function pmCollect(scale) {
    const [width, height] = requestedSize();
    const font = byId('pngFont');
    return {
      texts: (byId('pngTexts') ? byId('pngTexts').value : '').split('\n'),
      width,
      height,
      theme: String(S.themeId),
      effect: S.effect,
      font: font ? font.value : 'bold',
      textWidth: Number(byId('pngTextWidth').value),
      topRatio: Number(byId('pngTopRatio').value),
      scale,
      bgWidth: S.bg ? S.bg.w : 0,
      bgHeight: S.bg ? S.bg.h : 0,
    };
  }

  const hasText = (req) => req.texts.some((t) => t.trim() !== '');

  // ---------- stage ----------

  function pmLayout() {
    if (!S || !S.view) return;
    const [w, h] = effectiveSize();
    const badge = byId('pngSizeBadge');
    if (badge) badge.textContent = `${w} × ${h} · ${w > h ? '横版' : w < h ? '竖版' : '方版'}`;
    S.view.fit(S.bg ? S.bg.w / S.bg.h : w / h);
  }

  function drawStageClass() { S.view.look(S.backdrop, !!S.bg); }

  function drawBusy() {
    if (S && S.view) S.view.busy(S.inflight > 0);
  }

  function showInfo(info, scale, placeholder) {
    const set = (id, text) => { const e = byId(id); if (e) e.textContent = text; };
    if (!info) {
      set('pngPiId', '#—');
      set('pngPiName', '—');
      set('pngPiFx', '—');
      set('pngPiDesc', placeholder || '');
      set('pngPiMeta', '');
      return;
    }
    set('pngPiId', '#' + (Number(info.themeIndex) + 1));
    set('pngPiName', info.theme);
    set('pngPiFx', info.effect + (S.effect ? '' : ' · 自动'));
    set('pngPiDesc', info.themeDesc);
    const parts = [];
    if (scale < 0.999) parts.push(`预览降采样 ${(scale * 100).toFixed(0)}%`);
    parts.push(`画布 ${info.width}×${info.height}`);
    if (info.sizeClamped) parts.push(`已限制在背景图 ${info.bgWidth}×${info.bgHeight} 内`);
    parts.push(`字号 ${info.fontSize}px`);
    parts.push(`字体 ${info.fontName}（${info.fontLocal ? '内置' : '系统'}）`);
    set('pngPiMeta', parts.join(' · '));
  }

  // ---------- rendering ----------

  function pmSchedule(delay) {
    if (!S) return;
    clearTimeout(S.timer);
    S.timer = setTimeout(pmRender, delay === undefined ? DELAY.typing : delay);
  }

  function pmRender() {
    const state = S;
    if (!alive(state)) return;
    pmLayout();
    const [w, h] = effectiveSize();
    const scale = pmPreviewScale(w, h);
    const req = pmCollect(scale);
    const preview = byId('pngPreview');
    if (!hasText(req)) {
      renderToken += 1;
      state.inflight = 0;
      drawBusy();
      preview.removeAttribute('src');
      showInfo(null, scale, EMPTY_HINT);
      return;
    }
    renderToken += 1;
    const mine = renderToken;
    state.inflight += 1;
    drawBusy();
    invoke('png_render', { req }).then((reply) => {
      if (mine !== renderToken || !alive(state)) return;
      byId('pngPreview').src = reply.image;
      showInfo(reply.info, scale);
      const m = byId('pngMsg');
      if (m && m.classList.contains('png-err')) showMsg('', false);
    }, (e) => {
      if (mine !== renderToken || !alive(state)) return;
      showMsg(errText(e), true);
      log('error', '渲染失败：' + errText(e));
    }).finally(() => {
      state.inflight = Math.max(0, state.inflight - 1);
      if (alive(state)) drawBusy();
    });
  }

  // ---------- themes, effects, fonts ----------

  function selectTheme(id) {
    S.themeId = id;
    S.grid.mark(id);
  }

  function randomTheme() {
    const n = S.themes.length;
    if (!n) return;
    let pick = 1 + Math.floor(Math.random() * n);
    while (n > 1 && pick === S.themeId) pick = 1 + Math.floor(Math.random() * n);
    selectTheme(pick);
    pmSchedule(DELAY.typing);
  }

  function chip(text, value) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'png-chip';
    b.dataset.v = value;
    b.textContent = text;
    return b;
  }

  function markChips(box, value) {
    for (const c of box.querySelectorAll('.png-chip')) c.classList.toggle('on', c.dataset.v === value);
  }

  function buildEffects() {
    const box = byId('pngEffects');
    box.textContent = '';
    box.append(chip('跟随主题', ''));
    for (const e of S.effects) box.append(chip(e.label, e.value));
    markChips(box, S.effect);
    box.addEventListener('click', (ev) => {
      const c = ev.target instanceof Element ? ev.target.closest('.png-chip') : null;
      if (!c) return;
      S.effect = c.dataset.v;
      markChips(box, S.effect);
      pmSchedule(DELAY.typing);
    });
  }

  function buildFonts() {
    const sel = byId('pngFont');
    sel.textContent = '';
    for (const f of S.fonts) sel.append(new Option(f.label, f.value));
    sel.value = 'bold';
    S.font = sel.value || 'bold';
  }

  // ---------- background picture ----------

  function bgHintHtml(bg) {
    const w = Math.min(bg.w, PM_MAX);
    const h = Math.min(bg.h, PM_MAX);
    return `背景图 <b>${bg.w}×${bg.h}</b>（${esc(bg.name)}）<br>水印画布已设为该尺寸；若手动改大，会自动限制回 ${w}×${h} 以内。`;
  }

  function showBgControls(on) {
    byId('pngBgClear').hidden = !on;
    byId('pngBgExportWrap').hidden = !on;
    byId('pngBgHint').hidden = !on;
  }

  function pmLoadBg(file) {
    const state = S;
    if (!file) return;
    if (!String(file.type || '').startsWith('image/')) {
      showMsg('请选择图片文件（PNG / JPG / WebP 等）', true);
      return;
    }
    const reader = new FileReader();
    reader.onerror = () => { if (alive(state)) showMsg('读取文件失败', true); };
    reader.onload = () => {
      if (!alive(state)) return;
      const url = String(reader.result);
      const img = new Image();
      img.onerror = () => { if (alive(state)) showMsg('无法解析该图片', true); };
      img.onload = () => {
        if (!alive(state)) return;
        if (!img.naturalWidth || !img.naturalHeight) {
          showMsg('无法读取该图片的尺寸', true);
          return;
        }
        state.bg = { url, w: img.naturalWidth, h: img.naturalHeight, name: file.name };
        const layer = byId('pngBgImg');
        layer.src = url;
        layer.hidden = false;
        byId('pngWidth').value = String(Math.min(state.bg.w, PM_MAX));
        byId('pngHeight').value = String(Math.min(state.bg.h, PM_MAX));
        byId('pngBgHint').innerHTML = bgHintHtml(state.bg);
        showBgControls(true);
        drawStageClass();
        pmLayout();
        pmSchedule(DELAY.now);
      };
      img.src = url;
    };
    reader.readAsDataURL(file);
  }

  function pmClearBg() {
    S.bg = null;
    const layer = byId('pngBgImg');
    layer.removeAttribute('src');
    layer.hidden = true;
    byId('pngBgExport').checked = false;
    byId('pngBgFile').value = '';
    showBgControls(false);
    drawStageClass();
    pmLayout();
    pmSchedule(DELAY.now);
  }

  // ---------- saving ----------

  function loadImage(url, failure) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(failure);
      img.src = url;
    });
  }

  // The rendered picture fitted inside the background (never enlarged), centred, as PNG.
  async function pmComposite(bg, overlayUrl) {
    const canvas = document.createElement('canvas');
    canvas.width = bg.w;
    canvas.height = bg.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw '无法创建合成画布';
    const back = await loadImage(bg.url, '背景图解码失败');
    const over = await loadImage(overlayUrl, '水印图解码失败');
    ctx.drawImage(back, 0, 0, bg.w, bg.h);
    const ww = over.naturalWidth;
    const wh = over.naturalHeight;
    const s = Math.min(bg.w / ww, bg.h / wh, 1);
    ctx.drawImage(over, (bg.w - ww * s) / 2, (bg.h - wh * s) / 2, ww * s, wh * s);
    try {
      return canvas.toDataURL('image/png');
    } catch (e) {
      throw '合成结果导出失败：' + errText(e);
    }
  }

  async function pmSave() {
    const req = pmCollect(1.0);
    if (!hasText(req)) {
      showMsg('请先输入文字', true);
      return;
    }
    const bg = S.bg;
    const composite = !!bg && byId('pngBgExport').checked;
    let name = 'quilloxa.png';
    try {
      const suggested = await invoke('png_suggest_name', { req });
      if (typeof suggested === 'string' && suggested) name = suggested;
    } catch (_) { /* the plain default name */ }
    let path;
    try {
      path = await window.quarmel.dialog.save({
        title: composite ? '保存合成图（背景 + 水印）' : '保存水印 PNG（透明底）',
        defaultPath: name,
        filters: PNG_FILTER,
      });
    } catch (e) {
      showMsg('打开保存对话框失败：' + errText(e), true);
      return;
    }
    if (path === null || path === undefined || path === '') return;
    const button = byId('pngSave');
    const label = button ? button.textContent : '';
    if (button) {
      button.disabled = true;
      button.textContent = '⏳ 正在导出…';
    }
    try {
      if (composite) {
        const reply = await invoke('png_render', { req });
        const data = await pmComposite(bg, reply.image);
        await invoke('png_save_bytes', { data, path });
        showMsg(`已保存合成图（${bg.w}×${bg.h}）`, false);
        log('ok', `已保存合成图 → ${path}`);
      } else {
        const info = await invoke('png_save', { req, path });
        showMsg(`已保存水印（${info.width}×${info.height}）`, false);
        log('ok', `已保存水印 PNG ${info.width}×${info.height} → ${path}`);
      }
    } catch (e) {
      showMsg('保存失败：' + errText(e), true);
      log('error', '保存失败：' + errText(e));
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = label;
      }
    }
  }

  // ---------- wiring ----------

  function sliderLabel(id) {
    const v = byId(id);
    const out = byId(id + 'Val');
    if (v && out) out.textContent = Math.round(Number(v.value) * 100) + '%';
  }

  function bindEvents() {
    const on = (id, type, fn) => { const e = byId(id); if (e) e.addEventListener(type, fn); };
    on('pngTexts', 'input', () => pmSchedule(DELAY.typing));
    for (const id of ['pngWidth', 'pngHeight']) {
      on(id, 'input', () => {
        pmLayout();
        pmSchedule(DELAY.size);
      });
    }
    on('pngPresets', 'click', (ev) => {
      const c = ev.target instanceof Element ? ev.target.closest('.png-chip') : null;
      if (!c) return;
      byId('pngWidth').value = c.dataset.w;
      byId('pngHeight').value = c.dataset.h;
      pmLayout();
      pmSchedule(DELAY.quick);
    });
    on('pngFont', 'change', () => {
      S.font = byId('pngFont').value;
      pmSchedule(DELAY.quick);
    });
    for (const id of ['pngTextWidth', 'pngTopRatio']) {
      on(id, 'input', () => {
        sliderLabel(id);
        pmSchedule(DELAY.slider);
      });
    }
    on('pngBgs', 'click', (ev) => {
      const c = ev.target instanceof Element ? ev.target.closest('.png-chip') : null;
      if (!c) return;
      S.backdrop = c.dataset.v;
      markChips(byId('pngBgs'), S.backdrop);
      drawStageClass();
    });
    on('pngBgPick', 'click', () => byId('pngBgFile').click());
    on('pngBgFile', 'change', () => {
      const f = byId('pngBgFile').files;
      if (f && f.length) pmLoadBg(f[0]);
    });
    on('pngBgClear', 'click', pmClearBg);
    const stage = S.view.stage;
    stage.addEventListener('dragover', (ev) => {
      ev.preventDefault();
      stage.classList.add('png-drag');
    });
    stage.addEventListener('dragleave', () => stage.classList.remove('png-drag'));
    stage.addEventListener('drop', (ev) => {
      ev.preventDefault();
      stage.classList.remove('png-drag');
      const files = ev.dataTransfer ? ev.dataTransfer.files : null;
      if (files && files.length) pmLoadBg(files[0]);
    });
    on('pngRandom', 'click', randomTheme);
    on('pngSave', 'click', pmSave);
    S.onResize = () => { if (alive(S)) pmLayout(); };
    window.addEventListener('resize', S.onResize);
  }

  function pmBoot() {
    const state = S;
    Promise.all([invoke('png_list_themes'), invoke('png_list_fonts'), invoke('png_list_effects')]).then(
      ([themes, fonts, effects]) => {
        if (!alive(state)) return;
        state.themes = themes || [];
        state.fonts = fonts || [];
        state.effects = effects || [];
        byId('pngThemeCount').textContent = `共 ${state.themes.length} 套`;
        buildFonts();
        buildEffects();
        state.grid.fill(state.themes);
        selectTheme(1);
        bindEvents();
        pmRender();
      },
      (e) => {
        if (!alive(state)) return;
        showMsg('初始化失败：' + errText(e), true);
        log('error', '初始化失败：' + errText(e));
      });
  }

  function mount() {
    if (S) {
      clearTimeout(S.timer);
      if (S.onResize) window.removeEventListener('resize', S.onResize);
      S.mounted = false;
    }
    renderToken += 1;
    S = {
      themes: [], fonts: [], effects: [],
      themeId: 1, effect: '', backdrop: 'checker', bg: null, font: 'bold',
      timer: null, inflight: 0, mounted: true, onResize: null, view: null, grid: null,
    };
    const state = S;
    state.view = pngPreviewStage(byId('pngStageBox'), { prefix: 'png', backdrop: 'checker', background: true });
    state.grid = pngThemeGrid(byId('pngThemes'), {
      prefix: 'png',
      searchDelay: 130,
      onPick(id) {
        if (!alive(state)) return;
        selectTheme(id);
        pmSchedule(DELAY.typing);
      },
    });
    drawStageClass();
    pmLayout();
    pmBoot();
  }

  function skeleton() {
    const presets = PRESETS.map(([w, h, label]) =>
      `<button type="button" class="png-chip" data-w="${w}" data-h="${h}">${label}</button>`).join('');
    const backdrops = BACKDROPS.map(([v, label], i) =>
      `<button type="button" class="png-chip${i === 0 ? ' on' : ''}" data-v="${v}">${label}</button>`).join('');
    return `<div class="png-page">
  <div class="card">
    <div class="card-title">文字内容 <span class="hint">每行一段</span></div>
    <textarea id="pngTexts" class="png-texts" rows="3" placeholder="第一行文字&#10;第二行文字">rudarav
rorodizaz</textarea>
  </div>
  <div class="card">
    <div class="card-title">画布 / 字体 / 特效 / 布局</div>
    <div class="png-row">
      <label class="png-lbl" for="pngWidth">宽</label>
      <input type="number" id="pngWidth" class="png-num" min="16" max="8000" step="1" value="1200">
      <label class="png-lbl png-lbl-inline" for="pngHeight">高</label>
      <input type="number" id="pngHeight" class="png-num" min="16" max="8000" step="1" value="600">
      <div id="pngPresets" class="png-chips">${presets}</div>
    </div>
    <div class="png-row">
      <label class="png-lbl" for="pngFont">字体</label>
      <select id="pngFont" class="png-font"></select>
    </div>
    <div class="png-row png-fx-row">
      <span class="png-lbl">特效</span>
      <div class="png-fx-box">
        <div id="pngEffects" class="png-chips png-effects"></div>
        <span class="png-hint">不选 = 跟随主题</span>
      </div>
    </div>
    <div class="png-row">
      <label class="png-lbl" for="pngTextWidth">文字宽度</label>
      <input type="range" id="pngTextWidth" class="png-slider" min="0.1" max="1" step="0.01" value="0.84">
      <span id="pngTextWidthVal" class="png-val">84%</span>
    </div>
    <div class="png-row">
      <label class="png-lbl" for="pngTopRatio">垂直位置</label>
      <input type="range" id="pngTopRatio" class="png-slider" min="0" max="1" step="0.01" value="0.5">
      <span id="pngTopRatioVal" class="png-val">50%</span>
    </div>
  </div>
  <div class="card">
    <div class="card-title png-preview-title">预览 <span class="hint">比例跟随画布</span>
      <span id="pngSizeBadge" class="png-size-badge">1200 × 600 · 横版</span></div>
    <div id="pngStageBox"></div>
    <div class="png-info">
      <div class="png-info-head"><span id="pngPiId" class="png-pi-id">#—</span>
        <span id="pngPiName" class="png-pi-name">—</span><span id="pngPiFx" class="png-pi-fx">—</span></div>
      <div id="pngPiDesc" class="png-pi-desc"></div>
      <div id="pngPiMeta" class="png-pi-meta"></div>
    </div>
    <div class="png-row png-bg-row">
      <div id="pngBgs" class="png-chips">${backdrops}</div>
      <button type="button" id="pngBgPick" class="btn mini ghost">🖼 选择背景图</button>
      <button type="button" id="pngBgClear" class="btn mini ghost" hidden>✕ 移除背景</button>
      <label id="pngBgExportWrap" class="check png-bg-export" hidden><input type="checkbox" id="pngBgExport"><span>导出时合成背景图</span></label>
      <input type="file" id="pngBgFile" accept="image/*" hidden>
    </div>
    <div id="pngBgHint" class="png-bg-hint" hidden></div>
    <div class="png-row png-actions">
      <button type="button" id="pngRandom" class="btn ghost">🎲 随机主题</button>
      <button type="button" id="pngSave" class="btn">💾 保存 PNG</button>
      <span id="pngMsg" class="png-msg"></span>
    </div>
  </div>
  <div class="card">
    <div class="card-title">主题配色 <span id="pngThemeCount" class="hint"></span></div>
    <div id="pngThemes"></div>
  </div>
</div>`;
  }

  window.__quilloxa = { mount };

  page({
    id: 'text-png',
    title: '文字PNG制作',
    source: '文字PNG',
    icon: '✨',
    group: 6,
    desc: '透明画布炫酷文字 PNG：88 套配色主题 × 11 种特效，改参数即时预览，可叠加到封面或视频上。',
    render: skeleton,
    onMounted() { window.__quilloxa.mount(); },
  });
})();
