#pragma once

#include <QString>

class QDBusConnection;

// A notification on the desktop (the freedesktop notification service on the session bus),
// titled title with body as its text; the menu entry's icon and name go with it. Returns
// false, silently, where no session bus or no notification service is there. Does not wait
// for the service's answer.
bool NotifyDesktop(const QString& title, const QString& body);
// The same on a given bus.
bool NotifyDesktopOn(QDBusConnection& bus, const QString& title, const QString& body);
