#include "session/statusline.h"

#include "session/session.h"

void StatusLine::setText(const QString& text) {
    m_text = text;
    emit textChanged(m_text);
}

void SetStatusText(const QString& text) { Session::current().status().setText(text); }
