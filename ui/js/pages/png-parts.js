// The text-PNG parts that other pages show too: the theme grid with its search and the live
// preview stage. Each is built into a host element; element ids start with the page's prefix.
'use strict';

// The theme grid in `host`: a search box ({prefix}Search), the grid of colour cards ({prefix}Grid)
// and the no-match note ({prefix}Empty). options:
//   prefix       the ids' start
//   label(t)     the text under a card's "#id" (the theme's name unless given)
//   title(t)     a card's tooltip (themeText: "#id name · desc" unless given)
//   onPick(id)   a card was chosen (click, or Enter or Space on the focused card)
//   searchDelay  ms of quiet before the search filters (0: at every input)
// Returns { fill(themes), mark(id), filter() }. Cards are focusable buttons for the keyboard.
function pngThemeGrid(host, opts) {
  const p = opts.prefix;
  host.innerHTML = `<input type="text" id="${p}Search" class="png-search" placeholder="搜索编号或名称…">`
    + `<div id="${p}Grid" class="png-grid"></div>`
    + `<div id="${p}Empty" class="png-empty" hidden>没有匹配的主题</div>`;
  const search = host.querySelector('.png-search');
  const grid = host.querySelector('.png-grid');
  const empty = host.querySelector('.png-empty');
  const label = opts.label || ((t) => t.name);
  const title = opts.title || themeText;
  let timer = null;

  function cardOf(t) {
    const cell = el('div', 'png-cell');
    cell.dataset.id = String(t.id);
    cell.dataset.search = `${t.id} ${t.name} ${t.desc}`.toLowerCase();
    cell.title = title(t);
    cell.tabIndex = 0;
    cell.setAttribute('role', 'button');
    cell.setAttribute('aria-pressed', 'false');
    const swatch = el('div', 'png-swatch');
    swatch.style.background = `linear-gradient(135deg, ${t.text} 0%, ${t.glow} 55%, ${t.accent} 100%)`;
    const text = el('div', 'png-label');
    text.append(el('b', '', '#' + t.id), el('span', '', label(t)));
    cell.append(swatch, text);
    cell.addEventListener('click', () => opts.onPick(t.id));
    return cell;
  }

  // Scrolls the grid (and only the grid) so that the card is in view.
  function reveal(cell) {
    if (cell.hidden) return;
    const top = cell.offsetTop;
    if (top < grid.scrollTop) grid.scrollTop = top;
    else if (top + cell.offsetHeight > grid.scrollTop + grid.clientHeight) {
      grid.scrollTop = top + cell.offsetHeight - grid.clientHeight;
    }
  }

  function filter() {
    const q = search.value.trim().toLowerCase();
    let shown = 0;
    for (const cell of grid.children) {
      const show = q === '' || cell.dataset.search.includes(q);
      cell.hidden = !show;
      if (show) shown += 1;
    }
    empty.hidden = shown > 0;
  }

  search.addEventListener('input', () => {
    clearTimeout(timer);
    if (opts.searchDelay) timer = setTimeout(filter, opts.searchDelay);
    else filter();
  });

  return {
    fill(themes) {
      grid.textContent = '';
      for (const t of themes) grid.append(cardOf(t));
      filter();
    },
    // Marks the card of that theme id (none for an id no card has) and brings it into view.
    mark(id) {
      for (const cell of grid.children) {
        const on = cell.dataset.id === String(id);
        cell.classList.toggle('on', on);
        cell.setAttribute('aria-pressed', on ? 'true' : 'false');
        if (on) reveal(cell);
      }
    },
    filter,
  };
}

// The live preview stage in `host`: a holder ({prefix}StageHolder) that centres the stage
// ({prefix}Stage), the rendered text picture ({prefix}Preview) and the busy cover ({prefix}Busy);
// with `background`, a picture layer ({prefix}BgImg) under the text. options: prefix, backdrop
// ('checker', 'dark' or 'light'), background, maxHeight (420).
// Returns { stage, picture, layer, fit(ratio), busy(on), look(backdrop, hasBg) }.
function pngPreviewStage(host, opts) {
  const p = opts.prefix;
  host.innerHTML = `<div id="${p}StageHolder" class="png-stage-holder">`
    + `<div id="${p}Stage" class="png-stage ${opts.backdrop || 'dark'}">`
    + (opts.background ? `<img id="${p}BgImg" class="png-bg" alt="" hidden>` : '')
    + `<img id="${p}Preview" class="png-wm" alt="预览">`
    + `<div id="${p}Busy" class="png-busy" hidden>渲染中…</div></div></div>`;
  const holder = host.querySelector('.png-stage-holder');
  const stage = host.querySelector('.png-stage');
  const busy = host.querySelector('.png-busy');
  const maxH = opts.maxHeight || 420;
  return {
    stage,
    picture: host.querySelector('.png-wm'),
    layer: host.querySelector('.png-bg'),
    // Sizes the stage to the width / height ratio (held within 1/8..8), as large as the holder's
    // width and the height limit allow.
    fit(ratio) {
      const r = Math.min(8, Math.max(1 / 8, ratio));
      const maxW = Math.max(160, holder.clientWidth - 8);
      const [w, h] = r >= maxW / maxH ? [maxW, maxW / r] : [maxH * r, maxH];
      stage.style.width = Math.max(1, Math.round(w)) + 'px';
      stage.style.height = Math.max(1, Math.round(h)) + 'px';
    },
    busy(on) { busy.hidden = !on; },
    look(backdrop, hasBg) { stage.className = 'png-stage ' + backdrop + (hasBg ? ' has-bg' : ''); },
  };
}
