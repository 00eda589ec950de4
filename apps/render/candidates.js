// The candidates of one img element, shared by collect.js and stream.js (the renderer puts
// this text in front of each, inside one function): its src, its srcset and those of the
// <source> elements of its <picture>, and the address the engine chose; choose() picks the
// largest.
const web = u => /^https?:/i.test(u);
const abs = (u, base) => {
    try { return new URL(u, base).href; } catch (e) { return ''; }
};
const urlsIn = (text, base, out) => {
    if (!text || text.indexOf('url(') < 0) return;
    const re = /url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)\s]*))\s*\)/g;
    let m;
    while ((m = re.exec(text)) !== null) {
        const raw = (m[1] ?? m[2] ?? m[3] ?? '').replace(/\\(.)/g, '$1');
        const u = abs(raw, base);
        if (web(u)) out.push(u);
    }
};
// srcset as HTML reads it: address, then descriptors up to a comma outside parentheses.
const srcset = (value, base, rank, out) => {
    if (!value) return;
    const s = String(value);
    let i = 0;
    const n = s.length;
    while (i < n) {
        while (i < n && /[\s,]/.test(s[i])) i++;
        if (i >= n) break;
        let j = i;
        while (j < n && !/\s/.test(s[j])) j++;
        let url = s.slice(i, j);
        i = j;
        let desc = '';
        if (url.endsWith(',')) {
            url = url.replace(/,+$/, '');
        } else {
            let depth = 0;
            for (; i < n; i++) {
                const c = s[i];
                if (c === '(') depth++;
                else if (c === ')') depth--;
                else if (c === ',' && depth <= 0) break;
                desc += c;
            }
            i++;
        }
        let w = 0, x = 1, ok = true;
        for (const d of desc.trim().split(/\s+/).filter(Boolean)) {
            const m = /^(\d+(?:\.\d+)?)([wxh])$/.exec(d);
            if (!m) { ok = false; break; }
            if (m[2] === 'w') w = parseFloat(m[1]);
            else if (m[2] === 'x') x = parseFloat(m[1]);
        }
        const u = abs(url, base);
        if (ok && web(u)) out.push({url: u, w, x, rank});
    }
};
// The largest candidate: widest w if any has one, else highest x; on a tie the higher
// rank (srcset above src), then the earlier one.
const choose = list => {
    let bw = null, bx = null;
    for (const c of list) {
        if (c.w > 0) {
            if (!bw || c.w > bw.w || (c.w === bw.w && c.rank > bw.rank)) bw = c;
        } else if (!bx || c.x > bx.x || (c.x === bx.x && c.rank > bx.rank)) {
            bx = c;
        }
    }
    return bw || bx;
};
const candidatesOf = (img, base) => {
    const list = [];
    const src = img.getAttribute('src');
    if (src) {
        const u = abs(src, base);
        if (web(u)) list.push({url: u, w: 0, x: 1, rank: 0});
    }
    srcset(img.getAttribute('srcset'), base, 1, list);
    const parent = img.parentElement;
    if (parent && parent.localName === 'picture') {
        for (const source of parent.children)
            if (source.localName === 'source') srcset(source.getAttribute('srcset'), base, 1, list);
    }
    if (img.currentSrc && web(img.currentSrc) && !list.some(c => c.url === img.currentSrc))
        list.push({url: img.currentSrc, w: 0, x: 1, rank: 0});
    return list;
};
