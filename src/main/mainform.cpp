/*
 * Builds the main window around the session: titled Krallix, with one describing label, fixed at
 * 601 by 386 pixels.
 */
#include "main/mainform.h"

#include <QLabel>
#include <QVBoxLayout>

#include "main/session.h"

MainForm::MainForm(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
    setWindowTitle(QStringLiteral("Krallix"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Filtert Bilder aus Web-Seiten zum Download"), this));
    setFixedSize(601, 386);
}
