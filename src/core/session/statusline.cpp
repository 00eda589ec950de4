/*
 * Stores the status text and signals every set, even unchanged text.
 */
#include "session/statusline.h"

void StatusLine::setText(const QString& text) {
    m_text = text;
    emit textChanged(m_text);
}
