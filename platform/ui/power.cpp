#include "platform/ui/power.h"

#include <cerrno>

#ifdef TAM_UI_DBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#endif

namespace ui {
namespace {

#ifdef TAM_UI_DBUS
// logind's manager on the system bus: CanPowerOff answers "yes", "challenge" (after
// authentication), "no" or "na"; PowerOff(interactive) asks for it, letting the policy agent
// ask the user for a password when one runs.
class logind_power : public power_service {
public:
    power_permission may_power_off() override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return power_permission::unknown;
        QDBusInterface manager(service, path, interface, bus);
        if (!manager.isValid()) return power_permission::unknown;
        const QDBusReply<QString> reply = manager.call(QStringLiteral("CanPowerOff"));
        if (!reply.isValid()) return power_permission::unknown;
        const QString answer = reply.value();
        return answer == QLatin1String("yes") || answer == QLatin1String("challenge")
                   ? power_permission::allowed
                   : power_permission::refused;
    }

    uint32_t power_off() override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return ENOSYS;
        QDBusInterface manager(service, path, interface, bus);
        if (!manager.isValid()) return ENOSYS;
        const QDBusMessage reply = manager.call(QStringLiteral("PowerOff"), true);
        if (reply.type() != QDBusMessage::ErrorMessage) return 0;
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
            name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
            return EACCES;
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) return ENOSYS;
        return EIO;
    }

private:
    const QString service = QStringLiteral("org.freedesktop.login1");
    const QString path = QStringLiteral("/org/freedesktop/login1");
    const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
};
using platform_power = logind_power;
#else
class platform_power : public power_service {
public:
    power_permission may_power_off() override { return power_permission::unknown; }
    uint32_t power_off() override { return ENOSYS; }
};
#endif

power_service*& chosen() {
    static power_service* s = nullptr;
    return s;
}

}  // namespace

power_service& power() {
    static platform_power platform;
    return chosen() != nullptr ? *chosen() : platform;
}

void set_power_service(power_service* s) { chosen() = s; }

}  // namespace ui
