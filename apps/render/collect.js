// Runs in the renderer's own world (the page's scripts cannot change what it uses): the
// pictures of the final document, its frames of the same origin and its open shadow roots,
// in document order, and the document itself as HTML.
(() => {
    const maxElements = 50000;
    const maxPseudo = 20000;
    const pictures = [];  // one per element: its largest candidate; computed backgrounds
    const covered = [];   // the other candidates of those elements
    const css = [];       // url() in the rules of the style sheets
    let elements = 0;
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
    const image = (img, base) => {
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
        const best = choose(list);
        if (!best) return;
        pictures.push(best.url);
        for (const c of list)
            if (c.url !== best.url) covered.push(c.url);
    };
    const styleOf = (el, view, pseudo, base) => {
        const st = view.getComputedStyle(el, pseudo);
        if (!st) return;
        urlsIn(st.backgroundImage, base, pictures);
        urlsIn(st.listStyleImage, base, pictures);
        urlsIn(st.borderImageSource, base, pictures);
        if (pseudo) urlsIn(st.content, base, pictures);
    };
    const sheetsOf = (root, base) => {
        const seen = new Set();
        const rules = (sheet, depth) => {
            if (!sheet || seen.has(sheet) || depth > 16) return;
            seen.add(sheet);
            let list;
            try { list = sheet.cssRules; } catch (e) { return; }  // another origin's sheet
            const sheetBase = sheet.href || base;
            const walk = (ruleList, d) => {
                for (const r of ruleList) {
                    if (r.type === CSSRule.IMPORT_RULE) rules(r.styleSheet, depth + 1);
                    else if (r.type === CSSRule.STYLE_RULE) urlsIn(r.style.cssText, sheetBase, css);
                    else if (r.cssRules && d < 16) walk(r.cssRules, d + 1);
                }
            };
            walk(list, 0);
        };
        for (const s of root.styleSheets || []) rules(s, 0);
        for (const s of root.adoptedStyleSheets || []) rules(s, 0);
    };
    // root: a document or a shadow root; its style sheets, then its elements in order.
    const visit = (root, doc) => {
        const view = doc.defaultView;
        const base = doc.baseURI;
        sheetsOf(root, base);
        const walker = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
        for (let el = walker.currentNode; el; el = walker.nextNode()) {
            if (el.nodeType !== 1) continue;
            if (++elements > maxElements) return;
            const name = el.localName;
            if (name === 'img') image(el, base);
            if (view) {
                styleOf(el, view, null, base);
                if (elements <= maxPseudo) {
                    styleOf(el, view, '::before', base);
                    styleOf(el, view, '::after', base);
                }
            }
            if (el.shadowRoot) visit(el.shadowRoot, doc);
            if (name === 'iframe' || name === 'frame') {
                let inner = null;
                try { inner = el.contentDocument; } catch (e) { inner = null; }
                if (inner && inner.documentElement) visit(inner, inner);
            }
        }
    };
    visit(document, document);
    let dom = document.documentElement ? document.documentElement.outerHTML : '';
    if (document.doctype) dom = '<!DOCTYPE ' + document.doctype.name + '>\n' + dom;
    return {url: document.URL, pictures, covered, css, dom, elements};
})()
