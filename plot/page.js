// The page of a splinescan run: draws S(x) from the pp form that the data
// element holds (or from the table when it holds no pp form), the events,
// the peaks and the measured points, at the resolution of the current view.
//
// The DOM the page keeps for tests and scripts:
//   svg#plot            data-x0, data-x1, data-y0, data-y1: the view (in x and S);
//                       data-log "1" with a log y axis; data-redraw-ms: the last redraw
//   #legend [data-kind] one button per kind of mark ("maximum", ..., "data", "peak");
//                       aria-pressed "false" when hidden
//   g.markers[data-kind] the markers of a kind in the view (data-shown, data-in-view)
//   g.peak[data-peak=N] peak N: its shaded area, baseline, FWHM bar, prominence line, number
//   tr[data-peak=N]     its row of table#peaks; td[data-col] with data-value the exact number
//   window.splinescanPage  setView(x0, x1), view(), redraw(), zoomToPeak(N)
(function () {
  'use strict';

  const SVGNS = 'http://www.w3.org/2000/svg';
  const D = JSON.parse(document.getElementById('splinescan-data').textContent);
  const plot = document.getElementById('plot');
  const tip = document.getElementById('tip');
  const statusLine = document.getElementById('status');

  // ---- numbers ----------------------------------------------------------

  function num(v) {
    if (typeof v === 'number') return v;
    if (v === 'inf') return Infinity;
    if (v === '-inf') return -Infinity;
    return NaN;  // "nan", null, missing
  }

  // A little-endian float64 array from its base64 text.
  function f64(text) {
    if (!text) return new Float64Array(0);
    const bin = atob(text);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Float64Array(bytes.buffer, 0, bytes.length >> 3);
  }

  // The shortest text that reads back as the same double (as the summary writes it).
  function exact(v) {
    if (Number.isNaN(v)) return 'nan';
    if (v === Infinity) return 'inf';
    if (v === -Infinity) return '-inf';
    if (Object.is(v, -0)) return '-0';
    return String(v);
  }

  // Six significant digits, for the table and the tooltips.
  function short(v) {
    if (!Number.isFinite(v)) return exact(v);
    if (v === 0) return '0';
    const a = Math.abs(v);
    if (a >= 1e6 || a < 1e-4) return v.toExponential(5).replace(/\.?0+e/, 'e');
    return String(Number(v.toPrecision(6)));
  }

  function esc(s) {
    return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
  }

  function px(v) { return (Math.round(v * 100) / 100).toString(); }

  // ---- the curve --------------------------------------------------------

  const curve = D.curve || { from: 'none' };
  let K = 0, P = 0, brek = null, coef = null, table = null;
  if (curve.from === 'pp') {
    K = curve.order;
    P = curve.pieces;
    brek = f64(curve.brek);
    coef = f64(curve.coef);
  } else if (curve.from === 'table') {
    table = { x: f64(curve.x), S: f64(curve.S), dS: curve.dS ? f64(curve.dS) : null };
  }

  // The piece of x: the last breakpoint at or below x (piece 0 below the first).
  function pieceOf(x) {
    let lo = 0, hi = P - 1;
    if (!(x >= brek[0])) return 0;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (brek[mid] <= x) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  // S^(j)(x) on piece i: the tool's Horner chain, v = (v / d) * h + c[m].
  function onPiece(i, x, j) {
    const h = x - brek[i];
    const base = i * K;
    let v = 0, d = K - j;
    for (let m = K - 1; m >= j; m--) {
      v = (v / d) * h + coef[base + m];
      d--;
    }
    return v;
  }

  function S(x, j) {
    if (curve.from === 'pp') return j >= K ? 0 : onPiece(pieceOf(x), x, j || 0);
    if (!table || table.x.length === 0) return NaN;
    // Between two rows of the table: a straight line (the table is sorted here).
    const xs = table.x, ys = j ? table.dS : table.S;
    if (!ys) return NaN;
    let lo = 0, hi = xs.length - 1;
    if (x <= xs[0]) return ys[0];
    if (x >= xs[hi]) return ys[hi];
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (xs[mid] <= x) lo = mid; else hi = mid;
    }
    const t = (x - xs[lo]) / (xs[hi] - xs[lo]);
    return ys[lo] + t * (ys[hi] - ys[lo]);
  }
  const tableSorted = table ? isSorted(table.x) : true;

  function isSorted(a) {
    for (let i = 1; i < a.length; i++) if (!(a[i] >= a[i - 1])) return false;
    return true;
  }

  // Points of a curve given in drawing order, kept per pixel column as the
  // picture program keeps them: of a run of points in one column the first,
  // the lowest, the highest and the last.  A non-finite value breaks the line.
  function Thinner(col) {
    const xs = [], ys = [];
    // The run in one column: first (f), lowest (l), highest (h) and last (e) point, each index, x, y.
    let have = false, column = 0, index = 0;
    let fi = 0, fx = 0, fy = 0, li = 0, lx = 0, ly = 0, hi = 0, hx = 0, hy = 0, ei = 0, ex = 0, ey = 0;
    function emit(i, x, y, prev) {
      if (i === prev) return prev;
      xs.push(x);
      ys.push(y);
      return i;
    }
    function flush() {
      if (!have) return;
      have = false;
      // The four in their order; fi is the least index, ei the greatest.
      let prev = emit(fi, fx, fy, -1);
      if (li < hi) { prev = emit(li, lx, ly, prev); prev = emit(hi, hx, hy, prev); }
      else { prev = emit(hi, hx, hy, prev); prev = emit(li, lx, ly, prev); }
      emit(ei, ex, ey, prev);
    }
    return {
      add(x, y) {
        const i = index++;
        if (!Number.isFinite(x) || !Number.isFinite(y)) {
          flush();
          xs.push(NaN);
          ys.push(NaN);
          return;
        }
        const c = col(x);
        if (have && c !== column) flush();
        if (!have) {
          have = true;
          column = c;
          fi = li = hi = ei = i;
          fx = lx = hx = ex = x;
          fy = ly = hy = ey = y;
          return;
        }
        if (y < ly) { li = i; lx = x; ly = y; }
        if (y > hy) { hi = i; hx = x; hy = y; }
        ei = i; ex = x; ey = y;
      },
      finish() { flush(); return { xs, ys }; },
    };
  }

  // S at the resolution of the view [x0, x1] over W pixel columns, as
  // points (x, S) in drawing order; NaN breaks the line.
  function sampleCurve(x0, x1, W) {
    const colOf = (x) => Math.floor((x - x0) / (x1 - x0) * W);
    if (curve.from === 'pp') {
      const i0 = pieceOf(x0), i1 = pieceOf(x1);
      const pieces = i1 - i0 + 1;
      if (pieces <= W) {
        // Two points a pixel and every breakpoint in the view: the curve as it is.
        const n = 2 * W;
        const xs = [], ys = [];
        let b = i0 + 1;
        for (let s = 0; s <= n; s++) {
          const x = s === n ? x1 : x0 + (x1 - x0) * (s / n);
          while (b <= i1 && brek[b] < x) {
            if (brek[b] > x0) { xs.push(brek[b]); ys.push(onPiece(b, brek[b], 0)); }
            b++;
          }
          xs.push(x);
          ys.push(S(x, 0));
        }
        return { xs, ys };
      }
      // More pieces than columns: four points a piece (two where a column holds
      // more than eight pieces, each narrower than an eighth of a pixel), thinned per column.
      const t = Thinner(colOf);
      const per = pieces > 8 * W ? 2 : 4;
      t.add(x0, S(x0, 0));
      for (let i = i0; i <= i1; i++) {
        const a = Math.max(brek[i], x0), e = i + 1 < brek.length ? Math.min(brek[i + 1], x1) : x1;
        if (!(e > a)) continue;
        for (let q = 0; q < per; q++) {
          const x = a + (e - a) * (q / per);
          if (x > x0) t.add(x, onPiece(i, x, 0));
        }
      }
      t.add(x1, S(x1, 0));
      return t.finish();
    }
    if (table) {
      // The rows in the view and their neighbours just outside it, thinned
      // per column; a run of rows outside the view breaks the line once.
      const t = Thinner((x) => Math.min(W, Math.max(-1, colOf(x))));
      const xs = table.x, ys = table.S, n = xs.length;
      let lo = 0, hi = n;
      if (tableSorted) {
        lo = Math.max(0, lowerBound(xs, x0) - 1);
        hi = Math.min(n, lowerBound(xs, x1) + 1);
      }
      const inside = (i) => xs[i] >= x0 && xs[i] <= x1;
      const across = (i, j) => (xs[i] < x0 && xs[j] > x1) || (xs[i] > x1 && xs[j] < x0);
      let broken = true;
      for (let i = lo; i < hi; i++) {
        const keep = inside(i) || (i > lo && (inside(i - 1) || across(i - 1, i))) || (i + 1 < hi && (inside(i + 1) || across(i, i + 1)));
        if (keep) { t.add(xs[i], ys[i]); broken = false; }
        else if (!broken) { t.add(NaN, NaN); broken = true; }
      }
      return t.finish();
    }
    return { xs: [], ys: [] };
  }

  function lowerBound(a, v) {
    let lo = 0, hi = a.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (a[mid] < v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // ---- what the page draws ----------------------------------------------

  const STYLES = {
    crossing: { label: 'crossing', fill: '#1f77b4', shape: 'circle' },
    maximum: { label: 'maximum', fill: '#d62728', shape: 'up' },
    minimum: { label: 'minimum', fill: '#2ca02c', shape: 'down' },
    inflection: { label: 'inflection', fill: '#9467bd', shape: 'diamond' },
    'half-width': { label: 'half-width point', fill: '#ff7f0e', shape: 'square' },
    shoulder: { label: 'shoulder', fill: '#e377c2', shape: 'pentagon' },
  };
  const R = 5.5;  // marker radius, as in the SVG picture

  function markerPath(shape, cx, cy) {
    const poly = (pts) => 'M' + pts.map(([dx, dy]) => px(cx + dx * R) + ',' + px(cy + dy * R)).join('L') + 'Z';
    switch (shape) {
      case 'circle': return 'M' + px(cx - R) + ',' + px(cy) + 'a' + R + ',' + R + ' 0 1,0 ' + 2 * R + ',0a' + R + ',' + R + ' 0 1,0 ' + -2 * R + ',0Z';
      case 'up': return poly([[0, -1.3], [1.15, 0.75], [-1.15, 0.75]]);
      case 'down': return poly([[0, 1.3], [1.15, -0.75], [-1.15, -0.75]]);
      case 'diamond': return poly([[0, -1.3], [1, 0], [0, 1.3], [-1, 0]]);
      case 'pentagon': return poly([[0, -1.2], [1.14, -0.37], [0.71, 0.97], [-0.71, 0.97], [-1.14, -0.37]]);
      case 'square': return 'M' + px(cx - 0.9 * R) + ',' + px(cy - 0.9 * R) + 'h' + 1.8 * R + 'v' + 1.8 * R + 'h' + -1.8 * R + 'Z';
      default: return 'M' + px(cx - R) + ',' + px(cy - R) + 'L' + px(cx + R) + ',' + px(cy + R) + 'M' + px(cx - R) + ',' + px(cy + R) + 'L' + px(cx + R) + ',' + px(cy - R);
    }
  }

  // The events of each kind, sorted by x (with their order in the summary).
  const kinds = (D.kinds || []).map((k) => {
    const x = f64(k.x), s = f64(k.S), ds = k.dS ? f64(k.dS) : null;
    let order = null;
    if (!isSorted(x)) {
      // NaN last (an event whose x is not a number is held, never drawn).
      order = Array.from(x.keys()).sort((a, b) => (Number.isNaN(x[a]) - Number.isNaN(x[b])) || x[a] - x[b] || a - b);
    }
    const take = (a) => (order && a ? Float64Array.from(order, (i) => a[i]) : a);
    return {
      kind: k.kind, count: k.count, embedded: k.embedded, style: STYLES[k.kind] || { label: k.kind, fill: 'none', shape: 'cross' },
      x: take(x), S: take(s), dS: take(ds), shown: !k.hidden, drawn: [],
    };
  });
  // The known kinds in the legend's order, then newer ones as they came.
  const KNOWN = Object.keys(STYLES);
  const rank = (k) => (KNOWN.includes(k.kind) ? KNOWN.indexOf(k.kind) : KNOWN.length);
  kinds.sort((a, b) => rank(a) - rank(b));

  // The peaks, as columns; N is the index + 1.  With dips the dips come
  // among them in x order: sign -1 (their depth and continuum depth count
  // down from S to the dip's bottom), numbered d1, d2, ... in their own table.
  const peaks = (() => {
    if (!D.peaks) return null;
    const c = {};
    for (const name of Object.keys(D.peaks.cols)) c[name] = f64(D.peaks.cols[name]);
    return { n: D.peaks.count, total: D.peaks.total, c, has: D.peaks.has || {},
      peaksTotal: D.peaks.peaks_total, dipsTotal: D.peaks.dips_total };
  })();
  const sign = (i) => (peaks.c.sign ? peaks.c.sign[i] : 1);
  const label = (i) => (peaks.c.label ? (sign(i) < 0 ? 'd' : '') + peaks.c.label[i] : String(i + 1));

  const data = D.data ? { x: f64(D.data.x), y: f64(D.data.y), count: D.data.count, embedded: D.data.embedded } : null;
  const levels = (D.levels || []).map((h) => ({ cls: h.cls, label: h.label, value: num(h.value), colour: h.colour, dash: h.dash }));

  // ---- the view ----------------------------------------------------------

  const full = [num(D.full[0]), num(D.full[1])];
  const view = { x0: full[0], x1: full[1], y0: 0, y1: 1, log: false };
  if (D.xrange) {
    view.x0 = num(D.xrange[0]);
    view.x1 = num(D.xrange[1]);
  }
  const shownKinds = { data: true, peak: true, level: true };
  let highlighted = 0;  // the peak N highlighted, 0 for none
  let W = 900, H = 470;
  const M = { left: 78, right: 16, top: 14, bottom: 46 };
  let frame = null;     // what the last redraw drew, for the pointer

  function setView(x0, x1) {
    if (!(x1 > x0)) [x0, x1] = [x1, x0];
    const mid = x0 / 2 + x1 / 2;
    const least = Math.max(Math.abs(mid) * 4e-14, 1e-300);
    if (!(x1 - x0 >= least)) { x0 = mid - least / 2; x1 = mid + least / 2; }
    if (!Number.isFinite(x0) || !Number.isFinite(x1)) return;
    view.x0 = x0;
    view.x1 = x1;
    redraw();
  }

  function ticks(lo, hi, target) {
    if (!(hi > lo)) return { step: 0, values: [] };
    const rough = (hi / 2 - lo / 2) * 2 / target;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    let step = 10 * power;
    for (const m of [1, 2, 5]) if (m * power >= rough) { step = m * power; break; }
    const first = Math.ceil(lo / step), last = Math.floor(hi / step);
    const values = [];
    if (last - first < 100) for (let i = first; i <= last; i++) values.push(i * step === 0 ? 0 : i * step);
    return { step, values };
  }

  function tickLabel(v, step) {
    if (v === 0) return '0';
    const se = Math.floor(Math.log10(step)), ve = Math.floor(Math.log10(Math.abs(v)));
    if (ve >= 6 || ve <= -5 || se <= -5) return v.toExponential(Math.max(0, Math.min(20, ve - se)));
    return v.toFixed(Math.max(0, Math.min(20, -se)));
  }

  // ---- drawing ---------------------------------------------------------------

  function redraw() {
    const t0 = performance.now();
    const box = plot.parentNode.getBoundingClientRect();
    W = Math.max(320, Math.floor(box.width || 900));
    H = Math.max(260, Math.min(560, Math.round(W * 0.5)));
    plot.setAttribute('width', W);
    plot.setAttribute('height', H);
    plot.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
    const L = M.left, Rt = W - M.right, T = M.top, B = H - M.bottom;
    const cols = Math.max(1, Math.round(Rt - L));
    const { x0, x1 } = view;

    const samples = sampleCurve(x0, x1, cols);
    const phase = { sample: performance.now() - t0 };

    // y from what the view shows: the curve, the points, the events.
    let lo = Infinity, hi = -Infinity;
    const take = (v) => { if (Number.isFinite(v) && (!view.log || v > 0)) { if (v < lo) lo = v; if (v > hi) hi = v; } };
    for (const v of samples.ys) take(v);
    if (data && shownKinds.data) {
      for (let i = 0; i < data.x.length; i++) if (data.x[i] >= x0 && data.x[i] <= x1) take(data.y[i]);
    }
    for (const k of kinds) {
      if (!k.shown) continue;
      const a = lowerBound(k.x, x0), b = lowerBound(k.x, x1 + 0);
      // Only a sample of a long run sets the range: the curve holds the rest.
      const step = Math.max(1, Math.floor((b - a) / 2000));
      for (let i = a; i < b; i += step) take(k.S[i]);
    }
    if (!(hi >= lo)) { lo = view.log ? 0.1 : 0; hi = view.log ? 1 : 1; }
    let y0, y1;
    if (view.log) {
      let l0 = Math.log10(lo), l1 = Math.log10(hi);
      if (l1 - l0 < 1e-9) { l0 -= 0.5; l1 += 0.5; }
      const pad = (l1 - l0) * 0.06;
      y0 = Math.pow(10, l0 - pad);
      y1 = Math.pow(10, l1 + pad);
    } else {
      if (hi === lo) { const room = lo === 0 ? 1 : Math.abs(lo) * 0.1; lo -= room; hi += room; }
      const pad = (hi / 2 - lo / 2) * 2 * 0.06;
      y0 = lo - pad;
      y1 = hi + pad;
    }
    view.y0 = y0;
    view.y1 = y1;

    const sx = (x) => L + (x - x0) / (x1 - x0) * (Rt - L);
    const ly0 = Math.log10(y0), ly1 = Math.log10(y1);
    const sy = view.log
      ? (y) => (y > 0 ? B - (Math.log10(y) - ly0) / (ly1 - ly0) * (B - T) : B + 1e4)
      : (y) => B - (y - y0) / (y1 - y0) * (B - T);
    const clampY = (Y) => Math.max(T - 2000, Math.min(B + 2000, Y));

    const parts = [];
    parts.push('<defs><clipPath id="clip"><rect x="' + L + '" y="' + T + '" width="' + (Rt - L) + '" height="' + (B - T) + '"/></clipPath></defs>');
    phase.fit = performance.now() - t0;
    parts.push(axes(L, Rt, T, B, sx, sy, x0, x1, y0, y1));

    // The curve in pixels; per column its highest and lowest pixel, for the labels.
    const top = new Float64Array(cols + 2).fill(Infinity), bottom = new Float64Array(cols + 2).fill(-Infinity);
    let d = '', pen = false;
    const X = new Float64Array(samples.xs.length), Y = new Float64Array(samples.xs.length);
    for (let i = 0; i < samples.xs.length; i++) {
      const xv = samples.xs[i], yv = samples.ys[i];
      if (!Number.isFinite(xv) || !Number.isFinite(yv) || (view.log && !(yv > 0))) { pen = false; X[i] = NaN; continue; }
      const Xp = sx(xv), Yp = clampY(sy(yv));
      X[i] = Xp;
      Y[i] = Yp;
      d += (pen ? 'L' : 'M') + px(Xp) + ',' + px(Yp);
      pen = true;
      const c = Math.floor(Xp - L);
      if (c >= 0 && c <= cols) { if (Yp < top[c]) top[c] = Yp; if (Yp > bottom[c]) bottom[c] = Yp; }
    }
    // Segments between samples pass through the columns between them.
    for (let i = 1; i < X.length; i++) {
      if (!Number.isFinite(X[i]) || !Number.isFinite(X[i - 1])) continue;
      const a = Math.max(0, Math.floor(Math.min(X[i - 1], X[i]) - L)), b = Math.min(cols, Math.floor(Math.max(X[i - 1], X[i]) - L));
      const lo2 = Math.min(Y[i - 1], Y[i]), hi2 = Math.max(Y[i - 1], Y[i]);
      for (let c = a; c <= b; c++) { if (lo2 < top[c]) top[c] = lo2; if (hi2 > bottom[c]) bottom[c] = hi2; }
    }

    parts.push('<g class="levels" clip-path="url(#clip)">' + (shownKinds.level ? levelLines(L, Rt, T, B, sy) : '') + '</g>');
    parts.push('<g class="data-points" data-kind="data" clip-path="url(#clip)"' + (shownKinds.data ? '' : ' display="none"') + '>' + dataPoints(L, Rt, T, B, sx, sy) + '</g>');
    phase.line = performance.now() - t0;
    const peakSvg = shownKinds.peak ? peakMarks(L, Rt, T, B, sx, sy, samples, top, bottom, cols) : { svg: '', shown: 0, inView: 0 };
    phase.peaks = performance.now() - t0;
    parts.push('<g class="peaks" clip-path="url(#clip)">' + peakSvg.svg + '</g>');
    parts.push('<path class="curve" clip-path="url(#clip)" d="' + d + '"/>');
    const markerNotes = [];
    parts.push(markers(L, Rt, T, B, sx, sy, markerNotes));
    phase.markers = performance.now() - t0;
    parts.push('<rect class="select" x="0" y="' + T + '" width="0" height="' + (B - T) + '" display="none"/>');
    parts.push('<circle class="cursor" r="4" cx="-10" cy="-10" display="none"/>');
    plot.innerHTML = parts.join('');
    phase.dom = performance.now() - t0;
    api.phases = phase;

    frame = { L, Rt, T, B, sx, sy, x0, x1 };
    plot.setAttribute('data-x0', exact(x0));
    plot.setAttribute('data-x1', exact(x1));
    plot.setAttribute('data-y0', exact(y0));
    plot.setAttribute('data-y1', exact(y1));
    plot.setAttribute('data-log', view.log ? '1' : '0');

    const said = ['x from ' + short(x0) + ' to ' + short(x1)];
    if (peaks && shownKinds.peak && peakSvg.inView > peakSvg.shown)
      said.push(peakSvg.shown + ' of the ' + peakSvg.inView + ' peaks in the view drawn (the most prominent; zoom in for the others)');
    for (const n of markerNotes) said.push(n);
    statusLine.textContent = said.join(' \u00b7 ');
    const ms = performance.now() - t0;
    plot.setAttribute('data-redraw-ms', ms.toFixed(2));
    api.lastRedrawMs = ms;
  }

  function axes(L, Rt, T, B, sx, sy, x0, x1, y0, y1) {
    let g = '<g class="grid">', t = '<g class="ticks">';
    const xt = ticks(x0, x1, Math.max(3, Math.round((Rt - L) / 95)));
    for (const v of xt.values) {
      const X = px(sx(v));
      g += '<line x1="' + X + '" y1="' + T + '" x2="' + X + '" y2="' + B + '"/>';
      t += '<line x1="' + X + '" y1="' + B + '" x2="' + X + '" y2="' + (B + 5) + '"/><text x="' + X + '" y="' + (B + 18) + '" text-anchor="middle">' + tickLabel(v, xt.step) + '</text>';
    }
    let yv = [];
    if (view.log) {
      // Powers of ten; over few decades 1, 2 and 5 times them; over less, linear steps.
      const a = Math.floor(Math.log10(y0)), b = Math.ceil(Math.log10(y1));
      const label = (m, e) => (Math.abs(e) >= 4 ? m + 'e' + e : String(Number((m * Math.pow(10, e)).toPrecision(12))));
      for (const mantissas of [[1, 2, 5], [1]]) {
        yv = [];
        const every = mantissas.length === 1 ? Math.max(1, Math.ceil((b - a) / 8)) : 1;
        for (let e = a; e <= b; e += every)
          for (const m of mantissas) {
            const v = m * Math.pow(10, e);
            if (v >= y0 && v <= y1) yv.push([v, label(m, e)]);
          }
        if (yv.length <= 10) break;
      }
      if (yv.length < 3) {
        const lt = ticks(y0, y1, 6);
        yv = lt.values.filter((v) => v > 0).map((v) => [v, tickLabel(v, lt.step)]);
      }
    } else {
      const yt = ticks(y0, y1, Math.max(3, Math.round((B - T) / 60)));
      yv = yt.values.map((v) => [v, tickLabel(v, yt.step)]);
    }
    for (const [v, label] of yv) {
      const Y = px(sy(v));
      g += '<line x1="' + L + '" y1="' + Y + '" x2="' + Rt + '" y2="' + Y + '"/>';
      t += '<line x1="' + (L - 5) + '" y1="' + Y + '" x2="' + L + '" y2="' + Y + '"/><text x="' + (L - 8) + '" y="' + Y + '" text-anchor="end" dominant-baseline="central">' + label + '</text>';
    }
    g += '</g>';
    t += '</g>';
    const frameRect = '<rect class="frame" x="' + L + '" y="' + T + '" width="' + (Rt - L) + '" height="' + (B - T) + '"/>';
    const labels = '<text class="axis-label" x="' + (L + Rt) / 2 + '" y="' + (B + 38) + '" text-anchor="middle">x</text>' +
      '<text class="axis-label" transform="rotate(-90 16 ' + (T + B) / 2 + ')" x="16" y="' + (T + B) / 2 + '" text-anchor="middle">S(x)' + (view.log ? ', log scale' : '') + '</text>';
    return g + frameRect + t + labels;
  }

  function levelLines(L, Rt, T, B, sy) {
    let s = '';
    for (const h of levels) {
      if (!Number.isFinite(h.value)) continue;
      const Y = sy(h.value);
      if (!(Y >= T - 1 && Y <= B + 1)) continue;
      s += '<g class="hline ' + esc(h.cls) + '"><line x1="' + L + '" y1="' + px(Y) + '" x2="' + Rt + '" y2="' + px(Y) + '" stroke="' + h.colour +
        '" stroke-width="1.2" stroke-dasharray="' + h.dash + '"/><text x="' + (Rt - 4) + '" y="' + px(Y - 4 < T + 12 ? Y + 14 : Y - 4) +
        '" text-anchor="end" fill="' + h.colour + '">' + esc(h.label) + ' ' + short(h.value) + '</text><title>' + esc(h.label) + ' S = ' + exact(h.value) + '</title></g>';
    }
    if (D.fwhm && Number.isFinite(num(D.fwhm.level))) {
      const f = D.fwhm, Y = sy(num(f.level));
      const l = Number.isFinite(num(f.left)) ? num(f.left) : view.x0, r = Number.isFinite(num(f.right)) ? num(f.right) : view.x1;
      let X1 = frame0sx(l), X2 = frame0sx(r);
      if (X2 - X1 < 10) { const m = (X1 + X2) / 2; X1 = m - 5; X2 = m + 5; }
      s += '<g class="fwhm"><line x1="' + px(X1) + '" y1="' + px(Y) + '" x2="' + px(X2) + '" y2="' + px(Y) + '" stroke="#ff7f0e" stroke-width="3" stroke-opacity="0.75"/>' +
        '<title>FWHM = ' + exact(num(f.width)) + '\nfrom x = ' + exact(num(f.left)) + ' to x = ' + exact(num(f.right)) + '</title></g>';
    }
    return s;
  }
  // The x scale of the view being drawn (set by redraw before the layers).
  function frame0sx(x) { return M.left + (x - view.x0) / (view.x1 - view.x0) * (W - M.right - M.left); }

  function dataPoints(L, Rt, T, B, sx, sy) {
    if (!data) return '';
    const cw = Math.ceil((Rt - L) / 2) + 1, ch = Math.ceil((B - T) / 2) + 1;
    const taken = new Uint8Array(cw * ch);
    let d = '';
    for (let i = 0; i < data.x.length; i++) {
      const x = data.x[i], y = data.y[i];
      if (!(x >= view.x0 && x <= view.x1) || !Number.isFinite(y)) continue;
      const X = sx(x), Y = sy(y);
      if (!(Y >= T && Y <= B)) continue;
      const cell = Math.floor((Y - T) / 2) * cw + Math.floor((X - L) / 2);
      if (taken[cell]) continue;
      taken[cell] = 1;
      d += 'M' + px(X - 2.2) + ',' + px(Y) + 'a2.2,2.2 0 1,0 4.4,0a2.2,2.2 0 1,0 -4.4,0';
    }
    return '<path fill="#17becf" d="' + d + '"/>';
  }

  // The markers of each kind in the view.  Markers closer than their size
  // would cover one another and the curve: of such a group one is drawn
  // (for maxima the highest, for minima the lowest, else the first) and the
  // others are counted as hidden.
  function markers(L, Rt, T, B, sx, sy, notes) {
    let out = '';
    const cell = 2 * R;
    for (const k of kinds) {
      k.drawn = [];
      const a = lowerBound(k.x, view.x0);
      let b = a;
      while (b < k.x.length && k.x[b] <= view.x1) b++;
      const inView = b - a;
      if (k.shown && inView > 0) {
        // Candidates: per column of 2 pixels the first, the lowest and the highest
        // (a marker is 11 pixels wide: no finer columns are needed).
        const cand = [];
        const xv = k.x, Sv = k.S;
        const scale = (Rt - L) / (view.x1 - view.x0) / 2, origin = (L - view.x0 * scale * 2) / 2;
        let col = -1, first = -1, low = -1, high = -1;
        const flush = () => {
          if (first < 0) return;
          cand.push(first);
          if (low !== first) cand.push(low);
          if (high !== first && high !== low) cand.push(high);
        };
        for (let i = a; i < b; i++) {
          const c = Math.floor(xv[i] * scale + origin);
          if (c !== col) { flush(); col = c; first = low = high = i; continue; }
          if (Sv[i] < Sv[low]) low = i;
          if (Sv[i] > Sv[high]) high = i;
        }
        flush();
        if (k.kind === 'maximum') cand.sort((p, q) => Sv[q] - Sv[p] || p - q);
        else if (k.kind === 'minimum') cand.sort((p, q) => Sv[p] - Sv[q] || p - q);
        else cand.sort((p, q) => p - q);
        const grid = new Map();
        let d = '';
        for (const i of cand) {
          const X = sx(k.x[i]);
          let Y = sy(k.S[i]);
          if (!Number.isFinite(Y)) Y = k.S[i] > 0 ? T : B;
          if (Y < T - R || Y > B + R) continue;
          const gx = Math.floor(X / cell), gy = Math.floor(Y / cell);
          let clash = false;
          for (let u = gx - 1; u <= gx + 1 && !clash; u++)
            for (let v = gy - 1; v <= gy + 1 && !clash; v++) {
              const list = grid.get(u * 100003 + v);
              if (list) for (const [PX, PY] of list) if (Math.abs(PX - X) < cell && Math.abs(PY - Y) < cell) { clash = true; break; }
            }
          if (clash) continue;
          const key = gx * 100003 + gy;
          if (!grid.has(key)) grid.set(key, []);
          grid.get(key).push([X, Y]);
          k.drawn.push([X, Y, i]);
          d += markerPath(k.style.shape, X, Y);
        }
        const stroke = k.style.shape === 'cross' ? ' fill="none" stroke="#555" stroke-width="2"' : ' fill="' + k.style.fill + '" stroke="#222" stroke-width="1"';
        out += '<g class="markers" data-kind="' + esc(k.kind) + '" data-shown="' + k.drawn.length + '" data-in-view="' + inView + '"><path' + stroke + ' d="' + d + '"/></g>';
        if (k.drawn.length < inView)
          notes.push(k.style.label + ': ' + k.drawn.length + ' of ' + inView + ' in the view drawn (' + (inView - k.drawn.length) + ' hidden, closer than a marker; zoom in)');
      } else {
        out += '<g class="markers" data-kind="' + esc(k.kind) + '" data-shown="0" data-in-view="' + inView + '" display="none"></g>';
      }
    }
    return out;
  }

  // The baseline of peak i at x: the segment its area is taken above.
  function baseAt(i, x) {
    const c = peaks.c;
    const x0 = c.bl_x0[i], s0 = c.bl_S0[i], x1 = c.bl_x1[i], s1 = c.bl_S1[i];
    if (!Number.isFinite(s0)) return NaN;
    if (x1 === x0) return s0;
    return s0 + (s1 - s0) * ((x - x0) / (x1 - x0));
  }

  // Peaks in the view: each peak's area shaded down to its baseline segment,
  // its FWHM bar, its prominence line and its number.  Of many peaks only
  // the most prominent, one per 5 pixels and 300 at most, are drawn.
  function peakMarks(L, Rt, T, B, sx, sy, samples, top, bottom, cols) {
    if (!peaks || peaks.n === 0) return { svg: '', shown: 0, inView: 0 };
    const c = peaks.c;
    const a = lowerBound(c.x, view.x0);
    let b = a;
    while (b < peaks.n && c.x[b] <= view.x1) b++;
    const inView = b - a;
    let chosen = [];
    const best = new Map();
    for (let i = a; i < b; i++) {
      const col = Math.floor((sx(c.x[i]) - L) / 5);
      const j = best.get(col);
      if (j === undefined || c.prominence[i] > c.prominence[j]) best.set(col, i);
    }
    chosen = Array.from(best.values());
    const cap = 300;
    if (chosen.length > cap) chosen = chosen.sort((p, q) => c.prominence[q] - c.prominence[p]).slice(0, cap);
    if (highlighted && !chosen.includes(highlighted - 1) && highlighted - 1 >= a && highlighted - 1 < b) chosen.push(highlighted - 1);
    chosen.sort((p, q) => p - q);
    // Points of a shaded area: at most this many a peak when the areas are many.
    const perPeak = Math.max(24, Math.floor(20000 / Math.max(1, chosen.length)));
    const xsS = samples.xs;
    const sorted = curve.from === 'pp' || tableSorted;
    let svg = '';
    const labels = [];  // boxes taken by numbers: [x0, y0, x1, y1]
    const byProminence = chosen.slice().sort((p, q) => c.prominence[q] - c.prominence[p]);
    const labelAt = new Map();
    for (const i of byProminence) labelAt.set(i, placeLabel(i, sx, sy, top, bottom, cols, L, T, B, labels));
    for (const i of chosen) {
      const N = i + 1;
      let g = '';
      // The shaded area from start to end, between the curve and the baseline.
      const s = c.start[i], e = c.end[i];
      if (Number.isFinite(s) && Number.isFinite(e) && e > s && Number.isFinite(baseAt(i, s))) {
        const u = Math.max(s, view.x0), v = Math.min(e, view.x1);
        if (v > u) {
          let pts = [[u, S(u, 0)]];
          if (sorted) {
            const from = lowerBound(xsS, u), to = lowerBound(xsS, v);
            const step = Math.max(1, Math.ceil((to - from) / perPeak));
            for (let q = from; q < to; q += step) if (xsS[q] > u && xsS[q] < v && Number.isFinite(samples.ys[q])) pts.push([xsS[q], samples.ys[q]]);
          }
          pts.push([v, S(v, 0)]);
          let dd = '';
          for (const [x, y] of pts) if (Number.isFinite(y)) dd += (dd ? 'L' : 'M') + px(sx(x)) + ',' + px(clampYPix(sy(y), T, B));
          const bu = baseAt(i, u), bv = baseAt(i, v);
          dd += 'L' + px(sx(v)) + ',' + px(clampYPix(sy(bv), T, B)) + 'L' + px(sx(u)) + ',' + px(clampYPix(sy(bu), T, B)) + 'Z';
          g += '<path class="area" d="' + dd + '"/>';
          g += '<line class="base" x1="' + px(sx(u)) + '" y1="' + px(clampYPix(sy(bu), T, B)) + '" x2="' + px(sx(v)) + '" y2="' + px(clampYPix(sy(bv), T, B)) + '"/>';
        }
      }
      const X = sx(c.x[i]), Ya = sy(c.S[i]), up = sign(i);
      // The prominence: a line down from the apex (a dip's depth: up from its bottom), at least 10 pixels long.
      const bottomS = c.S[i] - up * c.prominence[i];
      if (Number.isFinite(bottomS) && Number.isFinite(Ya)) {
        let Yb = clampYPix(sy(bottomS), T, B);
        if (up > 0 && Yb - Ya < 10) Yb = Ya + 10;
        if (up < 0 && Ya - Yb < 10) Yb = Ya - 10;
        g += '<line class="prominence" x1="' + px(X) + '" y1="' + px(Ya) + '" x2="' + px(X) + '" y2="' + px(Yb) + '"/>';
      }
      // The FWHM at half the height above the baseline, at least 10 pixels wide.
      const fl = c.fwhm_left[i], fr = c.fwhm_right[i];
      const half = Number.isFinite(c.height[i]) ? c.S[i] - up * c.height[i] / 2 : NaN;
      if (Number.isFinite(half) && (Number.isFinite(fl) || Number.isFinite(fr))) {
        let X1 = sx(Number.isFinite(fl) ? fl : Math.max(c.start[i], view.x0));
        let X2 = sx(Number.isFinite(fr) ? fr : Math.min(c.end[i], view.x1));
        if (!Number.isFinite(X1)) X1 = L;
        if (!Number.isFinite(X2)) X2 = Rt;
        if (X2 - X1 < 10) { const m = (X1 + X2) / 2; X1 = m - 5; X2 = m + 5; }
        const Yh = px(clampYPix(sy(half), T, B));
        g += '<line class="bar' + (Number.isFinite(fl) && Number.isFinite(fr) ? '' : ' censored') + '" x1="' + px(X1) + '" y1="' + Yh + '" x2="' + px(X2) + '" y2="' + Yh + '"/>';
      }
      const at = labelAt.get(i);
      if (at) g += '<text x="' + px(at[0]) + '" y="' + px(at[1]) + '" text-anchor="middle">' + label(i) + '</text>';
      g += '<title>' + esc(peakTitle(i)) + '</title>';
      svg += '<g class="peak' + (up < 0 ? ' dip' : '') + (N === highlighted ? ' highlight' : '') + '" data-peak="' + N + '">' + g + '</g>';
    }
    return { svg, shown: chosen.length, inView };
  }

  function clampYPix(Y, T, B) { return Number.isFinite(Y) ? Math.max(T - 50, Math.min(B + 50, Y)) : B + 50; }

  // Where the number of peak i goes: above the curve over the label's width
  // (the curve's highest pixel there), clear of the numbers placed before;
  // else below the curve; null when neither fits inside the frame.
  function placeLabel(i, sx, sy, top, bottom, cols, L, T, B, taken) {
    const c = peaks.c;
    const text = label(i), w = 7.6 * text.length + 4, h = 13;
    const X = sx(c.x[i]);
    const a = Math.max(0, Math.floor(X - w / 2 - L)), b = Math.min(cols, Math.ceil(X + w / 2 - L));
    let hiPix = Infinity, loPix = -Infinity;
    for (let q = a; q <= b; q++) { if (top[q] < hiPix) hiPix = top[q]; if (bottom[q] > loPix) loPix = bottom[q]; }
    // Clear of the apex's marker (a triangle 7 pixels high) as well.
    const Ya = sy(c.S[i]);
    if (Number.isFinite(Ya)) { hiPix = Math.min(hiPix, Ya - 8); }
    const clear = (x0, y0) => taken.every((r) => x0 + w <= r[0] || x0 >= r[2] || y0 + h <= r[1] || y0 >= r[3]);
    const tries = [];
    for (let s = 0; s < 4; s++) tries.push(hiPix - 4 - h - s * (h + 2));      // above the curve, stacked
    for (let s = 0; s < 2; s++) tries.push(loPix + 4 + s * (h + 2));           // below it
    for (const y0 of tries) {
      if (!Number.isFinite(y0) || y0 < T + 1 || y0 + h > B - 1) continue;
      const x0 = Math.max(L + 1, Math.min(X - w / 2, W - M.right - 1 - w));
      if (!clear(x0, y0)) continue;
      taken.push([x0, y0, x0 + w, y0 + h]);
      return [x0 + w / 2, y0 + h - 2];
    }
    return null;
  }

  function peakTitle(i) {
    const c = peaks.c;
    const dip = sign(i) < 0, n = peaks.c.label ? peaks.c.label[i] : i + 1;
    const lines = [(dip ? 'dip ' : 'peak ') + n + ' at x = ' + exact(c.x[i]), 'S = ' + exact(c.S[i]), (dip ? 'depth = ' : 'prominence = ') + exact(c.prominence[i])];
    if (Number.isFinite(c.height[i])) lines.push((dip ? 'continuum depth = ' : 'height = ') + exact(c.height[i]));
    if (Number.isFinite(c.area[i])) lines.push('area = ' + exact(c.area[i]) + ' from ' + exact(c.start[i]) + ' to ' + exact(c.end[i]));
    lines.push('FWHM = ' + (Number.isFinite(c.fwhm[i]) ? exact(c.fwhm[i]) : 'censored'));
    return lines.join('\n');
  }

  // ---- the legend ---------------------------------------------------------

  function legend() {
    const box = document.getElementById('legend');
    const swatch = (shape, fill) => '<svg viewBox="0 0 16 14" aria-hidden="true"><path d="' + (() => {
      const p = markerPath(shape, 8, 7);
      return p;
    })() + '" fill="' + (shape === 'cross' ? 'none' : fill) + '" stroke="' + (shape === 'cross' ? '#555' : '#222') + '" transform="translate(8 7) scale(0.9) translate(-8 -7)"/></svg>';
    let html = '';
    for (const k of kinds)
      html += '<button type="button" data-kind="' + esc(k.kind) + '" aria-pressed="' + k.shown + '">' + swatch(k.style.shape, k.style.fill) + esc(k.style.label) + ' (' + k.count + ')</button>';
    if (data) html += '<button type="button" data-kind="data" aria-pressed="true"><svg viewBox="0 0 16 14" aria-hidden="true"><circle cx="8" cy="7" r="3" fill="#17becf"/></svg>data (' + data.count + ')</button>';
    if (peaks) html += '<button type="button" data-kind="peak" aria-pressed="true"><svg viewBox="0 0 16 14" aria-hidden="true"><path d="M1,13 Q8,-6 15,13Z" fill="#8c564b" fill-opacity="0.3" stroke="#8c564b"/></svg>' +
      (peaks.c.sign ? 'peak (' + peaks.peaksTotal + '), dip (' + peaks.dipsTotal + ')' : 'peak (' + peaks.total + ')') + '</button>';
    if (levels.length) html += '<button type="button" data-kind="level" aria-pressed="true"><svg viewBox="0 0 16 14" aria-hidden="true"><line x1="1" y1="7" x2="15" y2="7" stroke="#777" stroke-dasharray="3 2"/></svg>levels</button>';
    box.innerHTML = html;
    box.addEventListener('click', (ev) => {
      const btn = ev.target.closest('button[data-kind]');
      if (!btn) return;
      const kind = btn.getAttribute('data-kind');
      const on = btn.getAttribute('aria-pressed') !== 'true';
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
      const k = kinds.find((q) => q.kind === kind);
      if (k) k.shown = on; else shownKinds[kind] = on;
      redraw();
    });
  }

  // ---- the table ------------------------------------------------------------

  const COLUMNS = [
    ['n', '#', (i) => i + 1],
    ['kind', 'kind', (i) => sign(i) < 0],
    ['x', 'x', (i) => peaks.c.x[i]],
    ['height', 'height', (i) => peaks.c.height[i]],
    ['area', 'area', (i) => peaks.c.area[i]],
    ['area_percent', 'area %', (i) => peaks.c.area_percent[i]],
    ['fwhm', 'FWHM', (i) => peaks.c.fwhm[i]],
    ['asymmetry', 'asymmetry', (i) => peaks.c.asymmetry[i]],
    ['resolution', 'resolution', (i) => peaks.c.resolution[i]],
  ];

  function buildTable() {
    const tableEl = document.getElementById('peaks');
    if (!peaks || peaks.n === 0) return;
    const cols = COLUMNS.filter(([name]) => (name !== 'resolution' || peaks.has.resolution) && (name !== 'kind' || peaks.c.sign));
    const what = peaks.c.sign ? ' peaks and dips' : ' peaks';
    let html = '<caption>' + (peaks.total > peaks.n ? peaks.n + ' of the ' + peaks.total + what : peaks.n + (peaks.n === 1 && !peaks.c.sign ? ' peak' : what)) +
      (peaks.has.area_percent ? '' : '; area % of the sum of the areas in the table') + '</caption><thead><tr>';
    for (const [name, label] of cols) html += '<th data-col="' + name + '" scope="col">' + label + '</th>';
    html += '</tr></thead><tbody>';
    const rows = [];
    for (let i = 0; i < peaks.n; i++) {
      let r = '<tr data-peak="' + (i + 1) + '">';
      for (const [name, , get] of cols) {
        const v = get(i);
        r += name === 'n' ? '<td data-col="n" data-value="' + v + '">' + label(i) + '</td>'
          : name === 'kind' ? '<td data-col="kind" data-value="' + (v ? 1 : 0) + '">' + (v ? 'dip' : 'peak') + '</td>'
          : '<td data-col="' + name + '" data-value="' + exact(v) + '" title="' + exact(v) + '">' + (Number.isNaN(v) ? '\u2014' : short(v)) + '</td>';
      }
      rows.push(r + '</tr>');
    }
    html += rows.join('') + '</tbody>';
    tableEl.innerHTML = html;
    const body = tableEl.tBodies[0];
    let sortCol = 'n', sortDir = 1;
    tableEl.tHead.addEventListener('click', (ev) => {
      const th = ev.target.closest('th[data-col]');
      if (!th) return;
      const col = th.getAttribute('data-col');
      sortDir = col === sortCol ? -sortDir : 1;
      sortCol = col;
      const get = cols.find((q) => q[0] === col)[2];
      const order = Array.from({ length: peaks.n }, (_, i) => i);
      // NaN (no value) last in either direction.
      order.sort((p, q) => {
        const a = get(p), b = get(q);
        if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) - Number.isNaN(b) || p - q;
        return (a - b) * sortDir || p - q;
      });
      const rowsNow = body.rows;
      const byN = new Array(peaks.n);
      for (const r of rowsNow) byN[Number(r.getAttribute('data-peak')) - 1] = r;
      const frag = document.createDocumentFragment();
      for (const i of order) frag.appendChild(byN[i]);
      body.appendChild(frag);
      for (const h of tableEl.tHead.rows[0].cells) h.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', sortDir > 0 ? 'ascending' : 'descending');
    });
    body.addEventListener('click', (ev) => {
      const tr = ev.target.closest('tr[data-peak]');
      if (tr) zoomToPeak(Number(tr.getAttribute('data-peak')));
    });
    body.addEventListener('mouseover', (ev) => {
      const tr = ev.target.closest('tr[data-peak]');
      if (tr) markPeak(Number(tr.getAttribute('data-peak')), false);
    });
  }

  // The view around peak N: its FWHM three times over on each side, or its
  // limits when it has no width; the apex always inside.
  function zoomToPeak(N) {
    const i = N - 1, c = peaks.c;
    const x = c.x[i];
    let w = c.fwhm[i];
    if (!(w > 0)) w = c.wp[i];
    let a, b;
    if (w > 0) { a = x - 3 * w; b = x + 3 * w; }
    else if (c.end[i] > c.start[i]) { a = c.start[i]; b = c.end[i]; }
    else { const span = (full[1] - full[0]) / 50; a = x - span; b = x + span; }
    if (!(a < x)) a = x - (b - x);
    if (!(b > x)) b = x + (x - a);
    highlighted = N;
    setView(a, b);
    markRow(N, true);
  }

  function markRow(N, scroll) {
    const tableEl = document.getElementById('peaks');
    for (const r of tableEl.querySelectorAll('tr.highlight')) r.classList.remove('highlight');
    const row = tableEl.querySelector('tr[data-peak="' + N + '"]');
    if (row) {
      row.classList.add('highlight');
      // Within the table's own box only: the page itself does not move under the pointer.
      const box = document.getElementById('tablebox');
      if (scroll && box) {
        const top = row.offsetTop, head = tableEl.tHead ? tableEl.tHead.offsetHeight : 0;
        if (top - head < box.scrollTop) box.scrollTop = top - head;
        else if (top + row.offsetHeight > box.scrollTop + box.clientHeight) box.scrollTop = top + row.offsetHeight - box.clientHeight;
      }
    }
  }

  // Highlights peak N on the plot and in the table.
  function markPeak(N, scroll) {
    for (const g of plot.querySelectorAll('g.peak.highlight')) g.classList.remove('highlight');
    const g = plot.querySelector('g.peak[data-peak="' + N + '"]');
    if (g) g.classList.add('highlight');
    markRow(N, scroll);
  }

  // ---- the pointer ---------------------------------------------------------------

  function pointer(ev) {
    const r = plot.getBoundingClientRect();
    return [ev.clientX - r.left, ev.clientY - r.top];
  }
  const inverseX = (X) => view.x0 + (X - frame.L) / (frame.Rt - frame.L) * (view.x1 - view.x0);

  let drag = null;
  plot.addEventListener('pointerdown', (ev) => {
    if (!frame || ev.button === 2) return;
    const [X, Y] = pointer(ev);
    if (X < frame.L || X > frame.Rt || Y < frame.T || Y > frame.B) return;
    if (ev.target.closest && ev.target.closest('g.peak') && ev.button === 0 && !ev.shiftKey) {
      const N = Number(ev.target.closest('g.peak').getAttribute('data-peak'));
      drag = { mode: 'zoom', X, x0: view.x0, x1: view.x1, peak: N };
    } else {
      drag = { mode: ev.shiftKey || ev.button === 1 ? 'pan' : 'zoom', X, x0: view.x0, x1: view.x1 };
    }
    plot.setPointerCapture(ev.pointerId);
    ev.preventDefault();
  });
  plot.addEventListener('pointermove', (ev) => {
    if (!frame) return;
    const [X, Y] = pointer(ev);
    if (drag) {
      if (drag.mode === 'pan') {
        const dx = (X - drag.X) / (frame.Rt - frame.L) * (drag.x1 - drag.x0);
        view.x0 = drag.x0 - dx;
        view.x1 = drag.x1 - dx;
        redraw();
      } else {
        const sel = plot.querySelector('rect.select');
        const a = Math.max(frame.L, Math.min(drag.X, X)), b = Math.min(frame.Rt, Math.max(drag.X, X));
        sel.setAttribute('x', a);
        sel.setAttribute('width', Math.max(0, b - a));
        sel.setAttribute('display', b - a > 3 ? 'inline' : 'none');
      }
      return;
    }
    hover(X, Y);
  });
  plot.addEventListener('pointerup', (ev) => {
    if (!drag) return;
    const [X] = pointer(ev);
    const d = drag;
    drag = null;
    if (d.mode === 'zoom') {
      if (Math.abs(X - d.X) > 4) {
        const a = Math.max(frame.L, Math.min(d.X, X)), b = Math.min(frame.Rt, Math.max(d.X, X));
        setView(inverseX(a), inverseX(b));
      } else if (d.peak) {
        markPeak(d.peak, true);
      } else {
        const sel = plot.querySelector('rect.select');
        if (sel) sel.setAttribute('display', 'none');
      }
    }
  });
  plot.addEventListener('dblclick', (ev) => { ev.preventDefault(); highlighted = 0; setView(full[0], full[1]); });
  plot.addEventListener('wheel', (ev) => {
    if (!frame) return;
    ev.preventDefault();
    const [X] = pointer(ev);
    const at = inverseX(Math.max(frame.L, Math.min(frame.Rt, X)));
    if (ev.shiftKey) {
      const dx = (ev.deltaY || ev.deltaX) / 1000 * (view.x1 - view.x0);
      setView(view.x0 + dx, view.x1 + dx);
      return;
    }
    const f = Math.exp(Math.max(-1, Math.min(1, ev.deltaY * 0.0015)));
    setView(at - (at - view.x0) * f, at + (view.x1 - at) * f);
  }, { passive: false });
  plot.addEventListener('pointerleave', () => { tip.hidden = true; const cur = plot.querySelector('circle.cursor'); if (cur) cur.setAttribute('display', 'none'); });
  plot.addEventListener('mouseover', (ev) => {
    const g = ev.target.closest && ev.target.closest('g.peak');
    if (g) markPeak(Number(g.getAttribute('data-peak')), true);
  });

  function showTip(X, Y, text) {
    tip.textContent = text;
    tip.hidden = false;
    const boxW = plot.getBoundingClientRect().width;
    tip.style.left = Math.min(X + 14, boxW - tip.offsetWidth - 4) + 'px';
    tip.style.top = Math.max(0, Y - tip.offsetHeight - 10) + 'px';
  }

  // A marker near the pointer tells its event; elsewhere the curve tells x, S and S'.
  function hover(X, Y) {
    const cur = plot.querySelector('circle.cursor');
    if (X < frame.L || X > frame.Rt || Y < frame.T || Y > frame.B) { tip.hidden = true; if (cur) cur.setAttribute('display', 'none'); return; }
    let near = null, dist = 7;
    for (const k of kinds) {
      if (!k.shown) continue;
      for (const [PX, PY, i] of k.drawn) {
        const d = Math.max(Math.abs(PX - X), Math.abs(PY - Y));
        if (d < dist) { dist = d; near = [k, i]; }
      }
    }
    if (near) {
      const [k, i] = near;
      let text = k.style.label + '\nx = ' + exact(k.x[i]) + '\nS = ' + exact(k.S[i]);
      if (k.dS) text += "\nS' = " + exact(k.dS[i]);
      if (cur) cur.setAttribute('display', 'none');
      showTip(X, Y, text);
      return;
    }
    const x = inverseX(X);
    const s = S(x, 0), ds = S(x, 1);
    if (curve.from === 'none' || !Number.isFinite(s)) { tip.hidden = true; return; }
    const Yc = frame.sy(s);
    if (cur) {
      cur.setAttribute('cx', px(X));
      cur.setAttribute('cy', px(Yc));
      cur.setAttribute('display', Yc >= frame.T && Yc <= frame.B ? 'inline' : 'none');
    }
    const approx = curve.from === 'pp' ? '' : ' (between rows of evlres)';
    showTip(X, Y, 'x = ' + short(x) + '\nS = ' + short(s) + (Number.isFinite(ds) ? "\nS' = " + short(ds) : '') + approx);
  }

  // ---- start --------------------------------------------------------------------

  const api = {
    lastRedrawMs: 0,
    view: () => ({ x0: view.x0, x1: view.x1, y0: view.y0, y1: view.y1, log: view.log }),
    setView, redraw, zoomToPeak, S,
  };
  window.splinescanPage = api;

  document.getElementById('subtitle').textContent = D.subtitle || '';
  const notes = document.getElementById('notes');
  for (const n of D.notes || []) {
    const li = document.createElement('li');
    li.textContent = n;
    notes.appendChild(li);
  }
  document.getElementById('logy').addEventListener('change', (ev) => { view.log = ev.target.checked; redraw(); });
  document.getElementById('reset').addEventListener('click', () => { highlighted = 0; setView(full[0], full[1]); });
  legend();
  window.addEventListener('resize', () => redraw());
  // The plot is drawn and painted first; the table (its layout costs the most
  // with many peaks) comes in the task after that frame.  data-ready-ms: the
  // plot drawn; data-ready: the page complete.
  redraw();
  plot.setAttribute('data-ready-ms', performance.now().toFixed(1));
  requestAnimationFrame(() => setTimeout(() => {
    buildTable();
    plot.setAttribute('data-ready', '1');
  }, 0));
})();
