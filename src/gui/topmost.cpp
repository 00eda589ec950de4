#include "gui/topmost.h"

#include <QWidget>
#include <QWindow>

void SetTopMost(QWidget* window, bool flag) {
    if (!window) return;
    QWidget* top = window->window();
    const Qt::WindowFlags current = top->windowFlags();
    if (current.testFlag(Qt::WindowStaysOnTopHint) == flag) return;
    const Qt::WindowFlags wanted = flag ? (current | Qt::WindowStaysOnTopHint)
                                        : (current & ~Qt::WindowFlags(Qt::WindowStaysOnTopHint));
    if (top->isVisible() && top->windowHandle()) {
        // Changing the flags of a shown window through the widget would hide it and make it
        // anew; the platform window can take the new flag in place.
        top->overrideWindowFlags(wanted);
        top->windowHandle()->setFlags(wanted);
    } else {
        top->setWindowFlags(wanted);
    }
}
