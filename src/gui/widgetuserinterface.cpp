/*
 * Implements the UserInterface calls with Qt's modal dialogs. Each box is built on the stack over
 * m_parent, or as a top-level box once the QPointer has gone null, and is run with exec(), so the
 * caller waits for the answer; beep and processEvents pass straight to QApplication.
 */
#include "gui/widgetuserinterface.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "util/names.h"

void WidgetUserInterface::message(const QString& text, Icon icon) {
    QMessageBox box(m_parent);
    box.setWindowTitle(ProgramName());
    box.setTextFormat(Qt::PlainText);  // texts may carry what a server said
    box.setText(text);
    switch (icon) {
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
        case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
        case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool WidgetUserInterface::askYesNo(const QString& text) {
    QMessageBox box(QMessageBox::Question, ProgramName(), text, QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    box.setTextFormat(Qt::PlainText);
    // No is the default, so pressing Enter without choosing declines.
    box.setDefaultButton(QMessageBox::No);
    // German captions replace Qt's own; the ampersand makes J and N the keyboard shortcuts.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Nein"));
    // Anything but the Yes button gives false.
    return box.exec() == QMessageBox::Yes;
}

void WidgetUserInterface::beep() { QApplication::beep(); }

void WidgetUserInterface::processEvents() { QApplication::processEvents(); }

// answer is both the prefilled text and the result: it is overwritten only when the user confirms,
// so a cancel returns false and leaves the caller's value unchanged.
bool WidgetUserInterface::inputBox(const QString& prompt, const QString& title, QString& answer) {
    bool ok = false;
    const QString text = QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, answer,
                                               &ok);
    if (ok) answer = text;
    return ok;
}
