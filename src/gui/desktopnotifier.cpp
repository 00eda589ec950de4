/*
 * Sends a desktop notification through the freedesktop notification service. NotifyDesktop first
 * checks that a session bus is there without making libdbus start one, then hands the session
 * connection to NotifyDesktopOn, which checks for the service and sends Notify without waiting for
 * its reply.
 */
#include "gui/desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Only a bus that is there: without an address libdbus would try to launch one.
bool sessionBusConfigured() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

bool NotifyDesktopOn(QDBusConnection& bus, const QString& title, const QString& body) {
    // Asking the bus daemon whether the service is registered is a blocking call, unlike the
    // Notify call sent below.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(kService).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
        QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("de.tervano.krallix"));
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon
    // name, summary, body, no actions, hints, and expire timeout -1 so the server chooses.
    call << QStringLiteral("Krallix") << 0u << QStringLiteral("krallix") << title << body
         << QStringList() << hints << -1;
    return bus.send(call);
}

bool NotifyDesktop(const QString& title, const QString& body) {
    if (!sessionBusConfigured()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    return NotifyDesktopOn(bus, title, body);
}
