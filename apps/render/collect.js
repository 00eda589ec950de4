// Runs in the renderer's own world (the page's scripts cannot change what it uses), after
// candidates.js inside one function: the pictures of the final document, its frames of the
// same origin and its open shadow roots, in document order, and the document itself as HTML.
const maxElements = 50000;
const maxPseudo = 20000;
const pictures = [];  // one per element: its largest candidate; computed backgrounds
const covered = [];   // the other candidates of those elements
const css = [];       // url() in the rules of the style sheets
let elements = 0;
const image = (img, base) => {
    const list = candidatesOf(img, base);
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
