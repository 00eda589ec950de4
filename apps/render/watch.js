// Runs in the page's own world before its scripts: notes the page's pending short timers and
// the time of its last change, so that the renderer can tell when the page has come to rest.
(() => {
    const pending = new Set();
    let lastChange = Date.now();
    const setTimer = window.setTimeout;
    const clearTimer = window.clearTimeout;
    window.setTimeout = function (handler, delay, ...rest) {
        if (typeof handler !== 'function') return setTimer.call(window, handler, delay, ...rest);
        let id = 0;
        id = setTimer.call(window, (...args) => {
            pending.delete(id);
            handler.apply(window, args);
        }, delay, ...rest);
        if ((Number(delay) || 0) <= 5000) pending.add(id);
        return id;
    };
    window.clearTimeout = function (id) {
        pending.delete(id);
        return clearTimer.call(window, id);
    };
    new MutationObserver(() => { lastChange = Date.now(); })
        .observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
    Object.defineProperty(window, '__krallixRest', {
        value: () => [pending.size, Date.now() - lastChange],
        enumerable: false
    });
})();
