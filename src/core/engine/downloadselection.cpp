// The download of some list entries only (the preview's shown tiles): the chain and the
// parallel batch ask here which row comes next and pass over the others.
#include <algorithm>

#include "engine/transferengine.h"
#include "session/session.h"

bool TransferEngine::setDownloadSelection(std::optional<std::vector<UrlListe::Id>> entries) {
    if (StillExecuting()) return false;
    if (entries) std::sort(entries->begin(), entries->end());
    m_selection = std::move(entries);
    m_selectionNext = 0;
    return true;
}

bool TransferEngine::fetchesEntry(UrlListe::Id entry) const {
    return !m_selection || std::binary_search(m_selection->begin(), m_selection->end(), entry);
}

int TransferEngine::firstRowToFetch() {
    if (!m_session) return -1;
    const UrlListe& urls = m_session->urls();
    if (!m_selection) return urls.isEmpty() ? -1 : 0;
    // An entry that left the list never comes back: the look-up starts after it next time.
    for (; m_selectionNext < m_selection->size(); ++m_selectionNext)
        if (const int row = urls.indexOfId((*m_selection)[m_selectionNext]); row >= 0) return row;
    return -1;
}

int TransferEngine::leftToFetch() const {
    if (!m_session) return 0;
    const UrlListe& urls = m_session->urls();
    if (!m_selection) return urls.count();
    return static_cast<int>(std::count_if(
        m_selection->begin() + static_cast<std::ptrdiff_t>(m_selectionNext), m_selection->end(),
        [&urls](UrlListe::Id id) { return urls.indexOfId(id) >= 0; }));
}
