// Runs in the renderer's own world from the creation of each document of the main frame, after
// candidates.js inside one function: queues every img the document gains and every img whose
// src or srcset changes, so that the renderer takes their largest candidates in small batches
// while the page runs (window.__krallixTake(n, ms): [pictures, covered], at most n pictures,
// taken for about ms milliseconds at most). A page cut off by its time limit keeps what was
// taken until then. A busy page leaves few chances to take a batch, so each takes what it can.
const maxQueue = 300000;  // elements waiting; beyond, new ones are left to the final collection
let queue = [];
let head = 0;
const push = el => {
    if (queue.length - head < maxQueue) queue.push(el);
};
const scan = node => {
    if (node.nodeType !== 1) return;
    if (node.localName === 'img') push(node);
    else if (node.firstElementChild) for (const img of node.getElementsByTagName('img')) push(img);
};
new MutationObserver(records => {
    for (const r of records) {
        if (r.type !== 'attributes') {
            for (const n of r.addedNodes) scan(n);
        } else if (r.target.localName === 'img') {
            push(r.target);
        } else if (r.target.parentElement && r.target.parentElement.localName === 'picture') {
            scan(r.target.parentElement);
        }
    }
}).observe(document, {subtree: true, childList: true, attributes: true,
                      attributeFilter: ['src', 'srcset']});
Object.defineProperty(window, '__krallixTake', {
    value: (max, ms) => {
        const pictures = [];
        const covered = [];
        const base = document.baseURI;
        const until = performance.now() + ms;
        let looked = 0;
        while (head < queue.length && pictures.length < max &&
               (++looked % 256 !== 1 || performance.now() < until)) {
            const list = candidatesOf(queue[head++], base);
            const best = choose(list);
            if (!best) continue;
            pictures.push(best.url);
            for (const c of list)
                if (c.url !== best.url) covered.push(c.url);
        }
        if (head >= 10000 && head * 2 >= queue.length) {
            queue = queue.slice(head);
            head = 0;
        }
        return [pictures, covered];
    },
    enumerable: false
});
