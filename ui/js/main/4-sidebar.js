// The framework, part 4: the sidebar and the theme.

function navItem(def) {
  const item = el('div', 'nav-item');
  item.dataset.page = def.id;
  item.title = def.title;
  item.tabIndex = 0;
  item.setAttribute('role', 'button');
  item.append(el('span', 'icon', def.icon), el('span', 'nav-title', def.title));
  if (def.readsLog) {
    const badge = el('span', 'nav-badge', '0');
    badge.id = 'nav-log-badge';
    badge.hidden = true;
    item.append(badge);
  }
  return item;
}

function buildSidebar() {
  const nav = document.getElementById('nav');
  nav.textContent = '';
  for (const g of NAV_GROUPS) {
    // A group lists its pages by `navOrder` (0 unless given), then in the order they registered.
    const pages = ALL_PAGES.filter((p) => p.group === g.group && p.nav !== false)
      .sort((a, b) => (a.navOrder || 0) - (b.navOrder || 0));
    if (!pages.length) continue;
    const block = el('div', 'nav-group');
    block.append(el('div', 'nav-group-title', g.title));
    for (const p of pages) block.append(navItem(p));
    nav.append(block);
  }
  markActive();
  updateRunningMarks();
  drawBadge();
}

function markActive() {
  for (const item of $$('.nav-item')) item.classList.toggle('active', item.dataset.page === currentPageId);
}

function updateRunningMarks() {
  for (const item of $$('.nav-item')) item.classList.toggle('running', runningTasks.has(item.dataset.page));
}

function drawBadge() {
  const badge = document.getElementById('nav-log-badge');
  if (!badge) return;
  const n = logState.unread;
  badge.hidden = n === 0;
  badge.textContent = n > 99 ? '99+' : String(n);
}

const ICONS = {
  sun: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/></svg>',
  moon: '<svg viewBox="0 0 24 24"><path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"/></svg>',
  gear: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/></svg>',
  left: '<svg viewBox="0 0 24 24"><path d="M15 5l-7 7 7 7"/></svg>',
  right: '<svg viewBox="0 0 24 24"><path d="M9 5l7 7-7 7"/></svg>',
};

function drawCollapseButton() {
  const app = document.getElementById('app');
  const b = document.getElementById('nav-collapse');
  if (!app || !b) return;
  const collapsed = app.classList.contains('collapsed');
  b.innerHTML = collapsed ? ICONS.right : ICONS.left;
  b.title = collapsed ? '展开功能导航' : '收起功能导航';
}

function toggleCollapse() {
  const app = document.getElementById('app');
  const collapsed = app.classList.toggle('collapsed');
  store('nav-collapsed', collapsed ? '1' : '0');
  drawCollapseButton();
}

// ---------- theme ----------

function applyTheme(theme) {
  const t = theme === 'dark' ? 'dark' : 'light';
  document.body.setAttribute('data-theme', t);
  store('app-theme', t);
  const b = document.getElementById('theme-toggle');
  if (b) {
    b.innerHTML = t === 'dark' ? ICONS.sun : ICONS.moon;
    b.title = t === 'dark' ? '切换到浅色模式' : '切换到深色模式';
  }
}

function themeSaveFailed(e) {
  appendLog({ ts: now(), source: '', level: 'error', msg: '主题保存失败：' + errText(e) });
}

// Saves the new theme into the settings. When the settings could not be read at start, the
// fallback record is not a user's record: read them again first and save only a real one.
function saveTheme(theme) {
  if (!globalSettings) return;
  if (settingsConfirmed) {
    globalSettings.theme = theme;
    invoke('save_settings', { settings: globalSettings }).catch(themeSaveFailed);
    return;
  }
  globalSettings.theme = theme;
  invoke('get_settings').then((s) => {
    globalSettings = Object.assign({}, s, { theme });
    settingsConfirmed = true;
    logState.max = Number(globalSettings.maxLogLines) || 2000;
    return invoke('save_settings', { settings: globalSettings });
  }).catch(themeSaveFailed);
}

function toggleTheme() {
  const next = document.body.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  applyTheme(next);
  saveTheme(next);
  const def = currentPageDef();
  if (def && def.onTheme) def.onTheme(next);
}
